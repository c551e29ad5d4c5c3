#pragma once

#include <QFont>
#include <QPushButton>
#include <QRectF>
#include <QRgb>

#include "widgets/colors.h"

class QPainterPath;
class QScrollBar;

// The look the action sheet and its rows share.
namespace SheetStyle {
inline constexpr int kWindowMargin = 16; // between the panel and the window's sides
inline constexpr int kMaxPanelWidth = 480;
inline constexpr int kBottomMargin = 8;
inline constexpr int kTopClearance = 48; // kept free above a sheet with more rows than fit
inline constexpr int kGap = 8;           // between the group and the cancel block
inline constexpr int kRowHeight = 56;
inline constexpr int kPadding = 16;
inline constexpr int kMarkSize = 14;
inline constexpr qreal kRadius = 14;
inline constexpr int kOpeningMs = 200;
inline constexpr qreal kBackdropAlpha = 0.4;

inline constexpr QRgb kGroupColor = 0xFFF9F9F9;
inline constexpr QRgb kCancelColor = 0xFFFFFFFF;
inline constexpr QRgb kHeaderColor = Colors::grey;
inline constexpr QRgb kActionColor = Colors::blue;
inline constexpr QRgb kDestructiveColor = Colors::red;
inline constexpr QRgb kSeparatorColor = 0xFFD1D1D6;
inline constexpr QRgb kHoverColor = 0xFFEBEBEE;
inline constexpr QRgb kPressedColor = 0xFFDADADF;

QFont sheetFont(QFont font, int pixelSize, QFont::Weight weight);
QPainterPath roundedBlock(const QRectF &rect);
// A thin vertical bar without arrows; `margin` (CSS order) keeps it clear of
// rounded corners.
void styleThinScrollBar(QScrollBar *bar, QStringView margin);
} // namespace SheetStyle

// The rounded group behind the header and the action rows.
class SheetBlock : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override;
};

// One row of the sheet. It paints itself, so that its highlight follows the
// rounded corners of the block it sits in (also when the rows scroll) and its
// text stays centred with or without a check mark.
class ActionSheetRow : public QPushButton
{
public:
    // `block` is the rounded shape the row is drawn in; none means the row is
    // a block of its own, filled with `fill`.
    ActionSheetRow(const QString &label, QWidget *block, QWidget *parent);

    void setLook(QRgb textColor, QFont::Weight weight, QColor fill, bool separatorAbove);

protected:
    // The mark shows the current choice; choosing it again does not clear it.
    void nextCheckState() override { }
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *) override;

private:
    QString m_label;
    QWidget *m_block;
    QColor m_textColor;
    QColor m_fill;
    bool m_separatorAbove = false;
};
