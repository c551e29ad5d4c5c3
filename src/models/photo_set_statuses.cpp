/*
 * Maps photo ids to status codes, skipping incomplete elements and failing on the first status
 * that is not a whole number.
 */
#include "photo_set_statuses.h"

Result<PhotoSetStatuses> PhotoSetStatuses::fromApiJson(const QList<Json> &elements)
{
    using R = Result<PhotoSetStatuses>;
    QHash<QString, qint64> statuses;
    for (const Json &element : elements) {
        const Json &photoId = JsonValue::member(element, "photo_id");
        const Json &status = JsonValue::member(element, "photoset_status_ud");
        if (photoId.is_null() || status.is_null())
            continue;
        const auto code = JsonValue::optionalInt64(element, "photoset_status_ud");
        if (!code)
            return R::failure(code.error());
        // QHash::insert replaces, so when a photo id repeats, the later element's status wins.
        statuses.insert(JsonValue::textForm(photoId), **code);
    }
    return PhotoSetStatuses(std::move(statuses));
}
