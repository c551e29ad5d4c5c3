#pragma once

#include "models/json_value.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

class GalleryProvider;
class LocalDbService;
class OrderProvider;
class PhotoSetProvider;

// Records what the backend registered for one order: the i-th photo id
// belongs to the i-th registered path. Each link gets its photo id before
// its status 1, in memory and in the database (whose writes are applied in
// issue order), so a link never reads as delivered without the id it was
// delivered under, also after a crash at any moment. The first failed write
// is logged and ends the save; what was saved before it stays.
struct PhotoIdSave
{
    QPointer<PhotoSetProvider> photoSets;
    QPointer<LocalDbService> database;
    QPointer<const OrderProvider> orders;
    QPointer<GalleryProvider> gallery;

    QCoro::Task<> run(QString orderId, QStringList registeredPaths, Json photoIds);
};
