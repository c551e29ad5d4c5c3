#pragma once

#include "models/json_value.h"
#include "models/registration_answer.h"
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

    PhotoService(Endpoints endpoints, DeliveryClient &client) : m_endpoints(std::move(endpoints)), m_client(client) { }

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
    // onSent hears how much of the bytes has gone out so far.
    QCoro::Task<UploadAnswer> uploadToUrl(QString url, QByteArray bytes, DeliveryClient::SentProgress onSent = {});

    // Announces uploaded photos; the backend notifies the customer. Never
    // fails: an answer that did not come, or came unreadable, is one whose
    // outcome is unknown.
    QCoro::Task<RegistrationAnswer> registerPhotos(QString orderId, bool isDemo, QList<RegistrationEntry> files);
    // What an answer to the registration says. A refusal (a 4xx but 408, and
    // other statuses but 200, 201 and 5xx) carries its body as its error.
    static RegistrationAnswer readRegistration(const HttpAnswer &answer);

    static QByteArray registrationBody(const QString &orderId, bool isDemo, const QList<RegistrationEntry> &files);

private:
    Endpoints m_endpoints;
    DeliveryClient &m_client;
};
