#include "http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>

#include <qcoro/qcoronetworkreply.h>

#include <memory>

using namespace Qt::StringLiterals;

HttpHeaders contentTypeHeader(const QByteArray &type)
{
    return {{"Content-Type", type}};
}

HttpHeaders bearerHeaders(const QString &token)
{
    return {{"Authorization", "Bearer " + token.toUtf8()}, {"Content-Type", "application/json"}};
}

QString SingleRequestClient::encodeQueryValue(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QUrl SingleRequestClient::withQuery(const QString &base, const QueryItems &query)
{
    QString text = base;
    for (qsizetype i = 0; i < query.size(); ++i) {
        text += (i == 0 ? u'?' : u'&');
        text += query[i].first + u'=' + encodeQueryValue(query[i].second);
    }
    return QUrl::fromEncoded(text.toUtf8(), QUrl::StrictMode);
}

QCoro::Task<Result<HttpAnswer>> SingleRequestClient::send(QByteArray method, QUrl url, HttpHeaders headers,
                                                          QByteArray body)
{
    if (!url.isValid() || url.scheme().isEmpty())
        co_return Result<HttpAnswer>::failure(u"Invalid URL: "_s + urlWithoutQuery(url));

    // A manager of its own per exchange: no connection outlives the exchange.
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    for (const auto &[name, value] : headers) {
        QByteArray v = value;
        if (!body.isEmpty() && name.compare("Content-Type", Qt::CaseInsensitive) == 0
            && !v.contains("charset="))
            v += "; charset=utf-8";
        request.setRawHeader(name, v);
    }
    std::unique_ptr<QNetworkReply> reply(
        manager.sendCustomRequest(request, method, body.isEmpty() ? QByteArray() : body));
    co_await reply.get();

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        co_return Result<HttpAnswer>::failure(reply->errorString());
    co_return HttpAnswer{status.toInt(), reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(),
                         reply->readAll()};
}

QString SingleRequestClient::decodeText(const HttpAnswer &answer)
{
    const QByteArray type = answer.contentType.toLower();
    QByteArray charset;
    for (const QByteArray &param : type.split(';')) {
        const QByteArray p = param.trimmed();
        if (p.startsWith("charset="))
            charset = p.mid(8).replace('"', "").trimmed();
    }
    if (charset.isEmpty() && type.split(';').first().trimmed() == "application/json")
        charset = "utf-8";
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(answer.body);
    }
    return QString::fromLatin1(answer.body);
}

QString urlWithoutQuery(const QUrl &url)
{
    return url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo).toString();
}
