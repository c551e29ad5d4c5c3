#include "screens/send/delivery_results_dialog.h"

#include "screens/send/send_dialog_parts.h"
#include "screens/send/telegram_errors_dialog.h"
#include "widgets/colors.h"

#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace SendDialogParts;

namespace {

constexpr QRgb s_warningText = 0xFFB25E00; // orange deep enough to read on its own tint
constexpr int s_blockPadding = 12;
constexpr int s_boxInset = 2 * s_blockPadding + 2 + 2 * 10 + 2; // block and box paddings and borders

QString coloured(const QString &text, QRgb colour)
{
    return u"<span style=\"color:%1\">%2</span>"_s.arg(QColor::fromRgba(colour).name(), text.toHtmlEscaped());
}

} // namespace

DeliveryResultsDialog::DeliveryResultsDialog(QWidget *parent, DeliveryResults results)
    : QDialog(parent)
    , m_results(std::move(results))
{
    setObjectName(u"deliveryResultsDialog"_s);
    const Frame frame = buildFrame(this, u"Результаты отправки"_s);
    m_column = frame.content;
    const Totals sums = totals(m_results);
    addSummary(sums);
    for (const auto &[orderId, result] : m_results.entries())
        addOrder(orderId, result);
    m_column->addStretch(1);
    fitContent(this);

    if (sums.telegramErrors > 0) {
        m_details = button(u"Детали ошибок"_s, this);
        m_details->setObjectName(u"resultsDetails"_s);
        m_details->setAutoDefault(false);
        frame.buttons->addWidget(m_details);
        connect(m_details, &QPushButton::clicked, this, &DeliveryResultsDialog::showDetails);
    }
    m_ok = button(u"ОК"_s, this);
    m_ok->setObjectName(u"resultsOk"_s);
    m_ok->setDefault(true);
    frame.buttons->addWidget(m_ok);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
}

DeliveryResultsDialog *DeliveryResultsDialog::open(QWidget *parent, const DeliveryResults &results)
{
    auto *dialog = new DeliveryResultsDialog(parent, results);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->QDialog::open();
    return dialog;
}

DeliveryResultsDialog::Totals DeliveryResultsDialog::totals(const DeliveryResults &results)
{
    Totals t;
    for (const auto &[orderId, result] : results.entries()) {
        t.photosTotal += result.count;
        t.photosUploaded += result.uploaded;
        ++t.ordersTotal;
        if (!result.success)
            continue;
        ++t.ordersSucceeded;
        if (result.notificationSent)
            ++t.telegramSent;
        if (!result.telegramError.value_or(QString()).isEmpty())
            ++t.telegramErrors;
    }
    return t;
}

QString DeliveryResultsDialog::shortError(const QString &error)
{
    // Counted in characters as the reader sees them: an emoji is not split.
    qsizetype end = 0;
    for (qsizetype seen = 0; end < error.size() && seen < shortErrorLength; ++seen)
        end += error.at(end).isHighSurrogate() && end + 1 < error.size() ? 2 : 1;
    return end < error.size() ? error.left(end) + u"..."_s : error;
}

void DeliveryResultsDialog::reject()
{
    // Escape and the window's close button: only the buttons close it.
}

void DeliveryResultsDialog::addSummary(const Totals &t)
{
    QFrame *box = tintedBox(Colors::accent, this);
    box->setObjectName(u"resultsSummary"_s);
    auto *column = static_cast<QVBoxLayout *>(box->layout());
    column->addWidget(label(u"Общая статистика:"_s, 14, Colors::accent, box, QFont::DemiBold));
    const auto pair = [&](QLabel *left, QLabel *right) {
        auto *row = new QHBoxLayout;
        row->setSpacing(12);
        row->addWidget(left, 1);
        if (right)
            row->addWidget(right, 1);
        else
            row->addStretch(1);
        column->addLayout(row);
    };
    pair(label(u"📸 Фото: %1/%2"_s.arg(t.photosUploaded).arg(t.photosTotal), 13, Colors::text, box),
         label(u"📦 Заказы: %1/%2"_s.arg(t.ordersSucceeded).arg(t.ordersTotal), 13, Colors::text, box));
    QLabel *errors = t.telegramErrors > 0
            ? label(u"⚠️ Ошибок: %1"_s.arg(t.telegramErrors), 13, Colors::red, box)
            : nullptr;
    pair(label(u"📱 Telegram: %1/%2"_s.arg(t.telegramSent).arg(t.ordersSucceeded), 13, Colors::text, box), errors);
    m_column->addWidget(box);
}

void DeliveryResultsDialog::addOrder(const QString &orderId, const OrderDeliveryResult &result)
{
    auto *block = new QFrame(this);
    block->setObjectName(u"resultsOrder"_s);
    block->setStyleSheet(
            u"QFrame#resultsOrder { background: white; border: 1px solid #E5E5EA; border-radius: 10px; }"_s);
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(s_blockPadding, 10, s_blockPadding, 10);
    column->setSpacing(6);

    const bool success = result.success;
    const QString head = u"Заказ %1: %2/%3 фото — "_s.arg(orderId).arg(result.uploaded).arg(result.count);
    // A stop is the photographer's choice, not a failure: it reads in grey.
    const QString outcome = success ? u"Успешно"_s : result.stopped ? u"Остановлено"_s : u"Ошибка"_s;
    const QRgb outcomeColour = success ? Colors::green : result.stopped ? Colors::grey : Colors::red;
    QLabel *line = label(head + outcome, 14, Colors::text, block, QFont::DemiBold);
    line->setTextFormat(Qt::RichText);
    line->setText(head.toHtmlEscaped() + coloured(outcome, outcomeColour));
    column->addWidget(line);

    const QString error = result.error.value_or(QString());
    if (!success && !result.stopped && !error.isEmpty())
        column->addWidget(label(u"Ошибка загрузки: "_s + error, 13, Colors::red, block));

    if (success && !result.packetCreated) {
        QFrame *box = tintedBox(Colors::orange, block);
        box->setObjectName(u"resultsPacketProblem"_s);
        auto *inner = static_cast<QVBoxLayout *>(box->layout());
        inner->addLayout(signedLine(IconKind::Warning, Colors::orange,
                                    label(u"Проблема с пакетом"_s, 13, s_warningText, box, QFont::DemiBold)));
        inner->addWidget(
                label(u"Фото отправлены без кнопок покупки. Пользователь не сможет купить пакет прямо из фото."_s, 12,
                      Colors::secondaryText, box));
        const std::optional<QString> &packetError = result.packetCreationError;
        if (packetError && !packetError->isEmpty())
            inner->addWidget(label(u"Ошибка: "_s + *packetError, 11, Colors::red, box));
        column->addWidget(box);
    }

    if (success) {
        const bool notified = result.notificationSent;
        QFrame *box = tintedBox(notified ? Colors::green : Colors::orange, block);
        box->setObjectName(u"resultsTelegram"_s);
        auto *inner = static_cast<QVBoxLayout *>(box->layout());
        QLabel *state = label(notified ? u"Telegram: ✓ Отправлено"_s : u"Telegram: ✗ Не отправлено"_s, 13, Colors::text,
                              box, QFont::DemiBold);
        inner->addLayout(notified ? signedLine(IconKind::CheckFilled, Colors::green, state)
                                  : signedLine(IconKind::AlertFilled, Colors::orange, state));
        if (const std::optional<QString> chatId = result.chatIdText())
            inner->addWidget(label(u"Chat ID: "_s + *chatId, 12, Colors::grey, box));
        const QString telegramError = result.telegramError.value_or(QString());
        if (!telegramError.isEmpty()) {
            // One line: what the cut leaves and the room do not fit, the ellipsis hides.
            const QString full = u"Ошибка: "_s + shortError(telegramError);
            QLabel *errorLine = label(full, 11, Colors::red, box);
            errorLine->setWordWrap(false);
            errorLine->setText(
                    QFontMetrics(errorLine->font()).elidedText(full, Qt::ElideRight, contentWidth - s_boxInset));
            errorLine->setToolTip(telegramError);
            inner->addWidget(errorLine);
        }
        column->addWidget(box);
    }
    addFailedPhotos(column, block, m_results.report(orderId));
    m_column->addWidget(block);
}

QString DeliveryResultsDialog::failedPhotoLine(const FailedPhoto &photo)
{
    return QFileInfo(photo.path).fileName() + u" — "_s + photo.reason;
}

void DeliveryResultsDialog::addFailedPhotos(QVBoxLayout *column, QWidget *block, const OrderReport &report)
{
    if (report.unconfirmed > 0)
        column->addWidget(label(u"Сервер не подтвердил фото: %1"_s.arg(report.unconfirmed), 12, s_warningText, block));
    if (report.sentElsewhere > 0)
        column->addWidget(
                label(u"Уже отправлены из другой папки: %1"_s.arg(report.sentElsewhere), 12, Colors::grey, block));
    if (report.failedPhotos.isEmpty())
        return;
    auto *list = new QFrame(block);
    list->setObjectName(u"resultsFailedPhotos"_s);
    auto *lines = new QVBoxLayout(list);
    lines->setContentsMargins(0, 2, 0, 0);
    lines->setSpacing(2);
    lines->addWidget(
            label(u"Не отправлены (%1):"_s.arg(report.failedPhotos.size()), 12, Colors::text, list, QFont::DemiBold));
    const qsizetype shown = std::min(report.failedPhotos.size(), failedPhotosShown);
    for (qsizetype i = 0; i < shown; ++i) {
        QLabel *line = label(failedPhotoLine(report.failedPhotos.at(i)), 11, Colors::red, list);
        line->setToolTip(report.failedPhotos.at(i).path);
        lines->addWidget(line);
    }
    if (shown < report.failedPhotos.size())
        lines->addWidget(label(u"…и ещё %1"_s.arg(report.failedPhotos.size() - shown), 11, Colors::grey, list));
    column->addWidget(list);
}

void DeliveryResultsDialog::showDetails()
{
    const DeliveryResults results = m_results;
    QWidget *parent = parentWidget();
    accept();
    TelegramErrorsDialog::open(parent, results);
}
