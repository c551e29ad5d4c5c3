#pragma once

#include "common/stop_flag.h"
#include "delivery/photo_reader.h"
#include "delivery/upload_retry.h"
#include "models/json_value.h"
#include "services/delivery_client.h"
#include "services/endpoints.h"
#include "services/photo_service.h"

#include <QList>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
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
    // What became of one photo. Missing: the file was gone; nothing was sent.
    // Failed: it could not be read or marked, or an upload did not go
    // through. The reason says which, for the photographer.
    struct Outcome
    {
        enum class State { Missing, Failed, Uploaded };
        State state = State::Missing;
        QString reason;
        bool refused = false; // the bucket answered 403: perhaps the slot's URL had expired

        bool isUploaded() const { return state == State::Uploaded; }
    };
    // Photos of the order finished so far, and how many it has.
    using Progress = std::function<void(int done, int total)>;
    // The bytes of an order's uploads as they go. sized: photo `index` came
    // to this many bytes, its file and its demo copy together (0 for a file
    // that could not be read). sent: that many more bytes went out; a photo
    // that has finished, however, counts whole, and a try again is not
    // counted twice.
    struct ByteReport
    {
        std::function<void(int index, qint64 bytes)> sized;
        std::function<void(qint64 more)> sent;
    };
    using RegistrationEntry = PhotoService::RegistrationEntry;

    // pool: where files are read and demo copies made; maxInFlight: how many
    // photos may be between reading and the end of their uploads at once.
    BucketUpload(Endpoints endpoints, DeliveryClient &client, DemoPreparer prepare, QThreadPool &pool, int maxInFlight);

    // Slots for `count` photos, or none; a failure is logged.
    QCoro::Task<std::optional<QList<UploadSlot>>> getPreSignedUrls(int count);

    // One outcome per path, by index; slot i belongs to path i. Progress is
    // reported once per photo, also for a missing file.
    QCoro::Task<QList<Outcome>> uploadPhotosToBucket(QStringList paths, QList<UploadSlot> uploadSlots,
                                                     Progress progress);

    // One object to the bucket, tried again after passing failures within
    // the photo's deadline: none when it went through (any 2xx), else the
    // last answer. Only http and https URLs are used: any other scheme could
    // make the upload write somewhere local.
    // onSent hears how much of the bytes went out in the current try.
    QCoro::Task<std::optional<UploadAnswer>> uploadToUrl(QString url, QByteArray bytes,
                                                         QDeadlineTimer deadline = QDeadlineTimer::Forever,
                                                         DeliveryClient::SentProgress onSent = {});

    void setRetryPolicy(RetryPolicy policy) { m_retry = std::move(policy); }
    // Where the bytes of the next uploadPhotosToBucket() are reported; none
    // by default.
    void setByteReport(ByteReport report) { m_bytes = std::move(report); }

    // The backend's answer as read, logged; never fails. Its outcome tells
    // an answer that was read from one that cannot say what the backend did.
    QCoro::Task<RegistrationAnswer> sendPhotoDataToDb(QString orderId, QList<RegistrationEntry> files);

    // No photo starts from now on, and every request under way is given up
    // (uploads, a request for slots, waits for a turn); what has not finished
    // comes back as failed with the reason "остановлено". A registration
    // already sent is left to finish.
    void stop();

    // The registration flag sent with every request.
    static constexpr bool isDemo = true;
    static QString stoppedReason();

private:
    struct OrderUpload;
    QCoro::Task<> lane(OrderUpload &order);
    QCoro::Task<Outcome> photoTask(int index, QString path, UploadSlot slot);

    Endpoints m_endpoints;
    DeliveryClient &m_client;
    PhotoService m_photos;
    DemoPreparer m_prepare;
    QThreadPool &m_pool;
    int m_maxInFlight;
    RetryPolicy m_retry;
    ByteReport m_bytes;
    // Behind a pointer, so that an upload can be moved (a QObject cannot).
    std::unique_ptr<StopFlag> m_stop = std::make_unique<StopFlag>();
    bool m_registering = false;
};
