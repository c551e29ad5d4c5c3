/*
 * Builds orders from the orders answer. It parses ISO-8601 creation dates, with or without zones
 * and across a skipped local hour, and names not-sent reasons. Orders are immutable: copyWith
 * derives a new value with a changed reason. debugText renders one for logs.
 */
#include "order.h"

#include <QRegularExpression>
#include <QTimeZone>

Order::Order(QString id, QString description, QDateTime createdAt, std::optional<QString> photoUrl, QString eventId,
             std::optional<qint64> orderStatusId, std::optional<qint64> notSentReasonId)
    : m_id(std::move(id))
    , m_description(std::move(description))
    , m_createdAt(std::move(createdAt))
    , m_photoUrl(std::move(photoUrl))
    , m_eventId(std::move(eventId))
    , m_orderStatusId(orderStatusId)
    , m_notSentReasonId(notSentReasonId)
{
}

Result<Order> Order::fromApiJson(const Json &json)
{
    if (!json.is_object())
        return Result<Order>::failure(QStringLiteral("Type error: an order must be a JSON object"));

    const auto description = JsonValue::optionalText(json, "description");
    const auto createDate = JsonValue::optionalText(json, "create_date");
    const auto photoUrl = JsonValue::optionalText(json, "photo_url");
    const auto status = JsonValue::optionalInt64(json, "order_status_id");
    const auto reason = JsonValue::optionalInt64(json, "photo_not_sent_reason_id");
    // All five members are read before any is checked, and the first failing one, in this order,
    // decides the error.
    for (const QString *error :
         {&description.error(), &createDate.error(), &photoUrl.error(), &status.error(), &reason.error()}) {
        if (!error->isEmpty())
            return Result<Order>::failure(*error);
    }

    // A null or absent event id becomes an empty text, unlike the order id below, whose text form
    // turns null into "null".
    const Json &eventId = JsonValue::member(json, "event_id");
    // An absent date and an unparsable one are treated the same: both fall back to the current
    // time in the constructor call.
    const auto createdAt = parseDateTime(createDate->value_or(QString()));
    return Order(JsonValue::textForm(JsonValue::member(json, "order_id")), description->value_or(QString()),
                 createdAt.value_or(QDateTime::currentDateTime()), *photoUrl,
                 eventId.is_null() ? QString() : JsonValue::textForm(eventId), *status, *reason);
}

std::optional<QDateTime> Order::parseDateTime(const QString &text)
{
    // Date, then optionally "T" or a blank and hh:mm[:ss[.fraction]], then
    // optionally "Z" or a signed hour offset with optional minutes.
    static const QRegularExpression pattern(QStringLiteral(
            R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?(Z|z|[+-]\d{2}(?::?\d{2})?)?)?\z)"));
    // The \z anchor makes any trailing character a failure, so the whole text must match.
    const auto m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;

    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // Fractions are cut to milliseconds, not rounded. ".5" pads to "500", giving 500 ms, and
    // ".1234" cuts to "123", giving 123 ms.
    const QString fraction = m.captured(7).left(3).leftJustified(3, u'0');
    // Absent time parts capture empty and toInt gives 0, so a bare date reads as midnight and
    // hh:mm reads as second 0.
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(),
                     m.captured(7).isEmpty() ? 0 : fraction.toInt());
    // The regex accepts any two digits, so month 13, day 31 of a 30-day month, hour 24 or minute
    // 60 fail here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;

    const QString zone = m.captured(8);
    if (zone.isEmpty()) {
        const QDateTime local(date, time);
        if (local.isValid())
            return local;
        // A wall-clock time skipped when the clocks went forward: read it with
        // the offset in force the day before, as the clock that wrote it
        // would have, which lands just after the change.
        const int offsetBefore = QDateTime(date.addDays(-1), time).offsetFromUtc();
        const QDateTime shifted = QDateTime(date, time, Qt::OffsetFromUTC, offsetBefore).toLocalTime();
        return shifted.isValid() ? std::optional<QDateTime>(shifted) : std::nullopt;
    }
    // A lowercase "z" is UTC too.
    if (zone.compare(u"Z", Qt::CaseInsensitive) == 0)
        return QDateTime(date, time, Qt::UTC);

    // The zone is "+hh", "+hhmm" or "+hh:mm". Once the colon is removed, "-05:30" gives "0530":
    // sign -1, 5 hours and 30 minutes, an offset of -19800 seconds.
    const int sign = zone.startsWith(u'-') ? -1 : 1;
    const QString digits = zone.mid(1).remove(u':');
    const int hours = digits.left(2).toInt();
    const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
    // The regex accepts any two-digit hour or minute, so offsets such as +25 or +03:75 are refused
    // here.
    if (hours > 23 || minutes > 59)
        return std::nullopt;
    // The moment in UTC, as a zone-less text would not be.
    return QDateTime(date, time, Qt::OffsetFromUTC, sign * (hours * 3600 + minutes * 60)).toUTC();
}

// Code 1 and code 2 have their own fixed texts. Any other code, including 0 or a negative one,
// gets the generic unknown-reason text.
QString Order::reasonText(std::optional<qint64> reasonId)
{
    if (!reasonId)
        return QString();
    switch (*reasonId) {
    case 1:
        return QStringLiteral("Фото не найдены");
    case 2:
        return QStringLiteral("Другая причина");
    default:
        return QStringLiteral("Неизвестная причина");
    }
}

Order Order::copyWith(std::optional<qint64> notSentReasonId) const
{
    // A copy with its one field replaced, which keeps the original unchanged. Passing none keeps
    // the reason, so copyWith cannot clear one.
    Order copy = *this;
    if (notSentReasonId)
        copy.m_notSentReasonId = notSentReasonId;
    return copy;
}

QString Order::debugText() const
{
    // An absent status or reason prints as "null", matching how the JSON would show it.
    const auto optionalNumber = [](std::optional<qint64> v) {
        return v ? QString::number(*v) : QStringLiteral("null");
    };
    return QStringLiteral("Order(id: %1, eventId: %2, status: %3, reason: %4)")
            .arg(m_id, m_eventId, optionalNumber(m_orderStatusId), optionalNumber(m_notSentReasonId));
}
