#pragma once

#include "models/json_value.h"

#include <QHash>
#include <QList>
#include <QString>

// The backend's photo-set statuses of an order's delivered photos: photo id →
// status code.
class PhotoSetStatuses
{
public:
    PhotoSetStatuses() = default;
    explicit PhotoSetStatuses(QHash<QString, qint64> byPhotoId) : m_byPhotoId(std::move(byPhotoId)) { }

    // The elements (objects) of a photo-set answer. An element whose photo id
    // or status is absent or null is passed over; a status that is not a whole
    // number fails with a type error naming the key. A photo id of any other
    // kind is taken by its text form.
    static Result<PhotoSetStatuses> fromApiJson(const QList<Json> &elements);

    const QHash<QString, qint64> &byPhotoId() const { return m_byPhotoId; }

private:
    QHash<QString, qint64> m_byPhotoId;
};
