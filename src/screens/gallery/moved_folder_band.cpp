#include "moved_folder_band.h"

#include "common/plural.h"
#include "widgets/plain_tooltip.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

using namespace Qt::StringLiterals;

MovedFolderBand::MovedFolderBand(QWidget *parent) : QFrame(parent)
{
    setObjectName(u"movedFolderBand"_s);
    setStyleSheet(u"QFrame#movedFolderBand { background: #FFF6DD; border: 1px solid #F2D387; border-radius: 10px; }"
                  "QLabel { color: #1C1C1E; }"
                  "QPushButton { background: white; border: 1px solid #E5E5EA; border-radius: 8px; padding: 0 12px;"
                  " color: #0D3B66; font-weight: 600; min-height: 30px; }"
                  "QPushButton#moveHere { background: #007AFF; border: none; color: white; }"
                  "QPushButton:disabled { color: #AEAEB2; }"
                  "QPushButton:focus { border: 2px solid #0D3B66; }"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 8, 8);
    row->setSpacing(8);
    m_text = new QLabel(this);
    m_text->setObjectName(u"movedFolderText"_s);
    m_text->setTextFormat(Qt::PlainText); // a folder's name is shown, never interpreted
    m_text->setMinimumWidth(120);
    m_text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_text, 1);
    m_move = new QPushButton(u"Перенести сюда"_s, this);
    m_move->setObjectName(u"moveHere"_s);
    m_move->setCursor(Qt::PointingHandCursor);
    m_keep = new QPushButton(u"Не переносить"_s, this);
    m_keep->setObjectName(u"keepThere"_s);
    m_keep->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_move);
    row->addWidget(m_keep);
    connect(m_move, &QPushButton::clicked, this, &MovedFolderBand::moveRequested);
    connect(m_keep, &QPushButton::clicked, this, &MovedFolderBand::keepRequested);
    hide();
}

QString MovedFolderBand::text(const QString &folder, int photos, int orders)
{
    return u"Отметки для этих фото остались в папке «%1»: %2 фото, %3 %4"_s.arg(folder).arg(photos).arg(orders).arg(
            plural(orders, u"заказ"_s, u"заказа"_s, u"заказов"_s));
}

void MovedFolderBand::showFor(const QString &fromFolder, int photos, int orders)
{
    m_folder = QDir::toNativeSeparators(fromFolder);
    m_photos = photos;
    m_orders = orders;
    setBusy(false);
    show();
    updateText();
}

void MovedFolderBand::setBusy(bool busy)
{
    m_move->setEnabled(!busy);
    m_keep->setEnabled(!busy);
}

void MovedFolderBand::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    updateText();
}

void MovedFolderBand::updateText()
{
    // The folder gives way in its middle, so that its start and its own
    // name stay readable; the whole of it is in the tooltip.
    const QString whole = text(m_folder, m_photos, m_orders);
    const QFontMetrics metrics = m_text->fontMetrics();
    const int room = m_text->width() - metrics.horizontalAdvance(text(QString(), m_photos, m_orders));
    const QString folder = metrics.elidedText(m_folder, Qt::ElideMiddle, std::max(room, 40));
    m_text->setText(text(folder, m_photos, m_orders));
    m_text->setToolTip(plainToolTip(whole));
    m_text->setAccessibleName(whole);
}
