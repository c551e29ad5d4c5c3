#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

// The backend's data: the seeded photographer, events and orders, and the
// photos registered under orders. Answers are built as ordered JSON so that
// members keep the order the real backend uses.
class DemoStore
{
public:
    using Json = nlohmann::ordered_json;

    DemoStore();

    Json profile() const;
    Json events() const;
    // Orders of one event; picture paths are made absolute with baseUrl.
    Json ordersOfEvent(qint64 eventId, const QString &baseUrl) const;

    bool hasOrder(qint64 orderId) const;
    bool setReason(qint64 orderId, int reasonId);

    // Gives each photo a new id, files them under the order and marks the
    // order as sent. Returns the ids in registration order.
    QList<qint64> registerPhotos(qint64 orderId, int count);

    // Registered photos of an order as [{"photo_id", "photoset_status_ud"}],
    // restricted to photoIds (in that order) when given.
    Json photoSets(qint64 orderId, const std::optional<QList<qint64>> &photoIds) const;

private:
    struct Order
    {
        qint64 id;
        qint64 eventId;
        std::optional<QString> description;
        QString createDate;
        std::optional<QString> photo; // a value starting with "/" is a path on this server
        std::optional<int> statusId;
        std::optional<int> reasonId;
    };

    Order *findOrder(qint64 orderId);
    const Order *findOrder(qint64 orderId) const;
    static int photoSetStatus(qint64 photoId);

    std::vector<Order> m_orders;
    QHash<qint64, QList<qint64>> m_photosByOrder;
    qint64 m_nextPhotoId = 9001;
};
