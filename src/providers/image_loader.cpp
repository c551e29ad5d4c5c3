#include "image_loader.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkReply>
#include <QUrl>

#include <cerrno>
#include <exception>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// Megabytes one decode may allocate (Qt's readers refuse more): a 64 MP
// picture with alpha, well past what a tile or an order picture needs.
constexpr int allocationLimitMb = 256;

QImage decodeWith(QImageReader &reader, QSize box)
{
    reader.setAutoTransform(true);
    reader.setAllocationLimit(allocationLimitMb);
    const QSize size = reader.size();
    // Decided from the header, before a byte of the picture is decoded.
    if (!size.isValid() || qint64(size.width()) * size.height() > ImageLoader::maxPixels)
        return {};
    // The box applies to the picture as shown, after the stored orientation.
    QSize target = box;
    if (reader.transformation() & QImageIOHandler::TransformationRotate90)
        target.transpose();
    if (!target.isEmpty() && size.width() > target.width() && size.height() > target.height())
        reader.setScaledSize(size.scaled(target, Qt::KeepAspectRatioByExpanding));
    const QImage image = reader.read();
    if (image.isNull())
        return {};
    // The formats the raster painter draws without converting.
    return image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                         : QImage::Format_RGB32);
}

// Once per worker thread: on Linux a thread's nice value is its own, and ten
// steps down leaves the UI thread most of a contended core.
void yieldToTheUiThread()
{
#ifdef Q_OS_LINUX
    static thread_local bool lowered = false;
    if (!lowered) {
        lowered = true;
        errno = 0;
        const int current = getpriority(PRIO_PROCESS, 0);
        if (errno == 0 && current < 10)
            setpriority(PRIO_PROCESS, 0, 10);
    }
#endif
}

} // namespace

size_t qHash(const ImageRequest &request, size_t seed)
{
    return qHashMulti(seed, request.source, request.version, request.box.width(), request.box.height(), request.remote);
}

ImageLoader::ImageLoader(QObject *parent)
    : ImageLoader(Options(), parent)
{
}

ImageLoader::ImageLoader(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_cache(m_options.cacheBytes)
    , m_previews(m_options.cacheBytes / 4)
{
    if (!m_options.fileDecoder)
        m_options.fileDecoder = &ImageLoader::decodeFile;
    m_pool.setObjectName(u"image-loader"_s);
    m_pool.setMaxThreadCount(m_options.workers > 0 ? m_options.workers : QThread::idealThreadCount());
    // The UI thread comes first: a scroll or a tap is not held up by
    // pictures being decoded, and decoding still goes on when other programs
    // keep the cores busy. (Linux ignores thread priorities of ordinary
    // threads; the workers lower their own nice value there.)
    m_pool.setThreadPriority(QThread::LowPriority);
}

ImageLoader::~ImageLoader()
{
    // Workers post their results back to this object; once none runs, the
    // posts still pending go with it.
    m_pool.clear();
    m_pool.waitForDone();
}

void ImageLoader::setWanted(const QList<ImageRequest> &wanted)
{
    m_queue.clear();
    m_previewQueue.clear();
    QSet<ImageRequest> queued;
    QList<ImageRequest> refused;
    for (const ImageRequest &request : wanted) {
        if (m_cache.contains(request) || m_failed.contains(request) || m_running.contains(request)
            || queued.contains(request))
            continue;
        if (request.remote && !isFetchable(request.source)) {
            m_failed.insert(request);
            refused.append(request);
            continue;
        }
        queued.insert(request);
        m_queue.append(request);
        if (!request.remote && m_options.previewDecoder && !m_previewsTried.contains(previewKey(request)))
            m_previewQueue.append(request);
    }
    pump();
    for (const ImageRequest &request : std::as_const(refused))
        Q_EMIT imageReady(request);
}

ImageLoader::State ImageLoader::state(const ImageRequest &request) const
{
    if (m_cache.contains(request))
        return State::Ready;
    if (m_failed.contains(request))
        return State::Failed;
    if (m_running.contains(request) || m_queue.contains(request))
        return State::Loading;
    return State::Absent;
}

QImage ImageLoader::image(const ImageRequest &request) const
{
    if (const QImage *image = m_cache.object(request))
        return *image;
    if (request.remote)
        return {};
    const QImage *firstLook = m_previews.object(previewKey(request));
    return firstLook ? *firstLook : QImage();
}

bool ImageLoader::isFetchable(const QString &address)
{
    const QUrl parsed(address, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && !parsed.host().isEmpty() && (scheme == u"http" || scheme == u"https");
}

QImage ImageLoader::decodeBytes(const QByteArray &bytes, QSize box)
{
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    return decodeWith(reader, box);
}

QImage ImageLoader::decodeFile(const QString &path, QSize box)
{
    QImageReader reader(path);
    return decodeWith(reader, box);
}

void ImageLoader::pump()
{
    // First looks take a millisecond each and fill a screen at once, so they
    // all go before the first full decode.
    while (!m_previewQueue.isEmpty() && m_decoding < m_pool.maxThreadCount())
        preview(m_previewQueue.takeFirst());
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        const bool remote = it->remote;
        if (remote ? m_fetching >= m_options.maxFetches : m_decoding >= m_pool.maxThreadCount()) {
            ++it;
            continue;
        }
        const ImageRequest request = *it;
        it = m_queue.erase(it);
        m_running.insert(request);
        if (remote)
            fetch(request);
        else
            decode(request, {});
    }
}

void ImageLoader::fetch(const ImageRequest &request)
{
    ++m_fetching;
    QNetworkRequest networkRequest{QUrl(request.source)};
    HttpReplies::prepare(networkRequest, m_options.http);
    QNetworkReply *reply = m_network.get(networkRequest);
    HttpReplies::limitSize(reply, m_options.http.maxAnswerBytes);
    connect(reply, &QNetworkReply::finished, this, [this, reply, request] {
        reply->deleteLater();
        --m_fetching;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() != QNetworkReply::NoError || status != 200 || HttpReplies::answerWasTooLarge(reply))
            finished(request, QImage());
        else
            decode(request, reply->readAll());
    });
}

template<typename Work, typename Done>
void ImageLoader::onWorker(Work work, Done done)
{
    ++m_decoding;
    m_pool.start([this, work = std::move(work), done = std::move(done)]() mutable {
        yieldToTheUiThread();
        QImage image;
        try {
            image = work();
        } catch (const std::exception &) {
            // A decoder's library that reports broken input by throwing: the
            // picture fails, the worker goes on.
        }
        QMetaObject::invokeMethod(
            this,
            [this, done = std::move(done), image = std::move(image)]() mutable {
                --m_decoding;
                done(image);
            },
            Qt::QueuedConnection);
    });
}

void ImageLoader::decode(const ImageRequest &request, QByteArray fetched)
{
    onWorker(
        [request, fetched = std::move(fetched), decoder = m_options.fileDecoder] {
            return request.remote ? decodeBytes(fetched, request.box) : decoder(request.source, request.box);
        },
        [this, request](const QImage &image) { finished(request, image); });
}

void ImageLoader::preview(const ImageRequest &request)
{
    const ImageRequest key = previewKey(request);
    m_previewsTried.insert(key);
    // Stretched to the box on the worker: a first look of 160 pixels drawn
    // over a large tile would otherwise be scaled in every paint.
    onWorker(
        [path = request.source, box = request.box, decoder = m_options.previewDecoder] {
            const QImage look = decoder(path);
            if (look.isNull() || box.isEmpty())
                return look;
            return look.scaled(look.size().scaled(box, Qt::KeepAspectRatioByExpanding), Qt::IgnoreAspectRatio,
                               Qt::SmoothTransformation);
        },
        [this, request, key](const QImage &image) {
            if (!image.isNull() && !m_cache.contains(request)) {
                m_previews.insert(key, new QImage(image), qMax<qsizetype>(1, image.sizeInBytes()));
                Q_EMIT imageReady(request);
            }
            pump();
        });
}

void ImageLoader::finished(const ImageRequest &request, const QImage &image)
{
    m_running.remove(request);
    if (image.isNull()) {
        m_failed.insert(request);
    } else {
        m_cache.insert(request, new QImage(image), qMax<qsizetype>(1, image.sizeInBytes()));
        if (!request.remote)
            m_previews.remove(previewKey(request)); // served its purpose
    }
    Q_EMIT imageReady(request);
    pump();
}
