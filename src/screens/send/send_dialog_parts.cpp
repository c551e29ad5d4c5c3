#include "screens/send/send_dialog_parts.h"

#include "widgets/colors.h"

#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace SendDialogParts {

QLabel *label(const QString &text, int pixels, QRgb colour, QWidget *parent, QFont::Weight weight)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAccessibleName(text);
    QFont font = label->font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(colour));
    label->setPalette(palette);
    return label;
}

QFrame *tintedBox(QRgb colour, QWidget *parent)
{
    auto *box = new QFrame(parent);
    const QColor c = QColor::fromRgba(colour);
    // ".QFrame": the box itself, not the labels inside it (a label is a frame too).
    box->setStyleSheet(u".QFrame { background: rgba(%1, %2, %3, 0.10); border: 1px solid rgba(%1, %2, %3, 0.35);"
                       " border-radius: 8px; }"_s.arg(c.red())
                               .arg(c.green())
                               .arg(c.blue()));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(10, 8, 10, 8);
    column->setSpacing(4);
    return box;
}

QHBoxLayout *signedLine(IconKind sign, QRgb signColour, QLabel *text)
{
    auto *row = new QHBoxLayout;
    row->setSpacing(6);
    auto *icon = new QLabel(text->parentWidget());
    const int size = text->font().pixelSize() + 2;
    icon->setPixmap(drawnIcon(sign, QColor::fromRgba(signColour), size).pixmap(size, size));
    icon->setFixedSize(size, size);
    row->addWidget(icon, 0, Qt::AlignTop);
    row->addWidget(text, 1);
    return row;
}

QString elidedLines(const QString &text, const QFont &font, int width, int maxLines)
{
    if (text.isEmpty() || width <= 0 || maxLines <= 0)
        return {};
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines.size() == maxLines - 1) {
            lines.append(QFontMetrics(font).elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width));
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines.join(u'\n');
}

Frame buildFrame(QDialog *dialog, const QString &title)
{
    dialog->setWindowTitle(title);
    dialog->setAccessibleName(title);
    dialog->setModal(true);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(12);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(label(title, 17, Colors::text, dialog, QFont::DemiBold));

    auto *content = new QWidget;
    content->setFixedWidth(contentWidth);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto *scroll = new QScrollArea(dialog);
    scroll->setObjectName(u"sendDialogScroll"_s);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(false);
    scroll->setWidget(content);
    scroll->verticalScrollBar()->setStyleSheet(
            u"QScrollBar:vertical { background: transparent; width: 8px; margin: 0 0 0 2px; }"
            "QScrollBar::handle:vertical { background: rgba(0, 0, 0, 0.22); border-radius: 3px; min-height: 32px; }"
            "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
            "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"_s);
    layout->addWidget(scroll);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    return {column, buttons};
}

void fitContent(QDialog *dialog)
{
    auto *scroll = dialog->findChild<QScrollArea *>(u"sendDialogScroll"_s);
    QWidget *content = scroll->widget();
    content->adjustSize();
    const QWidget *window = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    const int room = window ? qMax(240, window->height() - 180) : 520;
    const int height = qMin(content->height(), qMin(room, 560));
    scroll->setFixedSize(contentWidth + scroll->verticalScrollBar()->sizeHint().width() + 2, height);
}

QPushButton *button(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setAccessibleName(text);
    // Fusion leaves a long label no room at its sides.
    button->setMinimumWidth(qMax(96, button->fontMetrics().horizontalAdvance(text) + 32));
    return button;
}

} // namespace SendDialogParts
