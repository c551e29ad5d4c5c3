/*
 * Fetches order-card pictures by URL, decodes them on a worker thread and keeps them in a cache
 * bounded in bytes. request() answers from the cache or the failed set first, rejects URLs that
 * are not HTTP(S), and starts at most one download per URL while it sits in m_loading. fetched()
 * hands the reply's bytes to decodeScaled through QtConcurrent. decoded() moves the URL out of
 * m_loading into the cache or m_failed and emits pictureChanged, after which picture() returns the
 * image. Nothing here removes a URL from m_failed, so it stays Failed for this object's life.
 */
#include "order_picture_loader.h"

#include <QBuffer>
#include <QFutureWatcher>
#include <QImageReader>
#include <QNetworkReply>
#include <QtConcurrent>

namespace {

// Reads only the header size first, so a big picture is decoded straight to the smaller size:
// 1920x1080 with longestSide 480 becomes 480x270. A picture within the limit, or one whose header
// gives no size, is read whole; a failed read gives a null QImage.
QImage decodeScaled(const QByteArray &bytes, int longestSide)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && qMax(size.width(), size.height()) > longestSide)
        reader.setScaledSize(size.scaled(longestSide, longestSide, Qt::KeepAspectRatio));
    return reader.read();
}

} // namespace

OrderPictureLoader::OrderPictureLoader(QObject *parent)
    : QObject(parent)
    , m_pictures(32 * 1024 * 1024)
{
    // A transfer idle for 30 s is aborted and ends as an error, which marks the URL failed.
    m_network.setTransferTimeout(30'000);
}

bool OrderPictureLoader::isFetchable(const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && !parsed.host().isEmpty() && (scheme == u"http" || scheme == u"https");
}

OrderPictureLoader::State OrderPictureLoader::request(const QString &url)
{
    // Cache first, so a picture already held never touches the network; one the cache has evicted
    // is fetched again.
    if (m_pictures.contains(url))
        return State::Ready;
    if (m_failed.contains(url))
        return State::Failed;
    // Remembered as failed, so later requests for it stop at the check above.
    if (!isFetchable(url)) {
        m_failed.insert(url);
        return State::Failed;
    }
    // Repeated requests while a download runs share that one reply.
    if (!m_loading.contains(url)) {
        m_loading.insert(url);
        QNetworkRequest request{QUrl(url)};
        // Redirects are followed, except from HTTPS to HTTP.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkReply *reply = m_network.get(request);
        // The URL is captured by value, because the reply finishes long after this call returns.
        connect(reply, &QNetworkReply::finished, this, [this, reply, url] { fetched(reply, url); });
    }
    return State::Loading;
}

QImage OrderPictureLoader::picture(const QString &url) const
{
    // The cache owns the pointer and may evict it on the next insert, so a copy is returned; a
    // missing entry gives a null QImage.
    const QImage *image = m_pictures.object(url);
    return image ? *image : QImage();
}

void OrderPictureLoader::fetched(QNetworkReply *reply, const QString &url)
{
    // Deferred deletion keeps the reply readable for readAll() below.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        decoded(url, QImage());
        return;
    }
    auto *watcher = new QFutureWatcher<QImage>(this);
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, url] {
        watcher->deleteLater();
        decoded(url, watcher->result());
    });
    // The bytes are read here on the UI thread, and the task gets its own QByteArray.
    watcher->setFuture(QtConcurrent::run(decodeScaled, reply->readAll(), int(decodeSize)));
}

void OrderPictureLoader::decoded(const QString &url, const QImage &image)
{
    // Removed before the result is recorded, so a request made from a pictureChanged handler sees
    // Ready or Failed, not Loading.
    m_loading.remove(url);
    // A null image covers both a network error and bytes that would not decode.
    if (image.isNull())
        m_failed.insert(url);
    else
        m_pictures.insert(url, new QImage(image), qMax<qsizetype>(1, image.sizeInBytes()));
    Q_EMIT pictureChanged(url);
}
