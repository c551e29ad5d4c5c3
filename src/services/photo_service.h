#pragma once

#include "models/json_value.h"
#include "services/delivery_client.h"
#include "services/endpoints.h"

#include <QList>

// How one upload to the bucket ended.
struct UploadAnswer
{
    std::optional<int> status = std::nullopt; // absent when no answer came
    QString error = QString();                // transport failure text, never with the URL's query
    bool timedOut = false;
    bool aborted = false;        // DeliveryClient::abortAll() ended it
    bool connectionLost = false; // refused, reset or closed before an answer came

    // A 2xx status: the bucket stored the object (nginx answers 201, others 200).
    bool ok() const;
    // Worth another try: a time-out, a lost connection, or 408, 429 or 5xx.
    // A refusal (403 and other 4xx) is final, and so is an abort.
    bool isTransient() const;
    // Why it failed, in Russian, for the photographer.
    QString reason() const;
};

// The exchanges of a delivery: upload slots, bucket uploads and the
// registration of uploaded photos. All go through the run's one client.
// Where one object of a photo goes: a pre-signed URL that takes one PUT, and
// the object's key in the bucket.
struct UploadTarget
{
    QString url;
    QString key;
};

// One photo's pair of uploads, as the backend handed it out.
struct UploadSlot
{
    UploadTarget original;
    UploadTarget demo;
};

class PhotoService
{
public:
    struct RegistrationEntry
    {
        QString originalKey;
        QString demoKey;
    };

    // The outcome of a registration: the backend's object, or a
    // {"success": false, "error": ...} object standing for every failure.
    struct Registration
    {
        // What came back, for the caller's log: an object (the result as
        // received); an answer of 200/201 that is JSON but not an object, or
        // not JSON at all; another status; or no answer whose text could be
        // read (transport, malformed UTF-8).
        enum class Kind { Object, NotAnObject, NotJson, ErrorStatus, Failure };

        Json result;
        std::optional<int> status; // absent when no answer came
        QString bodyText;
        Kind kind = Kind::Failure;

        // Whether the backend may have registered the photos all the same:
        // no answer could be read, or a 5xx or 408 came (a gateway answers
        // so also after the backend behind it acted). Only a refusal is
        // sure that nothing went out.
        bool isUnknownOutcome() const
        {
            return kind == Kind::Failure
                    || (kind == Kind::ErrorStatus && status && (*status == 408 || (*status >= 500 && *status < 600)));
        }
    };

    PhotoService(Endpoints endpoints, DeliveryClient &client)
        : m_endpoints(std::move(endpoints)), m_client(client)
    {
    }

    // Slots for `count` photos: each an object with "original" and "demo",
    // both holding a text "url" and "key". None for a status other than 200
    // or an answer that is not an array; a failure (transport, UTF-8, JSON,
    // an element that is not such an object) carries its description.
    // Slots that could make one upload overwrite another are refused as a
    // whole: an original and its demo copy under one URL or key, or a URL or
    // key handed out twice.
    QCoro::Task<Result<std::optional<QList<UploadSlot>>>> requestUploadSlots(int count);
    // The body of a 200 slots answer, by the same rules.
    static Result<std::optional<QList<UploadSlot>>> readUploadSlots(const QByteArray &body);

    // One PUT of the bytes to a pre-signed URL. A failed upload is logged as
    // "Ошибка при загрузке на URL <URL without query>: <what happened>"; no
    // text carries the URL's query (it holds the signature).
    QCoro::Task<UploadAnswer> uploadToUrl(QString url, QByteArray bytes);

    QCoro::Task<Registration> registerPhotos(QString orderId, bool isDemo, QList<RegistrationEntry> files);
    // What an answer to the registration says.
    static Registration readRegistration(const HttpAnswer &answer);

    static QByteArray registrationBody(const QString &orderId, bool isDemo,
                                       const QList<RegistrationEntry> &files);

private:
    Endpoints m_endpoints;
    DeliveryClient &m_client;
};
