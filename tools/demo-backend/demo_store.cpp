/*
 * Holds seed data in memory and serves it as ordered JSON. The constructor seeds twelve orders
 * across two events, with photos already filed under three of them. The const readers build
 * answers from that state. setReason and registerPhotos are the public writers: they change an
 * order's reason, its status and the photo list that photoSets reads. Orders are found by a linear
 * search over m_orders, and nothing is saved to disk.
 */
#include "demo_store.h"

using namespace Qt::StringLiterals;

namespace {

// An absent value becomes JSON null rather than a missing member, so every order object carries
// the same keys.
DemoStore::Json optionalText(const std::optional<QString> &value)
{
    return value ? DemoStore::Json(value->toStdString()) : DemoStore::Json(nullptr);
}

DemoStore::Json optionalInt(std::optional<int> value)
{
    return value ? DemoStore::Json(*value) : DemoStore::Json(nullptr);
}

} // namespace

DemoStore::DemoStore()
{
    using std::nullopt;
    // Wraps a C string as present text. A field meant to be absent is written as nullopt, while
    // text("") keeps photo_url present but empty.
    const auto text = [](const char *s) { return std::optional<QString>(QString::fromUtf8(s)); };

    // Event 1 carries the widest mix: sent and not sent, both reasons, an
    // unknown reason code, both date forms, pictures that load, one that 404s,
    // and photo_url null or "".
    m_orders = {
            {1001, 1, text("Портрет у окна, 10 фото, печать 10×15"), u"2026-05-14 12:30:00"_s, text("/pictures/1.png"),
             2, nullopt},
            {1002, 1, text("Групповое фото класса, 1 фото 20×30"), u"2026-05-14T09:30:00Z"_s, text("/pictures/2.png"),
             1, nullopt},
            {1003, 1, text("Фото с родителями, 5 фото"), u"2026-05-14 13:05:00"_s, nullopt, nullopt, 1},
            {1004, 1, text("Портрет с дипломом, 3 фото"), u"2026-05-14 13:40:00"_s, text("/pictures/3.png"), 1, 2},
            {1005, 1, nullopt, u"2026-05-14T10:15:00Z"_s, text("/pictures/404.png"), 1, nullopt},
            {1006, 1, text("Фотокнига выпускника, 20 фото"), u"2026-05-14 14:10:00"_s, text(""), nullopt, 3},
            {1007, 1, text("Танец выпускников, 8 фото"), u"2026-05-14 15:00:00"_s, text("/pictures/4.png"), 2, nullopt},
            {1008, 1, text("Портрет с учителем, 2 фото"), u"2026-05-14 15:20:00"_s, nullopt, 1, nullopt},
            {2001, 2, text("Жених и невеста у фонтана, 15 фото"), u"2026-06-20 11:00:00"_s, text("/pictures/5.png"), 2,
             nullopt},
            {2002, 2, text("Семейный портрет, 5 фото, печать 15×21"), u"2026-06-20T08:30:00Z"_s,
             text("/pictures/6.png"), 1, nullopt},
            {2003, 2, text("Гости на банкете, 30 фото"), u"2026-06-20 16:45:00"_s, nullopt, nullopt, 1},
            {2004, 2, text("Первый танец, 4 фото"), u"2026-06-20 18:10:00"_s, text("/pictures/7.png"), 1, 2},
    };

    // Orders seeded as sent already have photos on the backend.
    m_photosByOrder.insert(1001, {5001, 5002, 5003});
    // Seeded ids stay below m_nextPhotoId's start of 9001, so newly registered photos never
    // collide with them.
    m_photosByOrder.insert(1007, {5004, 5005});
    m_photosByOrder.insert(2001, {5006});
}

DemoStore::Json DemoStore::profile() const
{
    return Json{{"party_id", 101},
                {"name", "Анна Смирнова"},
                {"roles", Json::array({"photographer"})},
                {"ext_tg_user_username", "anna_photo"},
                {"referal_party_id", 7}};
}

DemoStore::Json DemoStore::events() const
{
    // Event 3 has no name member at all, unlike the first two.
    return Json::array({
            Json{{"event_id", 1},
                 {"name", "Выпускной 11А, школа №5"},
                 {"organizer_party_id", 7},
                 {"region_id", 77},
                 {"city_id", 1}},
            Json{{"event_id", 2},
                 {"name", "Свадьба Ивановых"},
                 {"organizer_party_id", 7},
                 {"region_id", 50},
                 {"city_id", nullptr}},
            Json{{"event_id", 3}, {"organizer_party_id", nullptr}, {"region_id", nullptr}, {"city_id", nullptr}},
    });
}

DemoStore::Json DemoStore::ordersOfEvent(qint64 eventId, const QString &baseUrl) const
{
    Json orders = Json::array();
    for (const Order &order : m_orders) {
        if (order.eventId != eventId)
            continue;
        // Only a relative path gets the prefix: "/pictures/1.png" with baseUrl <base> becomes
        // "<base>/pictures/1.png". Null and "" pass through unchanged.
        std::optional<QString> photoUrl = order.photo;
        if (photoUrl && photoUrl->startsWith(u'/'))
            photoUrl = baseUrl + *photoUrl;
        orders.push_back(Json{{"order_id", order.id},
                              {"description", optionalText(order.description)},
                              {"create_date", order.createDate.toStdString()},
                              {"photo_url", optionalText(photoUrl)},
                              {"event_id", order.eventId},
                              {"order_status_id", optionalInt(order.statusId)},
                              {"photo_not_sent_reason_id", optionalInt(order.reasonId)}});
    }
    return orders;
}

bool DemoStore::hasOrder(qint64 orderId) const
{
    return findOrder(orderId) != nullptr;
}

bool DemoStore::setReason(qint64 orderId, int reasonId)
{
    Order *order = findOrder(orderId);
    if (!order)
        return false;
    // Any reason id is stored, known or not; only an unknown order makes this return false.
    order->reasonId = reasonId;
    return true;
}

QList<qint64> DemoStore::registerPhotos(qint64 orderId, int count)
{
    QList<qint64> ids;
    // An unknown order gets an empty list and uses up no ids. A count of zero or less adds no ids
    // but still files an entry and sets status 2.
    Order *order = findOrder(orderId);
    if (!order)
        return ids;
    for (int i = 0; i < count; ++i)
        ids.append(m_nextPhotoId++);
    m_photosByOrder[orderId].append(ids);
    order->statusId = 2;
    return ids;
}

DemoStore::Json DemoStore::photoSets(qint64 orderId, const std::optional<QList<qint64>> &photoIds) const
{
    // An order with no registered photos, including an unknown order id, gives an empty array.
    const QList<qint64> registered = m_photosByOrder.value(orderId);
    Json sets = Json::array();
    // Without photoIds, every registered photo is listed in registration order. With them, ids not
    // filed under this order are skipped, and a repeated id is listed twice.
    for (const qint64 id : photoIds.value_or(registered)) {
        if (registered.contains(id))
            sets.push_back(Json{{"photo_id", id}, {"photoset_status_ud", photoSetStatus(id)}});
    }
    return sets;
}

DemoStore::Order *DemoStore::findOrder(qint64 orderId)
{
    for (Order &order : m_orders) {
        if (order.id == orderId)
            return &order;
    }
    return nullptr;
}

const DemoStore::Order *DemoStore::findOrder(qint64 orderId) const
{
    // The const overload reuses the mutable search to share the loop, and hands the result back as
    // const.
    return const_cast<DemoStore *>(this)->findOrder(orderId);
}

// For example, 5001 and 9003 divide by three and give 2, while 5002 gives 1.
int DemoStore::photoSetStatus(qint64 photoId)
{
    // Every third photo reads as further along, so status marks differ on screen.
    return photoId % 3 == 0 ? 2 : 1;
}
