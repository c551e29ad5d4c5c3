#pragma once

#include "services/http_client.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <functional>

// One picture as a view draws it: where it comes from and the box it is drawn
// in. A file's version stands for its modification time and size, so a photo
// edited on disk is decoded anew instead of served stale from the cache.
struct ImageRequest
{
    QString source;      // an absolute file path, or a web address
    qint64 version = 0;  // a file's time and size (GalleryProvider::versionOf); 0 for an address
    QSize box;           // the picture covers this box, cut to it: no larger
    bool remote = false; // a web address: never read as a file, whatever it holds

    static ImageRequest file(const QString &path, qint64 modified, QSize box) { return {path, modified, box, false}; }
    static ImageRequest web(const QString &address, QSize box) { return {address, 0, box, true}; }

    friend bool operator==(const ImageRequest &, const ImageRequest &) = default;
};

size_t qHash(const ImageRequest &request, size_t seed = 0);

// Pictures for views, order pictures and tiles alike. The view says what it
// needs, most urgent first, and the loader works through that: addresses are
// fetched (no redirect followed, an idle limit, a cap on size), files and
// fetched bytes are decoded on worker threads of the loader's own at the size
// they are drawn, and the results are kept in a cache bounded in bytes. Work
// for pictures the view no longer needs is dropped before it starts.
//
// Lives on the UI thread; hands out QImages, which the UI thread may draw or
// turn into pixmaps. A worker that finishes takes the next piece of work
// itself, so the workers never wait for a busy UI thread; they share only
// the list of work to do with it, and send their results back to it.
class ImageLoader : public QObject
{
    Q_OBJECT
public:
    enum class State { Absent, Loading, Ready, Failed };

    // Decodes a picture to cover the box; a null image is a failure. Runs on
    // a worker thread.
    using FileDecoder = std::function<QImage(const QString &path, QSize box)>;
    // A quick first look at a file (a camera's embedded preview), shown until
    // the decoded picture is ready; null when there is none. Runs on a worker.
    using PreviewDecoder = std::function<QImage(const QString &path)>;

    struct Options
    {
        qint64 cacheBytes = 96 * 1024 * 1024;
        int workers = 0; // 0: one per core
        int maxFetches = 4;
        HttpLimits http;
        FileDecoder fileDecoder;
        PreviewDecoder previewDecoder; // none: no first look
    };

    explicit ImageLoader(QObject *parent = nullptr);
    explicit ImageLoader(Options options, QObject *parent = nullptr);
    ~ImageLoader() override;

    // What the view needs now, most urgent first. Work queued for anything
    // else is dropped; work already under way finishes and is cached. The
    // first `inView` requests are on screen (all when negative): their first
    // looks and then their pictures come before the first look of any other.
    // The rest are taken in order only as far as they fit the cache beside
    // those before them, so a picture wanted ahead never evicts one in view.
    void setWanted(const QList<ImageRequest> &wanted, qsizetype inView = -1);

    State state(const ImageRequest &request) const;
    // The decoded picture when it is ready, else the file's first look while
    // it is decoded, else null. A failed picture has none.
    QImage image(const ImageRequest &request) const;

    // A picture on screen (of the last setWanted) is neither ready nor
    // failed yet: background work that reads the disk waits for it.
    bool hasPendingInView() const;

    // Only http and https addresses with a host are ever fetched.
    static bool isFetchable(const QString &address);

Q_SIGNALS:
    // The request's picture, or its first look, is ready, or it has failed.
    void imageReady(const ImageRequest &request);

private:
    // One piece of work for a worker: a file's first look, or its picture
    // (from the file, or from bytes already fetched).
    struct Job
    {
        ImageRequest request;
        bool firstLook = false;
        QByteArray fetched;
    };

    void fetchNext();
    void fetch(const ImageRequest &request);
    // Puts work on the list and starts workers for it; called with m_mutex held.
    void startWorkersLocked();
    // A worker's loop: takes work until none is left.
    void work();
    QImage run(const Job &job) const;
    void finished(const ImageRequest &request, const QImage &image);
    void firstLookFinished(const ImageRequest &request, const QImage &image);
    static ImageRequest previewKey(const ImageRequest &request) { return {request.source, request.version, {}, false}; }

    Options m_options;
    QThreadPool m_pool;
    QNetworkAccessManager m_network;
    // Only the loader's thread touches these.
    QCache<ImageRequest, QImage> m_cache; // cost in bytes
    QSet<ImageRequest> m_failed;
    QCache<ImageRequest, QImage> m_previews; // by previewKey, cost in bytes
    QSet<ImageRequest> m_previewsTried;      // by previewKey
    QList<ImageRequest> m_fetchQueue;
    QList<ImageRequest> m_inView; // the screen's requests of the last setWanted
    int m_fetching = 0;
    // Shared with the workers, under m_mutex.
    mutable QMutex m_mutex;
    QList<Job> m_jobs;            // fetched bytes, first looks on screen, pictures on screen, then the rest alike
    QSet<ImageRequest> m_running; // being fetched, fetched and waiting, decoded, or its result on its way back
    QSet<ImageRequest> m_firstLooksRunning; // by previewKey
    int m_workers = 0;                      // loops running on the pool
};
