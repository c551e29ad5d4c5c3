#pragma once

#include "models/json_value.h"

#include <QList>
#include <QString>

#include <optional>
#include <variant>

// A chat id as the backend sent it: Telegram's number, or any other value as
// text (a "@name", say).
using ChatId = std::variant<qint64, QString>;

// The backend's answer to a registration, read once: everything the delivery,
// its results and the log take from it. Members of unexpected kinds read as
// the results show them: a flag that is not a boolean as false, a text member
// that is not a text as absent, a count that is not a whole number as 0.
struct RegistrationAnswer
{
    // Whether the backend took the photos. Answered: a 200 or 201 whose body
    // could be read, and "success" says how it went. Refused: another status
    // that says no (a 4xx but 408, or one the program does not take as a
    // registration). Unknown: no answer, or one that cannot say: a 5xx or
    // 408 (a gateway answers so also after the backend behind it acted), or
    // a 200 or 201 whose body is not UTF-8 text.
    enum class Outcome { Answered, Refused, Unknown };
    // What came back, as the log tells it: an object; a 200/201 answer that
    // is JSON but not an object, or not JSON at all; another status; or no
    // answer whose text could be read (transport, malformed UTF-8).
    enum class Form { Object, NotAnObject, NotJson, ErrorStatus, Failure };

    // The members of an object answer the log repeats, each as the backend
    // sent it ("null" when absent).
    struct Logged
    {
        QString success;
        QString processedFiles;
        QString notificationSent;
        QString telegramError;

        friend bool operator==(const Logged &, const Logged &) = default;
    };

    Outcome outcome = Outcome::Unknown;
    Form form = Form::Failure;
    std::optional<int> status = std::nullopt; // absent when no answer came

    bool success = false; // "success" is true
    // Why an answer that was read cannot be used: "success" that is not a
    // boolean, or "photo_ids" that is not a list. Empty when it can.
    QString malformed = QString();
    // "photo_ids" by position: none for null, any other value as text.
    QList<std::optional<QString>> photoIds = {};
    // "error" when it is a text (empty when absent); none for another kind.
    // Without an object: the body of a refusal, or what went wrong.
    std::optional<QString> error = QString();
    // "error" of any kind as text (empty when absent): why the photos were
    // not taken.
    QString errorText = QString();
    bool notificationSent = false;
    std::optional<QString> telegramError = std::nullopt; // text members only
    std::optional<ChatId> chatId = std::nullopt;
    bool packetCreated = false;
    std::optional<QString> packetCreationError = std::nullopt; // any value but null, as text
    qint64 photosWithButtons = 0;                              // "photos_with_buttons_sent"
    qint64 photosWithoutButtons = 0;
    Logged logged = {};

    // The members of an object answer (form Object, outcome Answered).
    static RegistrationAnswer fromApiJson(const Json &object);
    // An answer without an object: `error` says what came instead.
    static RegistrationAnswer withoutObject(Outcome outcome, Form form, std::optional<int> status,
                                            const QString &error);

    friend bool operator==(const RegistrationAnswer &, const RegistrationAnswer &) = default;
};
