#pragma once

#include "models/json_value.h"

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
};

// What a delivery run did, order by order, in the order the orders were
// processed. Each order's result is a JSON object with the backend's own keys
// ("count", "success", "error", "uploaded", "notification_sent", ...), so the
// results dialog reads exactly what the backend answered.
class DeliveryResults
{
public:
    // A second result for the same order replaces the first in its place.
    void insert(const QString &orderId, Json result, OrderReport report = {})
    {
        m_reports.insert(orderId, std::move(report));
        for (auto &[id, existing] : m_entries) {
            if (id == orderId) {
                existing = std::move(result);
                return;
            }
        }
        m_entries.append({orderId, std::move(result)});
    }
    OrderReport report(const QString &orderId) const { return m_reports.value(orderId); }

    const QList<std::pair<QString, Json>> &entries() const { return m_entries; }
    qsizetype size() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    const Json *find(const QString &orderId) const
    {
        for (const auto &[id, result] : m_entries) {
            if (id == orderId)
                return &result;
        }
        return nullptr;
    }

private:
    QList<std::pair<QString, Json>> m_entries;
    QHash<QString, OrderReport> m_reports;
};
