#include "image_loader.h"

#include "common/thread_priority.h"

#include "imaging/enlarge.h"
#include "imaging/thumbnail_decoder.h"

#include <QNetworkReply>
#include <QUrl>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <exception>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// A picture not decoded yet is reckoned as filling its box (it is cut to
// it; only one smaller than the box is smaller).
qint64 expectedBytes(const ImageRequest &request)
{
    return qint64(request.box.width()) * request.box.height() * 4;
}

} // namespace

size_t qHash(const ImageRequest &request, size_t seed)
{
    return qHashMulti(seed, request.source, request.version, request.box.width(), request.box.height(), request.remote);
}

ImageLoader::ImageLoader(QObject *parent) : ImageLoader(Options(), parent)
{
}

ImageLoader::ImageLoader(Options options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_cache(m_options.cacheBytes)
    , m_previews(m_options.cacheBytes / 2)
{
    if (!m_options.fileDecoder)
        m_options.fileDecoder = &ThumbnailDecoder::decode;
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
    {
        QMutexLocker lock(&m_mutex);
        m_jobs.clear();
    }
    m_pool.waitForDone();
}

void ImageLoader::setWanted(const QList<ImageRequest> &wanted, qsizetype inView)
{
    if (inView < 0 || inView > wanted.size())
        inView = wanted.size();
    m_inView = wanted.first(inView);
    QList<Job> firstLooks[2];
    QList<Job> pictures[2];
    QList<ImageRequest> fetches;
    QList<ImageRequest> refused;
    QSet<ImageRequest> queued;
    QSet<ImageRequest> looksQueued;

    // Beyond the screen, pictures are asked for only while all asked for so
    // far fit the cache together: one decoded ahead must never push out one
    // in view, which the view would then ask for again, and again.
    const auto bytesOf = [this](const ImageRequest &request) {
        const QImage *kept = m_cache.object(request);
        return kept ? kept->sizeInBytes() : expectedBytes(request);
    };
    qint64 planned = 0;
    for (qsizetype i = 0; i < inView; ++i)
        planned += bytesOf(wanted[i]);
    qsizetype fits = inView;
    while (fits < wanted.size() && planned + bytesOf(wanted[fits]) <= m_cache.maxCost())
        planned += bytesOf(wanted[fits++]);
    // The most urgent become the most recently used, so the cache lets go of
    // what nobody wants first.
    for (qsizetype i = fits - 1; i >= 0; --i)
        m_cache.object(wanted[i]);

    QMutexLocker lock(&m_mutex);
    for (qsizetype i = 0; i < fits; ++i) {
        const ImageRequest &request = wanted[i];
        if (m_cache.contains(request) || m_failed.contains(request) || m_running.contains(request)
            || queued.contains(request))
            continue;
        if (request.remote && !isFetchable(request.source)) {
            m_failed.insert(request);
            refused.append(request);
            continue;
        }
        queued.insert(request);
        if (request.remote) {
            fetches.append(request);
            continue;
        }
        const int group = i < inView ? 0 : 1;
        pictures[group].append({request, false, {}});
        const ImageRequest key = previewKey(request);
        if (m_options.previewDecoder && !m_previewsTried.contains(key) && !m_firstLooksRunning.contains(key)
            && !looksQueued.contains(key)) {
            looksQueued.insert(key);
            firstLooks[group].append({request, true, {}});
        }
    }
    // Bytes already fetched keep their place at the front: their request
    // counts as under way and is not asked for again. First looks take a
    // millisecond each and fill a screen at once, so the screen's go before
    // its first full decode; the screens around it wait for the one in view.
    QList<Job> fetched;
    std::copy_if(m_jobs.cbegin(), m_jobs.cend(), std::back_inserter(fetched),
                 [](const Job &job) { return job.request.remote; });
    m_jobs = fetched + firstLooks[0] + pictures[0] + firstLooks[1] + pictures[1];
    startWorkersLocked();
    lock.unlock();

    m_fetchQueue = fetches;
    fetchNext();
    for (const ImageRequest &request : std::as_const(refused))
        Q_EMIT imageReady(request);
}

ImageLoader::State ImageLoader::state(const ImageRequest &request) const
{
    if (m_cache.contains(request))
        return State::Ready;
    if (m_failed.contains(request))
        return State::Failed;
    if (m_fetchQueue.contains(request))
        return State::Loading;
    QMutexLocker lock(&m_mutex);
    const bool queued = std::any_of(m_jobs.cbegin(), m_jobs.cend(),
                                    [&](const Job &job) { return !job.firstLook && job.request == request; });
    return queued || m_running.contains(request) ? State::Loading : State::Absent;
}

QImage ImageLoader::image(const ImageRequest &request) const
{
    if (const QImage *image = m_cache.object(request))
        return *image;
    // A file whose picture does not decode is not shown by its first look:
    // the camera's thumbnail may be intact while the photo itself cannot be
    // delivered.
    if (request.remote || m_failed.contains(request))
        return {};
    const QImage *firstLook = m_previews.object(previewKey(request));
    return firstLook ? *firstLook : QImage();
}

bool ImageLoader::hasPendingInView() const
{
    return std::any_of(m_inView.cbegin(), m_inView.cend(), [this](const ImageRequest &request) {
        return !m_cache.contains(request) && !m_failed.contains(request);
    });
}

bool ImageLoader::isFetchable(const QString &address)
{
    const QUrl parsed(address, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    return parsed.isValid() && !parsed.host().isEmpty() && (scheme == u"http" || scheme == u"https");
}

void ImageLoader::fetchNext()
{
    while (!m_fetchQueue.isEmpty() && m_fetching < m_options.maxFetches) {
        const ImageRequest request = m_fetchQueue.takeFirst();
        {
            QMutexLocker lock(&m_mutex);
            m_running.insert(request);
        }
        fetch(request);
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
        if (reply->error() != QNetworkReply::NoError || status != 200 || HttpReplies::answerWasTooLarge(reply)) {
            finished(request, QImage());
        } else {
            // Fetched for a view that asked for it: decoded before anything
            // still waiting.
            QMutexLocker lock(&m_mutex);
            m_jobs.prepend({request, false, reply->readAll()});
            startWorkersLocked();
        }
        fetchNext();
    });
}

void ImageLoader::startWorkersLocked()
{
    while (m_workers < m_pool.maxThreadCount() && m_workers < m_jobs.size()) {
        ++m_workers;
        m_pool.start([this] { work(); });
    }
}

void ImageLoader::work()
{
    ::yieldToTheUiThread();
    for (;;) {
        Job job;
        {
            QMutexLocker lock(&m_mutex);
            if (m_jobs.isEmpty()) {
                --m_workers;
                return;
            }
            job = m_jobs.takeFirst();
            if (job.firstLook)
                m_firstLooksRunning.insert(previewKey(job.request));
            else
                m_running.insert(job.request);
        }
        QImage image;
        try {
            image = run(job);
        } catch (const std::exception &) {
            // A decoder's library that reports broken input by throwing: the
            // picture fails, the worker goes on.
        }
        QMetaObject::invokeMethod(
                this,
                [this, request = job.request, firstLook = job.firstLook, image = std::move(image)] {
                    if (firstLook)
                        firstLookFinished(request, image);
                    else
                        finished(request, image);
                },
                Qt::QueuedConnection);
    }
}

QImage ImageLoader::run(const Job &job) const
{
    const ImageRequest &request = job.request;
    if (!job.firstLook)
        return request.remote ? ThumbnailDecoder::decodeBytes(job.fetched, request.box)
                              : m_options.fileDecoder(request.source, request.box);
    // Stretched to the box on the worker: a first look of 160 pixels drawn
    // over a large tile would otherwise be scaled in every paint. Cut to the
    // box as the picture will be: only its centre is stretched.
    const QImage look = m_options.previewDecoder(request.source);
    if (look.isNull() || request.box.isEmpty())
        return look;
    const QSizeF covered = QSizeF(look.size()).scaled(QSizeF(request.box), Qt::KeepAspectRatioByExpanding);
    const QSize part(std::clamp(qRound(request.box.width() * look.width() / covered.width()), 1, look.width()),
                     std::clamp(qRound(request.box.height() * look.height() / covered.height()), 1, look.height()));
    const QRect centre(QPoint((look.width() - part.width()) / 2, (look.height() - part.height()) / 2), part);
    return enlarged(centre.size() == look.size() ? look : look.copy(centre), request.box);
}

void ImageLoader::firstLookFinished(const ImageRequest &request, const QImage &image)
{
    const ImageRequest key = previewKey(request);
    {
        QMutexLocker lock(&m_mutex);
        m_firstLooksRunning.remove(key);
    }
    m_previewsTried.insert(key);
    if (!image.isNull() && !m_cache.contains(request) && !m_failed.contains(request)) {
        m_previews.insert(key, new QImage(image), qMax<qsizetype>(1, image.sizeInBytes()));
        Q_EMIT imageReady(request);
    }
}

void ImageLoader::finished(const ImageRequest &request, const QImage &image)
{
    {
        QMutexLocker lock(&m_mutex);
        m_running.remove(request);
    }
    if (image.isNull()) {
        m_failed.insert(request);
        if (!request.remote)
            m_previews.remove(previewKey(request));
    } else {
        m_cache.insert(request, new QImage(image), qMax<qsizetype>(1, image.sizeInBytes()));
        if (!request.remote)
            m_previews.remove(previewKey(request)); // served its purpose
    }
    Q_EMIT imageReady(request);
}
