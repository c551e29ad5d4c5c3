#pragma once

#include "common/result.h"
#include "delivery/bucket_upload.h"
#include "delivery/delivery_result.h"

#include <QList>
#include <QPointer>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>

class PhotoSetProvider;

// The second half of one order's delivery: what went up to the bucket is
// announced to the backend, which notifies the customer. The photos are in
// the delivery journal before the request leaves, and the answer's outcome
// replaces them in one transaction before this returns: a quit or a crash
// never makes a photo go out twice by itself, and an answer that never came
// leaves them to the photographer's word.
class OrderRegistration
{
public:
    struct Outcome
    {
        OrderDeliveryResult result; // the order's result, in the run's results
        OrderReport report;
        bool registered = false; // a registration request went out
        bool recorded = false;   // and its outcome is in the link database
    };

    // photos, uploadSlots and outcomes by index, as the upload left them.
    // stopped() is asked before the journal is written and again before the
    // request leaves: once stopped, nothing is announced. answered() is
    // called when the answer is in, before it is recorded. A failure is an
    // answer the run cannot go on from; its journal rows are cleared first.
    static QCoro::Task<Result<Outcome>> run(BucketUpload &upload, QPointer<PhotoSetProvider> photoSets, QString orderId,
                                            QStringList photos, QList<UploadSlot> uploadSlots,
                                            QList<BucketUpload::Outcome> outcomes, std::function<bool()> stopped,
                                            std::function<void()> answered);

    // An order that failed before its registration.
    static OrderDeliveryResult failedOrder(qsizetype count, const QString &error);
    // An order the photographer stopped before it was announced.
    static OrderDeliveryResult stoppedOrder(qsizetype count);
    static QString stoppedError();
    // The failed photos in the order of the order's own list.
    static QList<FailedPhoto> orderedLike(const QStringList &photos, const QList<FailedPhoto> &failed);
};
