/*
 * Runs a loopback HTTP server that answers the app's API, function, bucket and picture paths from
 * demo data held in memory and on disk. Every request enters onRequest: /_control/ paths
 * reconfigure the backend, and every other request is mapped by routeOf to a route name, recorded,
 * then answered either by an override queued through /_control/next/ or by that route's answer
 * method. Overrides, recorded requests and registered photos share m_controlMutex, while the
 * bucket base URL has its own mutex. answerSlots hands out URLs signed by DemoSigner, which
 * answerBucket checks again before storing the bytes in DemoBucket.
 */
#include "demo_backend.h"

#include "demo_answer.h"
#include "demo_bucket.h"
#include "demo_pictures.h"
#include "demo_signer.h"
#include "demo_store.h"
#include "loopback_http_server.h"

#include <QDateTime>
#include <QDir>
#include <QMutexLocker>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrlQuery>
#include <QUuid>

using namespace Qt::StringLiterals;
using namespace demo_answer;

namespace {

// The routes a /_control/next/ override may target; they are the same strings routeOf returns.
const QStringList routeNames = {u"profile"_s, u"events"_s, u"orders"_s,   u"reason"_s,     u"otp"_s,
                                u"slots"_s,   u"bucket"_s, u"register"_s, u"photo-sets"_s, u"pictures"_s};
// The upper bound of the count answerSlots accepts.
constexpr int maxSlots = 2000;

QString queryValue(const HttpRequest &request, const QString &name)
{
    // An absent item gives an empty string, which the numeric parses below report as not ok.
    return QUrlQuery(request.url).queryItemValue(name, QUrl::FullyDecoded);
}

// An empty result covers both a wrong method on a known path and an unknown path; answerRoute
// tells them apart with isKnownPath. Example: PUT /functions/orders gives "reason", DELETE on it
// gives empty and later 405.
QString routeOf(const QByteArray &method, const QString &path)
{
    const bool get = method == "GET";
    if (path == u"/api/my-party")
        return get ? u"profile"_s : QString();
    if (path == u"/api/my-events")
        return get ? u"events"_s : QString();
    if (path == u"/functions/orders")
        return get ? u"orders"_s : method == "PUT" ? u"reason"_s : QString();
    if (path == u"/functions/otp")
        return get ? u"otp"_s : QString();
    if (path == u"/functions/photos")
        return get ? u"slots"_s : method == "POST" ? u"register"_s : QString();
    if (path == u"/functions/photo-sets")
        return get ? u"photo-sets"_s : QString();
    if (path.startsWith(u"/bucket/"))
        return u"bucket"_s; // answers 405 itself, like a bucket would
    if (path.startsWith(u"/pictures/"))
        return get ? u"pictures"_s : QString();
    return {};
}

// Bucket paths need no entry here because routeOf never returns empty for them.
bool isKnownPath(const QString &path)
{
    static const QStringList paths = {u"/api/my-party"_s,  u"/api/my-events"_s,    u"/functions/orders"_s,
                                      u"/functions/otp"_s, u"/functions/photos"_s, u"/functions/photo-sets"_s};
    return paths.contains(path) || path.startsWith(u"/pictures/");
}

} // namespace

DemoBackend::DemoBackend(QString dataDir, QObject *parent) : QObject(parent)
{
    // The directory exists before the signer and bucket are given paths inside it.
    QDir().mkpath(dataDir);
    m_signer = std::make_unique<DemoSigner>(dataDir);
    m_bucket = std::make_unique<DemoBucket>(dataDir + u"/bucket"_s);
    m_store = std::make_unique<DemoStore>();
    m_pictures = std::make_unique<DemoPictures>();
    // A six-digit code, zero-padded: bounded(1000000) can give 42, which becomes "000042".
    m_signInCode = u"%1"_s.arg(QRandomGenerator::system()->bounded(1000000), 6, 10, QLatin1Char('0'));
    // The server is parented to this object and calls back into onRequest for every request.
    m_server = new LoopbackHttpServer(
            [this](const HttpRequest &request, QTcpSocket *socket) { onRequest(request, socket); }, this);
}

DemoBackend::~DemoBackend() = default;

quint16 DemoBackend::listen(quint16 port)
{
    // Only the first successful call listens; later calls return the same port whatever port they
    // pass. If listen returns 0, the next call tries again.
    if (m_port == 0)
        m_port = m_server->listen(QHostAddress::LocalHost, port);
    return m_port;
}

quint16 DemoBackend::port() const
{
    return m_port;
}

QString DemoBackend::baseUrl() const
{
    // Before listen succeeds m_port is 0, so this URL points at port 0.
    return u"http://127.0.0.1:%1"_s.arg(m_port);
}

QString DemoBackend::signInCode() const
{
    return m_signInCode;
}

QString DemoBackend::issueToken()
{
    return m_signer->issueToken();
}

void DemoBackend::setNextResponse(const QString &route, const DemoOverride &o)
{
    QMutexLocker lock(&m_controlMutex);
    // Replaces any override already queued for the same route.
    m_overrides.insert(route, o);
}

void DemoBackend::clearOverrides()
{
    QMutexLocker lock(&m_controlMutex);
    m_overrides.clear();
}

QList<RecordedRequest> DemoBackend::requests() const
{
    QMutexLocker lock(&m_controlMutex);
    return m_requests;
}

void DemoBackend::clearRequests()
{
    QMutexLocker lock(&m_controlMutex);
    m_requests.clear();
}

QString DemoBackend::bucketDir() const
{
    return m_bucket->dir();
}

void DemoBackend::setUploadUrlLifetime(int seconds)
{
    m_uploadUrlLifetime = seconds;
}

void DemoBackend::setBucketBaseUrl(const QString &base)
{
    QMutexLocker lock(&m_bucketBaseMutex);
    // One trailing slash is dropped so answerSlots can append "/" and the key without doubling it.
    m_bucketBaseUrl = base.endsWith(u'/') ? base.chopped(1) : base;
}

QList<RegisteredPhoto> DemoBackend::registeredPhotos() const
{
    QMutexLocker lock(&m_controlMutex);
    return m_registered;
}

// A keySuffix override only applies to paths ending with that suffix and stays queued for the
// others. times -1 keeps it for every matching request; a count above 1 is decremented and a copy
// returned; a count of 1 removes it. Example: times 3 answers three requests, going 3 to 2, 2 to
// 1, then taken.
std::optional<DemoOverride> DemoBackend::takeOverride(const QString &route, const QString &path)
{
    QMutexLocker lock(&m_controlMutex);
    const auto it = m_overrides.find(route);
    if (it == m_overrides.end())
        return std::nullopt;
    if (it->keySuffix && !path.endsWith(*it->keySuffix))
        return std::nullopt;
    if (it->times < 0)
        return *it;
    if (it->times > 1) {
        --it->times;
        return *it;
    }
    return m_overrides.take(route);
}

void DemoBackend::onRequest(const HttpRequest &request, QTcpSocket *socket)
{
    const QString path = request.url.path(QUrl::FullyDecoded);
    const QByteArray &method = request.method;

    // Control requests are neither recorded nor overridden, and are answered without delay.
    if (path.startsWith(u"/_control/")) {
        const DemoAnswer answer = answerControl(request, path);
        m_server->answer(socket, answer.status, answer.contentType, answer.body, 0);
        return;
    }

    const QString route = routeOf(method, path);
    {
        // A camera photo's bytes are kept in the bucket, not twice in memory:
        // benchmarks send thousands of megabytes.
        constexpr qsizetype maxRecordedUpload = 4 * 1024 * 1024;
        // Example: a 10 MB bucket PUT is recorded with an empty body, while a 1 MB PUT or any
        // request to another route keeps its bytes.
        const bool keepBody = route != u"bucket" || request.body.size() <= maxRecordedUpload;
        QMutexLocker lock(&m_controlMutex);
        m_requests.append({method, path, request.url.query(QUrl::FullyEncoded).toLatin1(), request.headers,
                           keepBody ? request.body : QByteArray(), route});
    }

    // An unrouted request takes no override, so it always gets the 404 or 405 from answerRoute.
    const std::optional<DemoOverride> override = route.isEmpty() ? std::nullopt : takeOverride(route, path);
    DemoAnswer answer;
    // A status or body in the override replaces the route's answer entirely and the route never
    // runs; otherwise the route runs with the override's slotCount as its only input.
    if (override && (override->status || override->body))
        answer = {override->status.value_or(200), override->body.value_or(QByteArray())};
    else
        answer = answerRoute(route, request, path, override ? override->slotCount : std::nullopt);
    // storedStatus only replaces a 200, so a route that did its work, such as a bucket PUT that
    // stored its file, can still report another status.
    if (override && override->storedStatus && answer.status == 200)
        answer.status = *override->storedStatus;
    if (override && override->contentType)
        answer.contentType = *override->contentType;

    // The signal carries the final status, after every override has been applied.
    Q_EMIT requestAnswered(method, path, answer.status);
    // Delay and redirect location come only from an override.
    m_server->answer(socket, answer.status, answer.contentType, answer.body, override ? override->delayMs : 0,
                     override ? override->location.value_or(QByteArray()) : QByteArray());
}

DemoAnswer DemoBackend::answerControl(const HttpRequest &request, const QString &path)
{
    if (path == u"/_control/code" && request.method == "GET")
        return {200, m_signInCode.toLatin1(), "text/plain; charset=utf-8"};
    if (path == u"/_control/clear" && request.method == "POST") {
        clearOverrides();
        return json(200, Json{{"ok", true}});
    }

    static const QString nextPrefix = u"/_control/next/"_s;
    // A wrong method on a next path is answered 404 as well.
    if (!path.startsWith(nextPrefix) || request.method != "POST")
        return error(404, "Unknown control");
    const QString route = path.mid(nextPrefix.size());
    if (!routeNames.contains(route))
        return error(404, "Unknown route");

    const Json body = parse(request.body);
    if (!body.is_object())
        return error(400, "Expected a JSON object");
    DemoOverride o;
    // get<T>() throws on a member of the wrong kind; that is a bad request.
    try {
        if (body.contains("status"))
            o.status = body["status"].get<int>();
        if (body.contains("body"))
            o.body = QByteArray::fromStdString(body["body"].get<std::string>());
        // bodyBase64 is read after body, so when both are present it wins.
        if (body.contains("bodyBase64"))
            o.body = QByteArray::fromBase64(QByteArray::fromStdString(body["bodyBase64"].get<std::string>()));
        if (body.contains("contentType"))
            o.contentType = QByteArray::fromStdString(body["contentType"].get<std::string>());
        // value() with a default throws too when the member exists with a wrong kind, and the
        // catch below turns that into a 400.
        o.delayMs = body.value("delayMs", 0);
        if (body.contains("slotCount"))
            o.slotCount = body["slotCount"].get<int>();
        if (body.contains("location"))
            o.location = QByteArray::fromStdString(body["location"].get<std::string>());
        if (body.contains("keySuffix"))
            o.keySuffix = QString::fromStdString(body["keySuffix"].get<std::string>());
        o.times = body.value("times", 1);
        // Allowed values are -1, meaning every request, or any positive count; 0 and -2 are
        // refused.
        if (o.times == 0 || o.times < -1)
            return error(400, "times: a count of requests, or -1");
        if (body.contains("storedStatus"))
            o.storedStatus = body["storedStatus"].get<int>();
    } catch (const Json::exception &) {
        return error(400, "A member has the wrong type");
    }
    setNextResponse(route, o);
    return json(200, Json{{"ok", true}});
}

DemoAnswer DemoBackend::answerRoute(const QString &route, const HttpRequest &request, const QString &path,
                                    std::optional<int> slotCount)
{
    if (route == u"profile")
        return answerAuthorized(request, false);
    if (route == u"events")
        return answerAuthorized(request, true);
    if (route == u"orders")
        return answerOrders(request);
    if (route == u"reason")
        return answerReason(request);
    if (route == u"otp")
        return answerOtp(request);
    if (route == u"slots")
        return answerSlots(request, slotCount);
    if (route == u"bucket")
        return answerBucket(request, path);
    if (route == u"register")
        return answerRegister(request);
    if (route == u"photo-sets")
        return answerPhotoSets(request);
    if (route == u"pictures")
        return answerPicture(path);
    // An empty route ends here: 405 for a known path, 404 otherwise.
    return isKnownPath(path) ? error(405, "Method not allowed") : error(404, "Not found");
}

DemoAnswer DemoBackend::answerAuthorized(const HttpRequest &request, bool events) const
{
    QByteArray token;
    // The last Authorization header with the Bearer prefix wins; its token is everything after the
    // seven characters of "Bearer ".
    for (const auto &[name, value] : request.headers) {
        if (name.compare("authorization", Qt::CaseInsensitive) == 0 && value.startsWith("Bearer "))
            token = value.mid(7);
    }
    if (!m_signer->isValidToken(token))
        return error(401, "Требуется авторизация");
    return json(200, events ? m_store->events() : m_store->profile());
}

DemoAnswer DemoBackend::answerOrders(const HttpRequest &request) const
{
    bool ok = false;
    const qint64 eventId = queryValue(request, u"event_id"_s).toLongLong(&ok);
    // A missing or non-numeric event_id answers 200 with an empty array rather than an error.
    return json(200, ok ? m_store->ordersOfEvent(eventId, baseUrl()) : Json::array());
}

DemoAnswer DemoBackend::answerReason(const HttpRequest &request)
{
    const Json body = parse(request.body);
    if (!body.is_object() || !body.contains("order_id") || !body["order_id"].is_number_integer()
        || !body.contains("photo_not_sent_reason_id") || !body["photo_not_sent_reason_id"].is_number_integer())
        return failure(400, "Ожидается {\"order_id\": целое, \"photo_not_sent_reason_id\": целое}");
    // An unknown order is refused with status 200, in the functions' {"success": false} shape.
    if (!m_store->setReason(body["order_id"].get<qint64>(), body["photo_not_sent_reason_id"].get<int>()))
        return failure(200, "Заказ не найден");
    return json(200, Json{{"success", true}});
}

DemoAnswer DemoBackend::answerOtp(const HttpRequest &request)
{
    if (queryValue(request, u"verify_otp"_s) != u"true")
        return json(400, Json{{"authorized", false}, {"error", "Ожидается verify_otp=true"}});
    const QByteArray code = queryValue(request, u"otp_code"_s).toUtf8();
    // The code is compared in constant time; a wrong code still answers 200, with authorized
    // false.
    if (!DemoSigner::equalConstantTime(code, m_signInCode.toLatin1()))
        return json(200, Json{{"authorized", false}, {"error", "Неверный код"}});
    return json(200, Json{{"authorized", true}, {"jwt_token", issueToken().toStdString()}});
}

DemoAnswer DemoBackend::answerSlots(const HttpRequest &request, std::optional<int> slotCount) const
{
    bool ok = false;
    const int requested = queryValue(request, u"count"_s).toInt(&ok);
    // count must lie between 1 and maxSlots even when an override's slotCount will replace it
    // below.
    if (!ok || requested < 1 || requested > maxSlots)
        return error(400, "count: целое от 1 до 2000");

    // All slots of one answer share one expiry, m_uploadUrlLifetime seconds from now.
    const qint64 expires = QDateTime::currentSecsSinceEpoch() + m_uploadUrlLifetime;
    QString bucketBase;
    {
        QMutexLocker lock(&m_bucketBaseMutex);
        // Without a base set through setBucketBaseUrl, the URLs point back to this server's
        // /bucket/ route.
        bucketBase = m_bucketBaseUrl.isEmpty() ? baseUrl() + u"/bucket"_s : m_bucketBaseUrl;
    }
    const auto slot = [&](const QString &key) {
        const QString url = bucketBase + u'/' + key + u"?expires="_s + QString::number(expires) + u"&signature="_s
                + QString::fromLatin1(m_signer->uploadSignature(key, expires));
        return Json{{"url", url.toStdString()}, {"key", key.toStdString()}};
    };
    Json answer = Json::array();
    // A negative slotCount gives an empty array through std::max with 0.
    for (int i = 0; i < std::max(0, slotCount.value_or(requested)); ++i) {
        // Each pair shares a fresh folder, giving keys such as uploads/<uuid>/original.jpg and
        // uploads/<uuid>/demo.jpg.
        const QString folder = u"uploads/"_s + QUuid::createUuid().toString(QUuid::WithoutBraces);
        answer.push_back(
                Json{{"original", slot(folder + u"/original.jpg"_s)}, {"demo", slot(folder + u"/demo.jpg"_s)}});
    }
    return json(200, answer);
}

DemoAnswer DemoBackend::answerBucket(const HttpRequest &request, const QString &path) const
{
    if (request.method != "PUT")
        return error(405, "Method not allowed");
    // The key is judged before the signature, so an unsafe key is refused for
    // what it is even when someone managed to sign it.
    const QString key = path.mid(QStringLiteral("/bucket/").size());
    if (!DemoBucket::isSafeKey(key))
        return error(400, "Invalid key");

    bool ok = false;
    const qint64 expires = queryValue(request, u"expires"_s).toLongLong(&ok);
    const QByteArray signature = queryValue(request, u"signature"_s).toLatin1();
    // expires must parse and not lie in the past; an expiry equal to the current second still
    // passes.
    if (!ok || expires < QDateTime::currentSecsSinceEpoch()
        || !m_signer->isValidUploadSignature(key, expires, signature))
        return error(403, "Signature does not match or has expired");
    if (!m_bucket->store(key, request.body))
        return error(500, "Could not store the object");
    // A stored object answers 200 with an empty body and an empty content type.
    return {200, {}, {}};
}

DemoAnswer DemoBackend::answerRegister(const HttpRequest &request)
{
    const Json body = parse(request.body);
    bool wellFormed = body.is_object() && body.contains("order_id") && body["order_id"].is_string()
            && body.contains("isDemo") && body["isDemo"].is_boolean() && body.contains("files")
            && body["files"].is_array();
    if (wellFormed) {
        for (const Json &file : body["files"]) {
            // Once one file fails, wellFormed stays false for the rest of the loop.
            wellFormed = wellFormed && file.is_object() && file.contains("originalKey")
                    && file["originalKey"].is_string() && file.contains("demoKey") && file["demoKey"].is_string();
        }
    }
    if (!wellFormed)
        return failure(400, "Ожидается {\"order_id\": текст, \"isDemo\": логическое, \"files\": [...]}");

    bool ok = false;
    // order_id arrives as a string that must hold a number.
    const qint64 orderId = QString::fromStdString(body["order_id"].get<std::string>()).toLongLong(&ok);
    if (!ok || !m_store->hasOrder(orderId))
        return failure(200, "Заказ не найден");
    // Every key is checked against the bucket before anything is registered, so one missing file
    // leaves no partial registration.
    for (const Json &file : body["files"]) {
        for (const char *member : {"originalKey", "demoKey"}) {
            const std::string key = file[member].get<std::string>();
            if (!m_bucket->contains(QString::fromStdString(key)))
                return failure(200, "Файл не найден в хранилище: " + key);
        }
    }

    // The ids are matched to the files by index, as many as files were sent.
    const QList<qint64> ids = m_store->registerPhotos(orderId, int(body["files"].size()));
    Json photoIds = Json::array();
    for (qsizetype i = 0; i < ids.size(); ++i) {
        photoIds.push_back(ids[i]);
        const Json &file = body["files"][size_t(i)];
        QMutexLocker lock(&m_controlMutex);
        m_registered.append({QString::fromStdString(body["order_id"].get<std::string>()),
                             QString::fromStdString(file["originalKey"].get<std::string>()),
                             QString::fromStdString(file["demoKey"].get<std::string>()), ids[i]});
    }
    // Beside the count and the ids, every member of this answer is fixed.
    return json(200,
                Json{{"success", true},
                     {"processed_files", ids.size()},
                     {"notification_sent", true},
                     {"telegram_error", nullptr},
                     {"chat_id", 5550101},
                     {"packet_created", true},
                     {"packet_creation_error", nullptr},
                     {"photos_with_buttons_sent", ids.size()},
                     {"photos_without_buttons", 0},
                     {"photo_ids", photoIds}});
}

DemoAnswer DemoBackend::answerPhotoSets(const HttpRequest &request) const
{
    const QUrlQuery query(request.url);
    if (!query.hasQueryItem(u"order_id"_s))
        return error(400, "order_id is required");
    // A non-numeric order_id becomes 0 instead of an error.
    const qint64 orderId = query.queryItemValue(u"order_id"_s, QUrl::FullyDecoded).toLongLong();

    std::optional<QList<qint64>> photoIds;
    // A photo_ids item, even empty or all invalid, gives an empty filter rather than none; bad
    // items are skipped. Example: "5, x,7" gives [5, 7].
    if (query.hasQueryItem(u"photo_ids"_s)) {
        photoIds.emplace();
        const QString list = query.queryItemValue(u"photo_ids"_s, QUrl::FullyDecoded);
        for (const QString &item : list.split(u',', Qt::SkipEmptyParts)) {
            bool ok = false;
            if (const qint64 id = item.trimmed().toLongLong(&ok); ok)
                photoIds->append(id);
        }
    }
    // The real backend answers an order without photos with an empty body,
    // not "[]"; clients must read that as an empty list.
    const Json sets = m_store->photoSets(orderId, photoIds);
    // DemoAnswer{} is a 200 with an empty body and the JSON content type.
    return sets.empty() ? DemoAnswer{} : json(200, sets);
}

DemoAnswer DemoBackend::answerPicture(const QString &path)
{
    // One to four digits and .png: /pictures/12.png asks for picture 12, while
    // /pictures/12345.png, or a number png() has no picture for, falls to 404.
    static const QRegularExpression pattern(u"^/pictures/(\\d{1,4})\\.png$"_s);
    const QRegularExpressionMatch match = pattern.match(path);
    if (match.hasMatch()) {
        if (const auto png = m_pictures->png(match.captured(1).toInt()))
            return {200, *png, "image/png"};
    }
    return error(404, "Not found");
}
