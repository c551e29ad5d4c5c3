#pragma once

#include "delivery/photo_reader.h"
#include "models/json_value.h"
#include "services/delivery_client.h"
#include "services/endpoints.h"
#include "services/photo_service.h"

#include <QList>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QThreadPool;

// Carries one order's photos to the bucket and announces them to the backend,
// all through the run's one client. Files are read and demo copies made on a
// thread pool, never on the UI thread; a bounded number of photos is in
// flight at once (read, prepared or uploading), so memory does not grow with
// the size of an order. No log line carries the query of a pre-signed URL.
class BucketUpload
{
public:
    // Per photo: true when both uploads answered 2xx, false when one did not
    // (or the demo copy could not be made, so nothing was sent), none when the
    // file was missing or unreadable or its slot unusable.
    using Outcome = std::optional<bool>;
    // Photos of the order finished so far, and how many it has.
    using Progress = std::function<void(int done, int total)>;
    using RegistrationEntry = PhotoService::RegistrationEntry;

    // pool: where files are read and demo copies made; maxInFlight: how many
    // photos may be between reading and the end of their uploads at once.
    BucketUpload(Endpoints endpoints, DeliveryClient &client, DemoPreparer prepare, QThreadPool &pool,
                 int maxInFlight);

    // Slots for `count` photos, or none; a failure is logged.
    QCoro::Task<std::optional<QList<Json>>> getPreSignedUrls(int count);

    // One outcome per path, by index; slot i belongs to path i. Progress is
    // reported once per photo, also for a missing file.
    QCoro::Task<QList<Outcome>> uploadPhotosToBucket(QStringList paths, QList<Json> uploadSlots,
                                                     Progress progress);

    // True exactly when the bucket answered 2xx. Only http and https URLs are
    // used: any other scheme could make the upload write somewhere local.
    QCoro::Task<bool> uploadToUrl(QString url, QByteArray bytes);

    // The backend's answer, or {"success": false, "error": ...}; never fails.
    QCoro::Task<Json> sendPhotoDataToDb(QString orderId, QList<RegistrationEntry> files);

    // The registration flag sent with every request.
    static constexpr bool isDemo = true;

private:
    struct OrderUpload;
    QCoro::Task<> lane(OrderUpload &order);
    QCoro::Task<Outcome> photoTask(QString path, Json slot);

    Endpoints m_endpoints;
    DeliveryClient &m_client;
    PhotoService m_photos;
    DemoPreparer m_prepare;
    QThreadPool &m_pool;
    int m_maxInFlight;
};
