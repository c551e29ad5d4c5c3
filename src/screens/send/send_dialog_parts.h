#pragma once

#include "widgets/icons.h"

#include <QFont>
#include <QRgb>
#include <QString>

class QDialog;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

// What the delivery results dialog and the Telegram errors dialog share: the
// pieces they are built from.
namespace SendDialogParts {

inline constexpr int contentWidth = 320;

// A plain-text label (the backend's texts are shown, never interpreted),
// named for assistive technology by its text.
QLabel *label(const QString &text, int pixels, QRgb colour, QWidget *parent, QFont::Weight weight = QFont::Normal);
// A rounded box tinted with `colour`, with a column layout inside.
QFrame *tintedBox(QRgb colour, QWidget *parent);
// A drawn sign followed by a line of text.
QHBoxLayout *signedLine(IconKind sign, QRgb signColour, QLabel *text);
// At most `maxLines` lines of `width`, the last one ending in an ellipsis
// when the text goes on.
QString elidedLines(const QString &text, const QFont &font, int width, int maxLines);

// The common frame: a title, the content column (contentWidth wide,
// scrolling when long) and a row of buttons aligned right.
struct Frame
{
    QVBoxLayout *content = nullptr;
    QHBoxLayout *buttons = nullptr;
};
Frame buildFrame(QDialog *dialog, const QString &title);
// Sizes the scrolling content once it is filled: as tall as it is, up to
// what the window leaves room for.
void fitContent(QDialog *dialog);
QPushButton *button(const QString &text, QWidget *parent);

} // namespace SendDialogParts
