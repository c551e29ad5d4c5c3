#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

class QTcpSocket;
class DemoBucket;
class DemoPictures;
class DemoSigner;
class DemoStore;
struct HttpRequest;
class LoopbackHttpServer;
struct DemoAnswer;

// Applies to the next `times` requests of one route, then is dropped. A
// status or a body replaces the whole answer and the route does nothing
// (nothing is stored, no state changes); content type, delay, slot count and
// stored status adjust the normal answer.
struct DemoOverride
{
    std::optional<int> status = std::nullopt;      // answer with this status (200 when only a body is given)
    std::optional<QByteArray> body = std::nullopt; // answer with these raw bytes (empty when only a status is given)
    std::optional<QByteArray> contentType = std::nullopt; // default application/json
    int delayMs = 0;                                      // answer this late
    std::optional<int> slotCount = std::nullopt;          // "slots" only: hand out this many slots instead
    std::optional<QByteArray> location = std::nullopt;    // send a Location header (with a 3xx status: a redirect)
    // "bucket" only: wait for the next upload whose key ends with this (for
    // example "/demo.jpg"), letting others through untouched.
    std::optional<QString> keySuffix = std::nullopt;
    int times = 1; // how many requests it applies to; -1: every one until cleared
    // "bucket" only: store the upload as usual, then answer with this status
    // instead of 200 (a bucket that answers 201 Created, say).
    std::optional<int> storedStatus = std::nullopt;
};

// One photo the backend registered: under which order, from which objects,
// with which id.
struct RegisteredPhoto
{
    QString orderId;
    QString originalKey;
    QString demoKey;
    qint64 photoId = 0;
};

struct RecordedRequest
{
    QByteArray method;
    QString path;        // decoded
    QByteArray rawQuery; // as sent, still percent-encoded
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body; // empty for a bucket upload over 4 MB
    QString route;   // empty for paths and methods that no route serves
};

// Stand-in for the backend and its object bucket on loopback. Route names:
// "profile", "events", "orders", "reason", "otp", "slots", "bucket",
// "register", "photo-sets", "pictures". Lives on one thread; the test
// controls (setNextResponse, requests, clearRequests) may be called from any.
// Out-of-process users have the same controls over HTTP, not recorded:
// POST /_control/next/<route> with {"status", "body" (text) or "bodyBase64",
// "contentType", "delayMs", "slotCount", "location", "keySuffix", "times",
// "storedStatus"}, POST /_control/clear, and GET /_control/code.
class DemoBackend : public QObject
{
    Q_OBJECT

public:
    explicit DemoBackend(QString dataDir, QObject *parent = nullptr);
    ~DemoBackend() override;

    quint16 listen(quint16 port = 0); // loopback only; returns the port, 0 on failure
    quint16 port() const;
    QString baseUrl() const; // "http://127.0.0.1:<port>"
    QString signInCode() const;
    QString issueToken(); // as a successful sign-in would give
    void setNextResponse(const QString &route, const DemoOverride &o);
    void clearOverrides();                   // every route answers normally again
    QList<RecordedRequest> requests() const; // in order; control requests excluded
    void clearRequests();
    QString bucketDir() const;
    QList<RegisteredPhoto> registeredPhotos() const; // in registration order
    void setUploadUrlLifetime(int seconds);          // default 3600; negative makes expired URLs
    // Where handed-out upload URLs point: "<base>/<key>?expires=…&signature=…".
    // By default this server's own bucket (baseUrl() + "/bucket"); another
    // server given here must store what is put under <base>/<key> into
    // bucketDir(), since registration looks for the objects there. Empty
    // brings the default back.
    void setBucketBaseUrl(const QString &base);

Q_SIGNALS:
    // One per answered request, for the console log. Carries no query and no
    // headers, so no code, token or URL signature can reach a log line.
    void requestAnswered(const QByteArray &method, const QString &path, int status);

private:
    void onRequest(const HttpRequest &request, QTcpSocket *socket);
    DemoAnswer answerControl(const HttpRequest &request, const QString &path);
    DemoAnswer answerRoute(const QString &route, const HttpRequest &request, const QString &path,
                           std::optional<int> slotCount);

    DemoAnswer answerAuthorized(const HttpRequest &request, bool events) const;
    DemoAnswer answerOrders(const HttpRequest &request) const;
    DemoAnswer answerReason(const HttpRequest &request);
    DemoAnswer answerOtp(const HttpRequest &request);
    DemoAnswer answerSlots(const HttpRequest &request, std::optional<int> slotCount) const;
    DemoAnswer answerBucket(const HttpRequest &request, const QString &path) const;
    DemoAnswer answerRegister(const HttpRequest &request);
    DemoAnswer answerPhotoSets(const HttpRequest &request) const;
    DemoAnswer answerPicture(const QString &path);

    std::optional<DemoOverride> takeOverride(const QString &route, const QString &path);

    std::unique_ptr<DemoSigner> m_signer;
    std::unique_ptr<DemoBucket> m_bucket;
    std::unique_ptr<DemoStore> m_store;
    std::unique_ptr<DemoPictures> m_pictures;
    LoopbackHttpServer *m_server = nullptr;
    quint16 m_port = 0;
    QString m_signInCode;
    std::atomic<int> m_uploadUrlLifetime = 3600;
    mutable QMutex m_bucketBaseMutex; // guards m_bucketBaseUrl
    QString m_bucketBaseUrl;          // empty: this server's own bucket

    mutable QMutex m_controlMutex; // guards the three members below
    QHash<QString, DemoOverride> m_overrides;
    QList<RecordedRequest> m_requests;
    QList<RegisteredPhoto> m_registered;
};
