/*
 * Builds an Event from one element of the my-events answer. It reads every typed member first and
 * fails with the first type error, in the order name, organizer, region, city, before building
 * anything.
 */
#include "event.h"

Event::Event(QString eventId, QString name, std::optional<qint64> organizerPartyId, std::optional<qint64> regionId,
             std::optional<qint64> cityId)
    : m_eventId(std::move(eventId))
    , m_name(std::move(name))
    , m_organizerPartyId(organizerPartyId)
    , m_regionId(regionId)
    , m_cityId(cityId)
{
}

Result<Event> Event::fromMyEventsJson(const Json &json)
{
    // Anything but an object is refused here, so the member reads below never see an array or a
    // scalar.
    if (!json.is_object())
        return Result<Event>::failure(QStringLiteral("Type error: an event must be a JSON object"));

    const auto name = JsonValue::optionalText(json, "name");
    const auto organizer = JsonValue::optionalInt64(json, "organizer_party_id");
    const auto region = JsonValue::optionalInt64(json, "region_id");
    const auto city = JsonValue::optionalInt64(json, "city_id");
    // An empty error text means that read succeeded. The checks run in a fixed order, so only the
    // first bad member is reported.
    for (const QString *error : {&name.error(), &organizer.error(), &region.error(), &city.error()}) {
        if (!error->isEmpty())
            return Result<Event>::failure(*error);
    }
    // The id is taken by its text form, so a numeric 42 and a text "42" give the same id, and an
    // absent id becomes the text "null". A null or absent name takes the fixed default title.
    return Event(JsonValue::textForm(JsonValue::member(json, "event_id")),
                 name->value_or(QStringLiteral("Без названия")), *organizer, *region, *city);
}
