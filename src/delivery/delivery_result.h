#pragma once

#include "models/json_value.h"

#include <QList>
#include <QString>

#include <utility>

// What a delivery run did, order by order, in the order the orders were
// processed. Each order's result is a JSON object with the backend's own keys
// ("count", "success", "error", "uploaded", "notification_sent", ...), so the
// results dialog reads exactly what the backend answered.
class DeliveryResults
{
public:
    // A second result for the same order replaces the first in its place.
    void insert(const QString &orderId, Json result)
    {
        for (auto &[id, existing] : m_entries) {
            if (id == orderId) {
                existing = std::move(result);
                return;
            }
        }
        m_entries.append({orderId, std::move(result)});
    }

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
};
