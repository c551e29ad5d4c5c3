#include "screens/send/telegram_errors_dialog.h"

#include "screens/send/send_dialog_parts.h"
#include "widgets/colors.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using namespace SendDialogParts;

namespace {
constexpr int s_cardInset = 2 * 10 + 2; // the card's padding and border
}

TelegramErrorsDialog::TelegramErrorsDialog(QWidget *parent, const QList<Item> &items) : QDialog(parent)
{
    setObjectName(u"telegramErrorsDialog"_s);
    const Frame frame = buildFrame(this, u"Ошибки Telegram"_s);
    for (const Item &item : items) {
        QFrame *card = tintedBox(Colors::red, this);
        card->setObjectName(u"telegramError"_s);
        auto *column = static_cast<QVBoxLayout *>(card->layout());
        column->addLayout(signedLine(IconKind::Warning, Colors::red,
                                     label(u"Заказ "_s + item.orderId, 14, Colors::text, card, QFont::DemiBold)));
        if (item.chatId)
            column->addWidget(label(u"Chat ID: "_s + *item.chatId, 12, Colors::grey, card));
        QLabel *error = label(item.error, 13, Colors::red, card);
        error->setWordWrap(false);
        error->setText(elidedLines(item.error, error->font(), contentWidth - s_cardInset, errorLines));
        column->addWidget(error);
        frame.content->addWidget(card);
    }
    frame.content->addStretch(1);
    fitContent(this);

    m_ok = button(u"ОК"_s, this);
    m_ok->setObjectName(u"telegramErrorsOk"_s);
    m_ok->setDefault(true);
    frame.buttons->addWidget(m_ok);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
}

QList<TelegramErrorsDialog::Item> TelegramErrorsDialog::items(const DeliveryResults &results)
{
    QList<Item> found;
    for (const auto &[orderId, result] : results.entries()) {
        const QString error = result.telegramError.value_or(QString());
        if (!error.isEmpty())
            found.append({orderId, error, result.chatIdText()});
    }
    return found;
}

TelegramErrorsDialog *TelegramErrorsDialog::open(QWidget *parent, const DeliveryResults &results)
{
    const QList<Item> found = items(results);
    if (found.isEmpty())
        return nullptr;
    auto *dialog = new TelegramErrorsDialog(parent, found);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->QDialog::open();
    return dialog;
}

void TelegramErrorsDialog::reject()
{
    // Escape and the window's close button: only "ОК" closes it.
}
