#pragma once

#include "models/json_value.h"
#include "models/order_delivery_result.h"

#include <QHash>
#include <QList>
#include <QString>

#include <utility>

// A photo of an order that did not go out, and why, in the photographer's words.
struct FailedPhoto
{
    QString path;
    QString reason;
    friend bool operator==(const FailedPhoto &, const FailedPhoto &) = default;
};

// What the run learnt about an order beyond the backend's answer.
struct OrderReport
{
    QList<FailedPhoto> failedPhotos; // in the order of the order's photos
    int unconfirmed = 0;             // registered, but given no photo id
    // Left out: the customer has these pictures already, sent from another
    // copy of them.
    int sentElsewhere = 0;
};

// What a delivery run did, order by order, in the order the orders were
// processed: each order's typed result, and beside it the same result as an
// object with the backend's own keys ("count", "success", "error",
// "uploaded", "notification_sent", ...) for the log and for checks of what the
// run recorded.
class DeliveryResults
{
public:
    struct Entry
    {
        QString orderId;
        OrderDeliveryResult result;
    };

    // A second result for the same order replaces the first in its place.
    void insert(const QString &orderId, OrderDeliveryResult result, OrderReport report = {})
    {
        m_reports.insert(orderId, std::move(report));
        Json object = result.toJson();
        Entry entry{orderId, std::move(result)};
        for (qsizetype i = 0; i < m_entries.size(); ++i) {
            if (m_entries.at(i).orderId == orderId) {
                m_entries[i] = std::move(entry);
                m_objects[i] = std::move(object);
                return;
            }
        }
        m_entries.append(std::move(entry));
        m_objects.append(std::move(object));
    }
    OrderReport report(const QString &orderId) const { return m_reports.value(orderId); }
    void noteSentElsewhere(const QString &orderId, int count) { m_reports[orderId].sentElsewhere = count; }

    const QList<Entry> &entries() const { return m_entries; }
    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    // An order's result as an object; none for an order the run did not
    // process.
    const Json *find(const QString &orderId) const
    {
        for (qsizetype i = 0; i < m_entries.size(); ++i) {
            if (m_entries.at(i).orderId == orderId)
                return &m_objects.at(i);
        }
        return nullptr;
    }

private:
    QList<Entry> m_entries;
    QList<Json> m_objects; // beside m_entries, index for index
    QHash<QString, OrderReport> m_reports;
};
