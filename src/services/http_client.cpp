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

namespace {

const char *const maxBytesProperty = "answerMaxBytes";
const char *const tooLargeProperty = "answerTooLarge";

// Ends the reply as too large; its finished() comes from inside this call.
void cut(QNetworkReply *reply)
{
    if (reply->property(tooLargeProperty).toBool())
        return;
    reply->setProperty(tooLargeProperty, true);
    reply->abort();
}

// Qt's network thread decodes a chunked answer in one pass for as long as the
// socket holds bytes, and this thread hears of none of them until the pass
// ends: from a sender faster than that decoding, the whole answer, however
// large, is in memory before any check here runs. A read buffer ends each
// pass once it is full, and holds the rest back in the kernel.
void bufferAtMost(QNetworkReply *reply, qint64 bytes)
{
    reply->setReadBufferSize(bytes);
    // The size reaches the network thread only from a reply that has started:
    // one without a body starts at once, one with a body on the next turn of
    // the event loop, before its body can go out (this thread hands it over).
    QMetaObject::invokeMethod(
            reply, [reply, bytes] { reply->setReadBufferSize(bytes); }, Qt::QueuedConnection);
}

// What Qt itself reports of an answer's size: a declared length, judged as
// soon as the headers are in, and the progress reported every so often.
void judgeReportedSize(QNetworkReply *reply, qint64 maxBytes)
{
    reply->setProperty(maxBytesProperty, maxBytes);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBytes] {
        if (reply->header(QNetworkRequest::ContentLengthHeader).toLongLong() > maxBytes)
            cut(reply);
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes](qint64 received, qint64 total) {
        if (received > maxBytes || total > maxBytes)
            cut(reply);
    });
}

} // namespace

void HttpReplies::limitSize(QNetworkReply *reply, qint64 maxBytes)
{
    judgeReportedSize(reply, maxBytes);
    // The answer stays in the reply until it is complete, so its buffer ends
    // past the cap: a full buffer is over it. By the most Qt hands over in one
    // piece, as the buffer may stop filling short of its size by that much.
    constexpr qint64 largestPiece = 128 * 1024;
    bufferAtMost(reply, maxBytes + 1 + largestPiece);
    // readyRead comes whenever this thread has taken in what the network
    // thread passed on, at the latest once the buffer is full: an answer
    // without a length (or chunked) is cut as soon as what is buffered passes
    // the cap, not read to its end.
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, maxBytes] {
        if (reply->bytesAvailable() > maxBytes)
            cut(reply);
    });
}

bool HttpReplies::answerWasTooLarge(const QNetworkReply *reply)
{
    // A small answer may arrive whole before any progress is reported.
    return reply->property(tooLargeProperty).toBool()
            || reply->bytesAvailable() > reply->property(maxBytesProperty).toLongLong();
}

QCoro::Task<Result<HttpAnswer>> HttpReplies::collect(QNetworkReply *reply, QUrl url, HttpLimits limits, bool readBody)
{
    using R = Result<HttpAnswer>;
    judgeReportedSize(reply, limits.maxAnswerBytes);
    // The answer is taken out of the reply as it arrives and counted here, so
    // Qt's two threads hold little more than this between them, and an
    // answer read to be dropped costs no memory.
    constexpr qint64 readAhead = 1024 * 1024;
    bufferAtMost(reply, readAhead);
    QByteArray body;
    qint64 received = 0;
    const auto take = [reply, &body, &received, maxBytes = limits.maxAnswerBytes, readBody] {
        const qint64 available = reply->bytesAvailable();
        if (available <= 0 || reply->property(tooLargeProperty).toBool())
            return;
        received += available;
        if (received > maxBytes) {
            // Last: this coroutine resumes inside the cut and may be gone
            // once it returns.
            cut(reply);
            return;
        }
        if (readBody)
            body += reply->read(available);
        else
            reply->skip(available);
    };
    {
        // The reading ends with this block, before anything it refers to.
        QObject reading;
        QObject::connect(reply, &QNetworkReply::readyRead, &reading, take);
        if (!reply->isFinished())
            co_await reply;
    }
    take();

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
                         std::move(body)};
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
        if (!body.isEmpty() && name.compare("Content-Type", Qt::CaseInsensitive) == 0 && !v.contains("charset="))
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
