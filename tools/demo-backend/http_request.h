#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QPair>
#include <QUrl>

// One request as the stand-in's HTTP server received it.
struct HttpRequest
{
    QByteArray method;                            // as sent: "GET", "PUT", ...
    QUrl url;                                     // the request target: path and query, percent-encoded as sent
    QByteArray version;                           // "HTTP/1.1" or "HTTP/1.0"
    QList<QPair<QByteArray, QByteArray>> headers; // in order, names as sent, values trimmed
    QByteArray body;                              // whole, chunks joined

    // The first value of a header, names compared without case; empty when absent.
    QByteArray header(QByteArrayView name) const
    {
        for (const auto &[key, value] : headers) {
            if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }

    // Whether the connection ends after this request's answer: always for
    // HTTP/1.0, whose keep-alive no client of this server uses.
    bool closesConnection() const { return version != "HTTP/1.1" || header("connection").toLower().contains("close"); }
};
