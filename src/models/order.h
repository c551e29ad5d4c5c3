#pragma once

#include "models/json_value.h"

#include <QDateTime>
#include <QString>

#include <optional>

// One customer order of an event, as the backend describes it. Immutable: a
// change (a new not-sent reason) makes a new value with copyWith().
class Order
{
public:
    static constexpr int sentStatusId = 2;

    Order(QString id, QString description, QDateTime createdAt, std::optional<QString> photoUrl, QString eventId,
          std::optional<qint64> orderStatusId, std::optional<qint64> notSentReasonId);

    // One element of the orders answer. A value of the wrong kind under a
    // typed key fails with a type error.
    static Result<Order> fromApiJson(const Json &json);

    // Reads an ISO-8601 date or date-time; without a zone it is local time.
    static std::optional<QDateTime> parseDateTime(const QString &text);

    // Display text of a not-sent reason code ("" when there is none).
    static QString reasonText(std::optional<qint64> reasonId);

    const QString &id() const { return m_id; }
    const QString &description() const { return m_description; }
    const QDateTime &createdAt() const { return m_createdAt; }
    const std::optional<QString> &photoUrl() const { return m_photoUrl; }
    const QString &eventId() const { return m_eventId; }
    std::optional<qint64> orderStatusId() const { return m_orderStatusId; }
    std::optional<qint64> notSentReasonId() const { return m_notSentReasonId; }

    bool isSent() const { return m_orderStatusId == sentStatusId; }
    bool hasReason() const { return m_notSentReasonId.has_value(); }
    QString notSentReasonText() const { return reasonText(m_notSentReasonId); }

    // Sets or changes the reason; an absent value keeps the current one.
    Order copyWith(std::optional<qint64> notSentReasonId) const;

    // For log lines.
    QString debugText() const;

private:
    QString m_id;
    QString m_description;
    QDateTime m_createdAt;
    std::optional<QString> m_photoUrl;
    QString m_eventId;
    std::optional<qint64> m_orderStatusId;
    std::optional<qint64> m_notSentReasonId;
};
