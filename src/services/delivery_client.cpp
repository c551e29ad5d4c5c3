#include "delivery_client.h"

#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

#include <memory>

using namespace Qt::StringLiterals;

DeliveryClient::DeliveryClient(Timeouts timeouts)
    : m_timeouts(timeouts)
{
}

QCoro::Task<Result<HttpAnswer>> DeliveryClient::send(QByteArray method, QUrl url, HttpHeaders headers,
                                                     QByteArray body, bool readBody)
{
    if (!url.isValid() || url.scheme().isEmpty())
        co_return Result<HttpAnswer>::failure(u"Invalid URL: "_s + urlWithoutQuery(url));

    HttpLimits limits;
    limits.idle = m_timeouts.idle;
    QNetworkRequest request(url);
    HttpReplies::prepare(request, limits);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);

    const LaterPtr<QNetworkReply> reply(m_manager.sendCustomRequest(request, method, body));

    // Until the request has gone out, the connection time-out applies.
    bool connectTimedOut = false;
    QTimer connectTimer;
    connectTimer.setSingleShot(true);
    QObject::connect(&connectTimer, &QTimer::timeout, reply.get(), [&connectTimedOut, r = reply.get()] {
        connectTimedOut = true;
        r->abort();
    });
    QObject::connect(reply.get(), &QNetworkReply::requestSent, &connectTimer, &QTimer::stop);
    QObject::connect(reply.get(), &QNetworkReply::uploadProgress, &connectTimer, &QTimer::stop);
    connectTimer.start(m_timeouts.connect);

    auto answer = co_await HttpReplies::collect(reply.get(), url, limits, readBody);
    connectTimer.stop();
    if (connectTimedOut)
        co_return Result<HttpAnswer>::failure(u"Connection timed out: "_s + urlWithoutQuery(url));
    co_return answer;
}

Result<QString> DeliveryClient::decodeUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return Result<QString>::failure(u"FormatException: Invalid UTF-8 byte sequence"_s);
    return text;
}
