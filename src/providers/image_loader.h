#pragma once

#include "services/http_client.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSet>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <functional>

// One picture as a view draws it: where it comes from and the box it is drawn
// in. A file's version is its modification time, so a photo edited on disk is
// decoded anew instead of served stale from the cache.
struct ImageRequest
{
    QString source;     // an absolute file path, or a web address
    qint64 version = 0; // a file's modification time in ms; 0 for an address
    QSize box;          // the picture is decoded to cover this box, no larger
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
// turn into pixmaps. Workers never touch the loader.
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

    // No file larger than this (width times height) is decoded: far beyond any
    // camera, and what a forged header claims to make a decoder allocate
    // gigabytes.
    static constexpr qint64 maxPixels = 150'000'000;

    explicit ImageLoader(QObject *parent = nullptr);
    explicit ImageLoader(Options options, QObject *parent = nullptr);
    ~ImageLoader() override;

    // What the view needs now, most urgent first. Work queued for anything
    // else is dropped; work already under way finishes and is cached.
    void setWanted(const QList<ImageRequest> &wanted);

    State state(const ImageRequest &request) const;
    // The decoded picture when it is ready, else the file's first look when
    // that is, else null. The first look stays when decoding failed.
    QImage image(const ImageRequest &request) const;

    // Only http and https addresses with a host are ever fetched.
    static bool isFetchable(const QString &address);
    // Qt's readers, with the header checked before anything is decoded.
    static QImage decodeBytes(const QByteArray &bytes, QSize box);
    static QImage decodeFile(const QString &path, QSize box);

Q_SIGNALS:
    // The request's picture, or its first look, is ready, or it has failed.
    void imageReady(const ImageRequest &request);

private:
    void pump();
    void fetch(const ImageRequest &request);
    void decode(const ImageRequest &request, QByteArray fetched);
    void preview(const ImageRequest &request);
    void finished(const ImageRequest &request, const QImage &image);
    // Runs on a worker; the result comes back on the loader's thread.
    template<typename Work, typename Done>
    void onWorker(Work work, Done done);
    static ImageRequest previewKey(const ImageRequest &request) { return {request.source, request.version, {}, false}; }

    Options m_options;
    QThreadPool m_pool;
    QNetworkAccessManager m_network;
    QCache<ImageRequest, QImage> m_cache; // cost in bytes
    QSet<ImageRequest> m_failed;
    QList<ImageRequest> m_queue;
    QList<ImageRequest> m_previewQueue; // first looks go before any decoding
    QCache<ImageRequest, QImage> m_previews; // by previewKey, cost in bytes
    QSet<ImageRequest> m_previewsTried;      // by previewKey
    QSet<ImageRequest> m_running;
    int m_fetching = 0;
    int m_decoding = 0;
};
