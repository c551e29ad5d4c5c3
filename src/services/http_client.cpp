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

void HttpReplies::prepare(QNetworkRequest &request, const HttpLimits &limits)
{
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Qt restarts this timer whenever bytes move in either direction, and it
    // runs from the moment the request is issued, so a connection that never
    // answers is caught too.
    request.setTransferTimeout(int(limits.idle.count()));
}

void HttpReplies::limitSize(QNetworkReply *reply, qint64 maxBytes)
{
    reply->setProperty("answerMaxBytes", maxBytes);
    const auto cut = [reply] {
        if (reply->property("answerTooLarge").toBool())
            return;
        reply->setProperty("answerTooLarge", true);
        reply->abort();
    };
    // A declared length is judged as soon as the headers are in.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBytes, cut] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxBytes)
            cut();
    });
    // Progress is reported at most every so often, while readyRead comes with
    // every piece that arrives: an answer without a length (or chunked) is
    // cut as soon as what is buffered passes the cap, not read to its end.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, maxBytes, cut] {
        if (reply->bytesAvailable() > maxBytes)
            cut();
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [maxBytes, cut](qint64 received, qint64 total) {
        if (received > maxBytes || total > maxBytes)
            cut();
    });
}

bool HttpReplies::answerWasTooLarge(const QNetworkReply *reply)
{
    // A small answer may arrive whole before any progress is reported.
    return reply->property("answerTooLarge").toBool()
        || reply->bytesAvailable() > reply->property("answerMaxBytes").toLongLong();
}

QCoro::Task<Result<HttpAnswer>> HttpReplies::collect(QNetworkReply *reply, QUrl url,
                                                     HttpLimits limits, bool readBody)
{
    using R = Result<HttpAnswer>;
    limitSize(reply, limits.maxAnswerBytes);
    if (!reply->isFinished())
        co_await reply;

    if (answerWasTooLarge(reply))
        co_return R::failure(u"The answer is larger than %1 bytes: "_s.arg(limits.maxAnswerBytes)
                             + urlWithoutQuery(url));
    if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError)
        co_return R::failure(u"Connection timed out: no answer for %1 s from "_s.arg(
                                 std::chrono::duration_cast<std::chrono::seconds>(limits.idle).count())
                             + urlWithoutQuery(url));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        QString error = reply->errorString();
        error.replace(url.toString(), urlWithoutQuery(url));
        error.replace(url.toString(QUrl::FullyEncoded), urlWithoutQuery(url));
        co_return R::failure(error);
    }
    co_return HttpAnswer{status.toInt(), reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(),
                         readBody ? reply->readAll() : QByteArray()};
}

QCoro::Task<Result<HttpAnswer>> SingleRequestClient::send(QByteArray method, QUrl url, HttpHeaders headers,
                                                          QByteArray body, HttpLimits limits)
{
    if (!url.isValid() || url.scheme().isEmpty())
        co_return Result<HttpAnswer>::failure(u"Invalid URL: "_s + urlWithoutQuery(url));

    // A manager of its own per exchange: no connection outlives the exchange.
    const LaterPtr<QNetworkAccessManager> manager(new QNetworkAccessManager);
    QNetworkRequest request(url);
    HttpReplies::prepare(request, limits);
    for (const auto &[name, value] : headers) {
        QByteArray v = value;
        if (!body.isEmpty() && name.compare("Content-Type", Qt::CaseInsensitive) == 0
            && !v.contains("charset="))
            v += "; charset=utf-8";
        request.setRawHeader(name, v);
    }
    const LaterPtr<QNetworkReply> reply(
        manager->sendCustomRequest(request, method, body.isEmpty() ? QByteArray() : body));
    co_return co_await HttpReplies::collect(reply.get(), url, limits);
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
