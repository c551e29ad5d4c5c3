/*
 * Declares the photographer's event record: a constructor, a parser from the my-events JSON,
 * read-only accessors, and identity by event id alone. Equality and hashing both rest on that id,
 * so events can serve as QSet or QHash keys.
 */
#pragma once

#include "models/json_value.h"

#include <QHashFunctions>
#include <QString>

#include <optional>

// One event of the signed-in photographer. Two events are the same event when
// their ids are equal, whatever else differs.
class Event
{
public:
    Event(QString eventId, QString name, std::optional<qint64> organizerPartyId, std::optional<qint64> regionId,
          std::optional<qint64> cityId);

    static Result<Event> fromMyEventsJson(const Json &json);

    const QString &eventId() const { return m_eventId; }
    const QString &name() const { return m_name; }
    std::optional<qint64> organizerPartyId() const { return m_organizerPartyId; }
    std::optional<qint64> regionId() const { return m_regionId; }
    std::optional<qint64> cityId() const { return m_cityId; }

    // Name and place ids are ignored here, so two records differing only in name compare equal.
    friend bool operator==(const Event &a, const Event &b) { return a.m_eventId == b.m_eventId; }

private:
    QString m_eventId;
    QString m_name;
    std::optional<qint64> m_organizerPartyId;
    std::optional<qint64> m_regionId;
    std::optional<qint64> m_cityId;
};

// Hashes the same id that operator== compares, which keeps equal events in the same bucket.
// Whatever operator== compares, this must hash too.
inline size_t qHash(const Event &event, size_t seed = 0)
{
    return qHash(event.eventId(), seed);
}
