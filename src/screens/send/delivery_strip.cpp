#include "delivery_strip.h"

#include "screens/send/send_progress_dialog.h"
#include "screens/send/send_progress_text.h"
#include "widgets/colors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr int s_stripBarSteps = 1000;

QPushButton *flatButton(const QString &text, const QString &name, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setAccessibleName(text);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    button->setStyleSheet(u"QPushButton { color: #007AFF; border: none; padding: 2px 6px; font-size: 13px; }"
                          "QPushButton:disabled { color: #AEAEB2; }"
                          "QPushButton:hover { text-decoration: underline; }"_s);
    return button;
}

} // namespace

DeliveryStrip::DeliveryStrip(QWidget *parent) : QFrame(parent)
{
    setObjectName(u"deliveryStrip"_s);
    setAccessibleName(u"Отправка"_s);
    setStyleSheet(u"#deliveryStrip { background: #F2F2F7; border-radius: 8px; }"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 3, 4, 3);
    row->setSpacing(4);

    auto *column = new QVBoxLayout;
    column->setSpacing(3);
    m_line = new QLabel(this);
    m_line->setObjectName(u"deliveryStripLine"_s);
    m_line->setTextFormat(Qt::PlainText);
    QFont font = m_line->font();
    font.setPixelSize(13);
    m_line->setFont(font);
    QPalette palette = m_line->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(Colors::text));
    m_line->setPalette(palette);
    column->addWidget(m_line);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(u"deliveryStripBar"_s);
    m_bar->setAccessibleName(u"Ход отправки"_s);
    m_bar->setRange(0, s_stripBarSteps);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(4);
    m_bar->setStyleSheet(u"QProgressBar { background: #E5E5EA; border: none; border-radius: 2px; }"
                         "QProgressBar::chunk { background: #0D3B66; border-radius: 2px; }"_s);
    column->addWidget(m_bar);
    row->addLayout(column, 1);

    m_show = flatButton(u"Показать"_s, u"deliveryStripShow"_s, this);
    m_stop = flatButton(u"Остановить"_s, u"deliveryStripStop"_s, this);
    m_results = flatButton(u"Показать результаты"_s, u"deliveryStripResults"_s, this);
    row->addWidget(m_show);
    row->addWidget(m_stop);
    row->addWidget(m_results);
    connect(m_show, &QPushButton::clicked, this, &DeliveryStrip::showRequested);
    connect(m_stop, &QPushButton::clicked, this, [this] {
        showStopping();
        Q_EMIT stopRequested();
    });
    connect(m_results, &QPushButton::clicked, this, &DeliveryStrip::resultsRequested);
    hide();
}

void DeliveryStrip::showRunning(const SendProgress &progress)
{
    m_bar->show();
    m_show->show();
    m_stop->show();
    m_results->hide();
    setProgress(progress);
    show();
}

void DeliveryStrip::setProgress(const SendProgress &progress)
{
    if (!m_results->isHidden())
        return;
    const QString line = SendProgressText::stripLine(progress);
    m_line->setText(line);
    m_bar->setValue(int(std::lround(SendProgressDialog::clampedFraction(progress.progress) * s_stripBarSteps)));
    const QString bytes = SendProgressText::bytesLine(progress);
    setToolTip(bytes);
    setAccessibleDescription(bytes.isEmpty() ? line : line + u"; "_s + bytes);
}

void DeliveryStrip::showStopping()
{
    m_stop->setEnabled(false);
    m_stop->setText(u"Останавливаем…"_s);
}

void DeliveryStrip::showEnded(int orders, int failed, bool stopped)
{
    const QString line = SendProgressText::endLine(orders, failed, stopped);
    m_line->setText(line);
    setAccessibleDescription(line);
    setToolTip({});
    m_bar->hide();
    m_show->hide();
    m_stop->hide();
    m_stop->setEnabled(true);
    m_stop->setText(u"Остановить"_s);
    m_results->show();
    show();
}

QString DeliveryStrip::text() const
{
    return m_line->text();
}

double DeliveryStrip::barFraction() const
{
    return double(m_bar->value()) / s_stripBarSteps;
}
