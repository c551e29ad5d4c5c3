#include "gallery_state.h"

#include "common/log.h"
#include "providers/order_provider.h"
#include "providers/photo_set_provider.h"
#include "services/photo_set_service.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QString listText(const QStringList &items)
{
    return u'[' + items.join(u", "_s) + u']';
}

QString mapText(const QHash<QString, qint64> &map)
{
    QStringList keys = map.keys();
    std::sort(keys.begin(), keys.end());
    QStringList items;
    for (const QString &key : std::as_const(keys))
        items.append(key + u": "_s + QString::number(map.value(key)));
    return u'{' + items.join(u", "_s) + u'}';
}

} // namespace

GalleryState::GalleryState(Endpoints endpoints, const OrderProvider &orders, const PhotoSetProvider &photoSets,
                           QObject *parent)
    : QObject(parent)
    , m_endpoints(std::move(endpoints))
    , m_orders(orders)
    , m_photoSets(photoSets)
{
}

void GalleryState::setOrderHasSentPhotos(const QString &orderId, bool sent)
{
    m_orderHasSentPhotos.insert(orderId, sent);
    Q_EMIT changed();
}

void GalleryState::chooseAllOrders()
{
    m_selectedOrderId.reset();
    m_photoSetStatuses.clear();
    m_statusesFailed = false;
    logLine(u"[UI] Выбран фильтр: Все заказы"_s);
    logLine(u"[UI] Сброшен фильтр по заказу, статусы очищены"_s);
    Q_EMIT changed();
}

QCoro::Task<> GalleryState::chooseOrder(QString orderId)
{
    QPointer self(this);
    m_selectedOrderId = orderId;
    Q_EMIT changed();
    logLine(u"[UI] Выбран фильтр по заказу: "_s + orderId);

    const bool sent = co_await hasPhotosSent(orderId);
    if (!self)
        co_return;
    setOrderHasSentPhotos(orderId, sent);

    const QStringList paths = m_photoSets.selectedPhotos(orderId).values();
    logLine(u"[UI] Фото для выбранного заказа: "_s + listText(paths));
    co_await fetchPhotoSetStatuses(orderId, paths);
}

QCoro::Task<bool> GalleryState::hasPhotosSent(QString orderId)
{
    const QList<Order> orders = m_orders.orders();
    const auto order = std::find_if(orders.cbegin(), orders.cend(), [&](const Order &o) { return o.id() == orderId; });
    const auto fail = [&](const QString &error) {
        logLine(u"[UI] Ошибка при проверке отправленных фото для заказа "_s + orderId + u": "_s + error);
        return false;
    };
    if (order == orders.cend())
        co_return fail(u"Exception: Order not found"_s);
    if (order->isSent())
        co_return true;

    const PhotoSetService service(m_endpoints);
    const auto sent = co_await service.hasSentPhotos(orderId);
    if (!sent)
        co_return fail(sent.error());
    co_return *sent;
}

QCoro::Task<> GalleryState::fetchPhotoSetStatuses(QString orderId, QStringList paths)
{
    QPointer self(this);
    logLine(u"[UI] Вызов _fetchPhotoSetStatuses для orderId="_s + orderId + u", photoIds="_s + listText(paths));
    QTimer::singleShot(0, this, [this] { Q_EMIT changed(); });

    QStringList photoIds;
    for (const QString &path : std::as_const(paths)) {
        if (const auto id = m_photoSets.photoIdForLink(orderId, path))
            photoIds.append(*id);
    }
    logLine(u"[UI] Локальные photo_id для запроса: "_s + listText(photoIds));
    if (photoIds.isEmpty()) {
        replaceStatusesLater({});
        logLine(u"[UI] Нет локальных photo_id, запрос не выполняется"_s);
        co_return;
    }

    const PhotoSetService service(m_endpoints);
    const QUrl url = service.statusesUrl(orderId, photoIds);
    logLine(u"[UI] GET photosets URL: "_s + url.toString(QUrl::FullyEncoded));
    const auto answer = co_await service.fetchStatuses(url);
    if (!self)
        co_return;
    const auto failed = [&](const QString &error) {
        replaceStatusesLater({}, true);
        logLine(u"[UI] Исключение при запросе photosets: "_s + error);
    };
    if (!answer) {
        failed(answer.error());
        co_return;
    }
    logLine(u"[UI] Ответ photosets: status="_s + QString::number(answer->status) + u", body="_s + answer->text);
    if (answer->status != 200) {
        replaceStatusesLater({}, true);
        logLine(u"[UI] Ошибка при запросе photosets, status="_s + QString::number(answer->status));
        co_return;
    }
    if (!answer->statuses) {
        failed(answer->statuses.error());
        co_return;
    }
    QHash<QString, qint64> statuses = answer->statuses->byPhotoId();
    logLine(u"[UI] Обновлены статусы photoset: "_s + mapText(statuses));
    replaceStatusesLater(std::move(statuses));
}

void GalleryState::replaceStatusesLater(QHash<QString, qint64> statuses, bool failed)
{
    QTimer::singleShot(0, this, [this, statuses = std::move(statuses), failed] {
        m_photoSetStatuses = statuses;
        m_statusesFailed = failed;
        Q_EMIT changed();
    });
}
