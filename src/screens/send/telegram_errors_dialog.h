#pragma once

#include "delivery/delivery_result.h"

#include <QDialog>
#include <QList>

#include <optional>

class QPushButton;

// The failed Telegram notifications of a delivery in full: one card per
// order whose result carries an error text. It closes only through "ОК".
class TelegramErrorsDialog : public QDialog
{
    Q_OBJECT
public:
    struct Item
    {
        QString orderId;
        QString error;
        std::optional<QString> chatId;

        friend bool operator==(const Item &, const Item &) = default;
    };

    TelegramErrorsDialog(QWidget *parent, const QList<Item> &items);

    // Every order, delivered or not, whose "telegram_error" is a text that is
    // not empty, in the results' order.
    static QList<Item> items(const DeliveryResults &results);

    // Opens the dialog without waiting for it when there is at least one
    // item; it deletes itself once closed. Returns none when there is none.
    static TelegramErrorsDialog *open(QWidget *parent, const DeliveryResults &results);

    static constexpr int errorLines = 3;

    QPushButton *okButton() const { return m_ok; }

public Q_SLOTS:
    void reject() override;

private:
    QPushButton *m_ok = nullptr;
};
