#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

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

// The client for ordinary exchanges: one request per client, nothing shared
// with the next exchange, the platform's default time-outs.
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
    static QCoro::Task<Result<HttpAnswer>> send(QByteArray method, QUrl url, HttpHeaders headers,
                                                QByteArray body = {});

    // The answer's text by its declared charset: UTF-8 for application/json
    // without one, Latin-1 for anything else that names no known charset.
    static QString decodeText(const HttpAnswer &answer);
};

// A URL without its query and fragment: what may be written to the log of an
// address whose query carries a signature.
QString urlWithoutQuery(const QUrl &url);
