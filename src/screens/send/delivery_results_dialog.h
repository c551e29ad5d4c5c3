#pragma once

#include "delivery/delivery_result.h"

#include <QDialog>

class QPushButton;
class QVBoxLayout;

// What a delivery did: totals over all orders, then one block per order with
// its packet and Telegram outcome. "Детали ошибок" (only when a Telegram
// notification failed) swaps it for the Telegram errors dialog. It closes
// only through its buttons.
class DeliveryResultsDialog : public QDialog
{
    Q_OBJECT
public:
    struct Totals
    {
        qint64 photosTotal = 0;
        qint64 photosUploaded = 0;
        int ordersTotal = 0;
        int ordersSucceeded = 0;
        int telegramSent = 0;
        int telegramErrors = 0;

        friend bool operator==(const Totals &, const Totals &) = default;
    };

    DeliveryResultsDialog(QWidget *parent, DeliveryResults results);

    // Opens the dialog over `parent` without waiting for it; it deletes
    // itself once closed.
    static DeliveryResultsDialog *open(QWidget *parent, const DeliveryResults &results);

    static Totals totals(const DeliveryResults &results);
    // A Telegram error as an order's block shows it: its first 50 characters
    // and "..." when it is longer.
    static QString shortError(const QString &error);
    static constexpr qsizetype shortErrorLength = 50;
    // An order with many failed photos lists this many and counts the rest.
    static constexpr qsizetype failedPhotosShown = 100;
    // "IMG_0001.JPG — файл не найден"
    static QString failedPhotoLine(const FailedPhoto &photo);

    QPushButton *detailsButton() const { return m_details; } // none without Telegram errors
    QPushButton *okButton() const { return m_ok; }

public Q_SLOTS:
    void reject() override;

private:
    void addSummary(const Totals &totals);
    void addOrder(const QString &orderId, const OrderDeliveryResult &result);
    // The photos of an order that did not go out, each with its reason.
    void addFailedPhotos(QVBoxLayout *column, QWidget *block, const OrderReport &report);
    void showDetails();

    DeliveryResults m_results;
    QVBoxLayout *m_column = nullptr;
    QPushButton *m_details = nullptr;
    QPushButton *m_ok = nullptr;
};
