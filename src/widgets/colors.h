#pragma once

#include <QColor>
#include <QRgb>

// The program's colours, in one place so that the same role looks the same
// on every screen.
namespace Colors {
inline constexpr QRgb accent = 0xFF0D3B66; // brand: title, selected card, buttons
inline constexpr QRgb blue = 0xFF007AFF;   // actions, an active filter, focus rings
inline constexpr QRgb grey = 0xFF8E8E93;   // secondary text and icons
inline constexpr QRgb disabledGrey = 0xFFAEAEB2;
inline constexpr QRgb green = 0xFF34C759;     // sent
inline constexpr QRgb orange = 0xFFFF9500;    // a recorded reason
inline constexpr QRgb red = 0xFFFF3B30;       // destructive actions
inline constexpr QRgb border = 0xFFC6C6C8;    // an unselected card's frame
inline constexpr QRgb separator = 0xFFE5E5EA; // thin lines, picture placeholders
inline constexpr QRgb groupedBackground = 0xFFF2F2F7;
inline constexpr QRgb text = 0xFF1C1C1E;
inline constexpr QRgb secondaryText = 0xFF3C3C43;

// The same colours, ready for painters and palettes.
inline const QColor accentColor = QColor::fromRgba(accent);
inline const QColor blueColor = QColor::fromRgba(blue);
inline const QColor greyColor = QColor::fromRgba(grey);
inline const QColor greenColor = QColor::fromRgba(green);
inline const QColor orangeColor = QColor::fromRgba(orange);
} // namespace Colors
