#pragma once

#include "common/result.h"
#include "services/endpoints.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro/qcorotask.h>

class OrderProvider;
class PhotoSetProvider;

// What the gallery workspace keeps besides the shared state objects, for the
// grid: the order chosen in the filter row, the backend's photo-set statuses
// of that order's photos, and which orders already had photos sent. Emits
// changed() after every change; changes that answers bring are applied after
// the current event has been handled, never in the middle of a repaint.
class GalleryState : public QObject
{
    Q_OBJECT
public:
    GalleryState(Endpoints endpoints, const OrderProvider &orders, const PhotoSetProvider &photoSets,
                 QObject *parent = nullptr);

    // The filter order; none is the chip "Все".
    const std::optional<QString> &selectedOrderId() const { return m_selectedOrderId; }
    // Photo id → photo-set status, for the filter order's photos.
    const QHash<QString, qint64> &photoSetStatuses() const { return m_photoSetStatuses; }
    // Whether the last request for the filter order's statuses failed: then
    // no dot has a colour because nothing is known, not because nothing was
    // delivered.
    bool statusesFailed() const { return m_statusesFailed; }
    // Order id → its photos were already sent. Only grows.
    const QHash<QString, bool> &orderHasSentPhotos() const { return m_orderHasSentPhotos; }
    void setOrderHasSentPhotos(const QString &orderId, bool sent);

    // The chip "Все": no filter order, no statuses.
    void chooseAllOrders();
    // An order chip: filter by it, learn whether it was sent, fetch the
    // statuses of its delivered photos.
    QCoro::Task<> chooseOrder(QString orderId);

    QCoro::Task<bool> hasPhotosSent(QString orderId);
    QCoro::Task<> fetchPhotoSetStatuses(QString orderId, QStringList paths);

Q_SIGNALS:
    void changed();

private:
    // Applied once the current event has been handled.
    void replaceStatusesLater(QHash<QString, qint64> statuses, bool failed = false);

    Endpoints m_endpoints;
    const OrderProvider &m_orders;
    const PhotoSetProvider &m_photoSets;
    std::optional<QString> m_selectedOrderId;
    QHash<QString, qint64> m_photoSetStatuses;
    bool m_statusesFailed = false;
    QHash<QString, bool> m_orderHasSentPhotos;
};
