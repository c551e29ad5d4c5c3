#include "screens/send/send_progress_dialog.h"

#include "screens/send/send_dialog_parts.h"
#include "screens/send/send_progress_text.h"
#include "widgets/colors.h"

#include <QLabel>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr int s_barSteps = 1000;

QLabel *line(const QString &name, int pixels, QRgb colour, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText); // an order id from the backend is shown, never interpreted
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(pixels);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor::fromRgba(colour));
    label->setPalette(palette);
    return label;
}

void setLine(QLabel *label, const QString &text)
{
    label->setText(text);
    label->setAccessibleName(text);
}

} // namespace

SendProgressDialog::SendProgressDialog(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    const QString title = u"Загрузка фотографий"_s;
    setWindowTitle(title);
    setObjectName(u"sendProgressDialog"_s);
    setAccessibleName(title);
    // Modeless: the workspace stays in use during a run, and a close request
    // from the window manager must reach the main window.
    setModal(false);
    setFixedWidth(360);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(10);

    auto *titleLabel = line(u"sendProgressTitle"_s, 17, Colors::text, this);
    setLine(titleLabel, title);
    QFont titleFont = titleLabel->font();
    titleFont.setWeight(QFont::DemiBold);
    titleLabel->setFont(titleFont);
    layout->addWidget(titleLabel);
    layout->addSpacing(4);

    m_bar = new QProgressBar(this);
    m_bar->setObjectName(u"sendProgressBar"_s);
    m_bar->setAccessibleName(u"Ход загрузки"_s);
    m_bar->setRange(0, s_barSteps);
    m_bar->setTextVisible(false);
    m_bar->setFixedHeight(8);
    m_bar->setStyleSheet(u"QProgressBar { background: #E5E5EA; border: none; border-radius: 4px; }"
                         "QProgressBar::chunk { background: #0D3B66; border-radius: 4px; }"_s);
    layout->addWidget(m_bar);

    m_status = line(u"sendProgressStatus"_s, 14, Colors::text, this);
    m_percent = line(u"sendProgressPercent"_s, 14, Colors::secondaryText, this);
    m_bytes = line(u"sendProgressBytes"_s, 13, Colors::secondaryText, this);
    m_order = line(u"sendProgressOrder"_s, 13, Colors::grey, this);
    layout->addWidget(m_status);
    layout->addWidget(m_percent);
    layout->addWidget(m_bytes);
    layout->addWidget(m_order);

    m_stop = SendDialogParts::button(u"Остановить"_s, this);
    m_stop->setObjectName(u"sendProgressStop"_s);
    // Room for the longer text it turns to, so the button does not jump.
    m_stop->setMinimumWidth(
            qMax(m_stop->minimumWidth(), m_stop->fontMetrics().horizontalAdvance(u"Останавливаем…"_s) + 32));
    m_stop->setAutoDefault(false);
    m_minimize = SendDialogParts::button(u"Свернуть"_s, this);
    m_minimize->setObjectName(u"sendProgressMinimize"_s);
    m_minimize->setAutoDefault(false);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(m_minimize);
    buttons->addWidget(m_stop);
    layout->addSpacing(4);
    layout->addLayout(buttons);
    connect(m_stop, &QPushButton::clicked, this, [this] {
        showStopping();
        Q_EMIT stopRequested();
    });
    connect(m_minimize, &QPushButton::clicked, this, &SendProgressDialog::minimizeRequested);
    setProgress({});
}

void SendProgressDialog::showStopping()
{
    m_stop->setEnabled(false);
    m_stop->setText(u"Останавливаем…"_s);
}

double SendProgressDialog::clampedFraction(double progress)
{
    return std::isnan(progress) ? 0.0 : std::clamp(progress, 0.0, 1.0);
}

QString SendProgressDialog::statusLine(const QString &status)
{
    return status.isEmpty() ? u"Обработка..."_s : status;
}

QString SendProgressDialog::percentLine(const SendProgress &progress)
{
    const long percent = std::lround(clampedFraction(progress.progress) * 100);
    return u"%1% (%2/%3)"_s.arg(percent).arg(progress.uploadedCount).arg(progress.totalToUpload);
}

void SendProgressDialog::setProgress(const SendProgress &progress)
{
    m_bar->setValue(int(std::lround(clampedFraction(progress.progress) * s_barSteps)));
    setLine(m_status, statusLine(progress.status));
    setLine(m_percent, percentLine(progress));
    const QString bytes = SendProgressText::bytesLine(progress);
    setLine(m_bytes, bytes);
    m_bytes->setVisible(!bytes.isEmpty());
    setLine(m_order, progress.currentOrderId ? u"Заказ: "_s + *progress.currentOrderId : QString());
    m_order->setVisible(progress.currentOrderId.has_value());
    setAccessibleDescription(m_status->text() + u"; "_s + m_percent->text());
}

void SendProgressDialog::dismiss()
{
    m_dismissing = true;
    accept();
}

void SendProgressDialog::reject()
{
    // Escape and the dialog's close button come here: the run goes on, out
    // of the way; only the owner closes the dialog.
    if (m_dismissing)
        QDialog::reject();
    else
        Q_EMIT minimizeRequested();
}

QString SendProgressDialog::statusText() const
{
    return m_status->text();
}

QString SendProgressDialog::percentText() const
{
    return m_percent->text();
}

QString SendProgressDialog::bytesText() const
{
    return m_bytes->isHidden() ? QString() : m_bytes->text();
}

QString SendProgressDialog::orderText() const
{
    return m_order->isHidden() ? QString() : m_order->text();
}

double SendProgressDialog::barFraction() const
{
    return double(m_bar->value()) / s_barSteps;
}
