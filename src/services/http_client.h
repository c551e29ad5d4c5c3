#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>

class QNetworkReply;
class QNetworkRequest;

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;
using QueryItems = QList<QPair<QString, QString>>;

// {"Content-Type": type}. Header lists are built outside coroutine
// expressions: GCC 12 miscompiles a braced list inside a co_await.
HttpHeaders contentTypeHeader(const QByteArray &type = "application/json");
// The bearer credential of the profile and my-events exchanges.
HttpHeaders bearerHeaders(const QString &token);

// A whole answer: its status, its declared type and its bytes.
struct HttpAnswer
{
    int status = 0;
    QByteArray contentType;
    QByteArray body;
};

// What any answer from outside may cost: how long its connection may stay
// silent, and how many bytes it may hold. Both clients fail an exchange past
// either, as they would on a lost connection.
struct HttpLimits
{
    std::chrono::milliseconds idle{60'000};
    qint64 maxAnswerBytes = 32 * 1024 * 1024;
};

// Deletes a network object once control is back in the event loop. A reply
// finishes from inside its own signals (its idle timer's, for one); deleting
// it, or its manager, right there would pull the object out from under the
// code still running on it.
struct DeleteLater
{
    void operator()(QObject *object) const
    {
        if (object)
            object->deleteLater();
    }
};
template<typename T>
using LaterPtr = std::unique_ptr<T, DeleteLater>;

namespace HttpReplies {
// Applies the limits and the rule that no exchange follows a redirect: a 3xx
// is an answer like any other status, so a credential or a signed URL never
// travels on to a host it was not meant for.
void prepare(QNetworkRequest &request, const HttpLimits &limits);
// For a reply read whole once it has finished: aborts it once its answer
// grows past maxBytes, however fast and however framed;
// answerWasTooLarge() then tells it apart from other aborts. Call it before
// control returns to the event loop.
void limitSize(QNetworkReply *reply, qint64 maxBytes);
bool answerWasTooLarge(const QNetworkReply *reply);
// Waits for the reply to end and reads it whole, within the limits, taking
// the answer in as it arrives. Failure texts never carry the URL's query.
// The caller owns the reply, hands it over before control returns to the
// event loop, and keeps it until this has finished.
QCoro::Task<Result<HttpAnswer>> collect(QNetworkReply *reply, QUrl url, HttpLimits limits, bool readBody = true);
} // namespace HttpReplies

// The client for ordinary exchanges: one request per client, nothing shared
// with the next exchange.
class SingleRequestClient
{
public:
    // Appends "?name=value&..." to the setting's value; each value is
    // percent-encoded as a query component, so it can never add or change a
    // parameter.
    static QUrl withQuery(const QString &base, const QueryItems &query);
    // A query value as it goes on the wire.
    static QString encodeQueryValue(const QString &value);

    // A failure is a transport failure; any status is an answer. A text body
    // is sent as UTF-8 with charset=utf-8 added to its Content-Type.
    static QCoro::Task<Result<HttpAnswer>> send(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body = {},
                                                HttpLimits limits = {});

    // The answer's text by its declared charset: UTF-8 for application/json
    // without one, Latin-1 for anything else that names no known charset.
    static QString decodeText(const HttpAnswer &answer);
};

// A URL without its query and fragment: what may be written to the log of an
// address whose query carries a signature.
QString urlWithoutQuery(const QUrl &url);
