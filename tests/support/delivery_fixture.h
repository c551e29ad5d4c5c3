#pragma once

// A delivery's world for tests: the stand-in backend on loopback, a link
// database in a temporary folder, the state objects over them and the
// orders of event 1 loaded into the panel.

#include "delivery/delivery_run.h"
#include "providers/order_provider.h"
#include "providers/photo_set_provider.h"
#include "services/local_db_service.h"
#include "support/delivery_photos.h"
#include "delivery/demo_image.h"
#include "support/test_backend.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorofuture.h>

struct DeliveryFixture
{
    TestBackend backend;
    QTemporaryDir dir;
    QString dbPath = dir.filePath(QStringLiteral("vornel_local.db"));
    LocalDbService db{dbPath};
    OrderProvider orders{OrderService(backend.endpoints())};
    PhotoSetProvider photoSets{db};
    QHash<QString, bool> sent;
    int nextPhoto = 0;

    DeliveryFixture()
    {
        orders.setEventId(QStringLiteral("1"));
        QTRY_VERIFY_WITH_TIMEOUT(!orders.isLoading() && !orders.orders().isEmpty(), 10'000);
    }

    std::unique_ptr<DeliveryRun> makeRun(DemoPreparer prepare = DemoImage::prepare)
    {
        return std::make_unique<DeliveryRun>(
                backend.endpoints(), orders, photoSets, [this](const QString &orderId) { return sent.value(orderId); },
                std::move(prepare));
    }

    // New photos on disk, chosen for the order as a tap on each tile would.
    QStringList choose(const QString &orderId, int count)
    {
        const QStringList paths = DeliveryPhotos::writePhotos(dir.path(), count, nextPhoto);
        nextPhoto += count;
        for (const QString &path : paths)
            photoSets.togglePhotoSelection(orderId, path);
        return paths;
    }
    void choose(const QString &orderId, const QStringList &paths)
    {
        for (const QString &path : paths)
            photoSets.togglePhotoSelection(orderId, path);
    }

    // The file each registered photo came from, found by its original's bytes
    // in the bucket; in registration order.
    QList<std::pair<QString, QString>> registeredPathsAndIds(const QString &orderId) const
    {
        QHash<QByteArray, QString> pathOfBytes;
        for (const QFileInfo &file : QDir(dir.path()).entryInfoList({QStringLiteral("*.jpg")}, QDir::Files))
            pathOfBytes.insert(DeliveryPhotos::bytesOf(file.filePath()), file.filePath());
        QList<std::pair<QString, QString>> found;
        for (const RegisteredPhoto &photo : backend.registeredPhotos()) {
            if (photo.orderId != orderId)
                continue;
            const QByteArray bytes = DeliveryPhotos::bytesOf(QDir(backend.bucketDir()).filePath(photo.originalKey));
            found.append({pathOfBytes.value(bytes, QStringLiteral("?")), QString::number(photo.photoId)});
        }
        return found;
    }
};
