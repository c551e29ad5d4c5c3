/*
 * Sends delivery requests through one network manager while capping how many run at once for each
 * scheme, host and port. Each exchange first waits for a turn at its host's gate, which admits
 * waiters in arrival order and hands the place of a request that ends straight to the next waiter;
 * then it sends with a read-once body and a connection timer, and registers itself as in flight.
 * abortAll raises a generation counter, wakes every queued waiter as aborted and aborts every
 * in-flight reply, so queued and running exchanges both end aborted. Each outcome tells apart
 * abort, time-out, lost connection and other failures.
 */
#include "delivery_client.h"

#include <QIODevice>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QTimer>

#include <qcoro/qcoronetworkreply.h>

#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// A request body that can be read once. Qt's HTTP layer sends a request again
// when the connection drops while the body is going out (a server that
// refuses an upload and closes without reading it, for one); it can only do
// that by rewinding the body, which this one refuses.
class OnceReadBody final : public QIODevice
{
public:
    // Opened read-only at once, so the manager receives a device that is ready to read.
    explicit OnceReadBody(QByteArray bytes) : m_bytes(std::move(bytes)) { open(QIODevice::ReadOnly); }
    qint64 size() const override { return m_bytes.size(); }
    // Refusing to rewind makes Qt's resend attempt fail with ContentReSendError instead of sending
    // the body twice.
    bool reset() override { return false; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // pos() is advanced by QIODevice after each read, so count is what remains; at the end it
        // is zero and the read returns no data.
        const qint64 count = std::min(maxSize, qint64(m_bytes.size()) - pos());
        if (count <= 0)
            return 0;
        std::memcpy(data, m_bytes.constData() + pos(), size_t(count));
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
};

QString gateKey(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme + u"://"_s + url.host().toLower() + u':' + QString::number(url.port(scheme == u"https" ? 443 : 80));
}

// Errors that mark the outcome as a lost connection rather than a plain failure.
bool isConnectionLoss(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ContentReSendError:
        return true;
    default:
        return false;
    }
}

} // namespace

// A coroutine queued at a gate; shared between the queue and its Turn, so either side may outlive
// the other.
struct DeliveryClient::Waiter
{
    std::coroutine_handle<> handle;
    bool aborted = false;
};

// running counts requests holding a place, including those handed a place but not yet resumed;
// waiting is first come, first served.
struct DeliveryClient::Gate
{
    int running = 0;
    std::deque<std::shared_ptr<Waiter>> waiting;
};

// aborted marks a reply that abortAll aborted, telling it apart from the connection timer's own
// abort.
struct DeliveryClient::InFlight
{
    QPointer<QNetworkReply> reply;
    bool aborted = false;
};

class DeliveryClient::Turn
{
public:
    Turn(DeliveryClient &client, std::shared_ptr<Gate> gate) : m_client(client), m_gate(std::move(gate)) { }

    // A request goes in at once only below the limit and with nobody queued, so a newcomer cannot
    // overtake waiters; a limit of zero or less counts as one.
    bool await_ready()
    {
        if (m_gate->running < std::max(1, m_client.m_limits.connectionsPerHost) && m_gate->waiting.empty()) {
            ++m_gate->running;
            return true;
        }
        return false;
    }
    // The waiter is resumed later by leave(), admitted, or by abortAll(), refused.
    void await_suspend(std::coroutine_handle<> handle)
    {
        m_waiter = std::make_shared<Waiter>();
        m_waiter->handle = handle;
        m_gate->waiting.push_back(m_waiter);
    }
    // A waiter that is let in has been given the place of the request that
    // left; the count of running requests stays as it was.
    bool await_resume() const { return !m_waiter || !m_waiter->aborted; }

private:
    DeliveryClient &m_client;
    std::shared_ptr<Gate> m_gate;
    std::shared_ptr<Waiter> m_waiter;
};

DeliveryClient::DeliveryClient(Timeouts timeouts, Limits limits) : m_timeouts(timeouts), m_limits(limits)
{
}

DeliveryClient::~DeliveryClient() = default;

// The gate is made on demand and held by shared pointer, so a Turn keeps it alive even after
// leave() erases it from the map.
DeliveryClient::Turn DeliveryClient::turnFor(const QString &host)
{
    std::shared_ptr<Gate> &gate = m_gates[host];
    if (!gate)
        gate = std::make_shared<Gate>();
    return Turn(*this, gate);
}

// With nobody queued the place is freed, and the gate goes once none run; otherwise the count
// stays and the front waiter takes the place. Example: limit 2, two running, one queued: after
// leave() two still run, one being the resumed waiter.
void DeliveryClient::leave(const QString &host)
{
    const auto it = m_gates.find(host);
    if (it == m_gates.end())
        return;
    Gate &gate = **it;
    if (gate.waiting.empty()) {
        if (--gate.running <= 0)
            m_gates.erase(it);
        return;
    }
    const std::shared_ptr<Waiter> next = gate.waiting.front();
    gate.waiting.pop_front();
    // The resume is queued on the event loop, so the waiter does not run inside the leaving
    // exchange's scope guard.
    QMetaObject::invokeMethod(
            &m_resumer, [next] { next->handle.resume(); }, Qt::QueuedConnection);
}

void DeliveryClient::abortAll()
{
    // Waiters already handed a place but not yet resumed are not in the queue; the new generation
    // makes them end aborted once they resume.
    ++m_generation;
    for (const std::shared_ptr<Gate> &gate : std::as_const(m_gates)) {
        while (!gate->waiting.empty()) {
            const std::shared_ptr<Waiter> waiter = gate->waiting.front();
            gate->waiting.pop_front();
            waiter->aborted = true;
            QMetaObject::invokeMethod(
                    &m_resumer, [waiter] { waiter->handle.resume(); }, Qt::QueuedConnection);
        }
    }
    // An aborted reply finishes at once and its request may end inside
    // abort(), changing the list: work on a copy that keeps every entry alive.
    const QList<std::shared_ptr<InFlight>> flights = m_inFlight;
    for (const std::shared_ptr<InFlight> &flight : flights)
        flight->aborted = true;
    for (const std::shared_ptr<InFlight> &flight : flights) {
        if (flight->reply)
            flight->reply->abort();
    }
}

QCoro::Task<DeliveryExchange> DeliveryClient::exchange(QByteArray method, QUrl url, HttpHeaders headers,
                                                       QByteArray body, bool readBody, SentProgress onSent)
{
    DeliveryExchange outcome;
    // An invalid URL is refused before any turn is taken, so no place needs giving back.
    if (!url.isValid() || url.scheme().isEmpty()) {
        outcome.error = u"Invalid URL: "_s + urlWithoutQuery(url);
        co_return outcome;
    }

    const QString host = gateKey(url);
    // Taken before the wait, so an abortAll during the wait is noticed afterwards.
    const quint64 generation = m_generation;
    const bool admitted = co_await turnFor(host);
    // The place is given back however this exchange ends.
    auto place = qScopeGuard([this, host, admitted] {
        if (admitted)
            leave(host);
    });
    // abortAll() may have come while this request was being let in.
    if (!admitted || generation != m_generation) {
        outcome.aborted = true;
        outcome.error = u"Aborted: "_s + urlWithoutQuery(url);
        co_return outcome;
    }

    HttpLimits limits;
    limits.idle = m_timeouts.idle;
    limits.maxAnswerBytes = m_limits.maxAnswerBytes;
    QNetworkRequest request(url);
    HttpReplies::prepare(request, limits);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);

    LaterPtr<QNetworkReply> reply;
    if (body.isEmpty()) {
        reply.reset(m_manager->sendCustomRequest(request, method, QByteArray()));
    } else {
        // A non-empty body goes as a read-once device owned by the reply, so it lives exactly as
        // long as the reply.
        request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
        auto *device = new OnceReadBody(std::move(body));
        reply.reset(m_manager->sendCustomRequest(request, method, device));
        device->setParent(reply.get());
    }
    const auto flight = std::make_shared<InFlight>();
    flight->reply = reply.get();
    m_inFlight.append(flight);

    // Until the request has gone out, the connection time-out applies.
    bool connectTimedOut = false;
    // If neither requestSent nor a first uploadProgress stops the timer in time, the reply is
    // aborted and the outcome reports a connection time-out.
    QTimer connectTimer;
    connectTimer.setSingleShot(true);
    QObject::connect(&connectTimer, &QTimer::timeout, reply.get(), [&connectTimedOut, r = reply.get()] {
        connectTimedOut = true;
        r->abort();
    });
    QObject::connect(reply.get(), &QNetworkReply::requestSent, &connectTimer, &QTimer::stop);
    QObject::connect(reply.get(), &QNetworkReply::uploadProgress, &connectTimer, &QTimer::stop);
    if (onSent) {
        // Reports the bytes sent so far to the caller.
        QObject::connect(reply.get(), &QNetworkReply::uploadProgress, reply.get(),
                         [onSent](qint64 sent, qint64) { onSent(sent); });
    }
    connectTimer.start(m_timeouts.connect);

    auto answer = co_await HttpReplies::collect(reply.get(), url, limits, readBody);
    connectTimer.stop();
    // Removed only after collect, so abortAll still reaches the reply while it runs.
    m_inFlight.removeOne(flight);

    // abortAll is checked first, then the connection timer; both abort the reply, so its own error
    // alone cannot tell them apart.
    if (flight->aborted) {
        outcome.aborted = true;
        outcome.error = u"Aborted: "_s + urlWithoutQuery(url);
    } else if (connectTimedOut) {
        outcome.timedOut = true;
        outcome.error = u"Connection timed out: "_s + urlWithoutQuery(url);
    } else if (!answer) {
        const QNetworkReply::NetworkError error = reply->error();
        const bool tooLarge = HttpReplies::answerWasTooLarge(reply.get());
        // A cancel or time-out explained by neither counts as a time-out, unless the answer was
        // cut for being too large.
        outcome.timedOut =
                !tooLarge && (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError);
        outcome.connectionLost = !tooLarge && isConnectionLoss(error);
        // ContentReSendError means the read-once body refused a resend, and it gets a clearer
        // message.
        outcome.error = error == QNetworkReply::ContentReSendError
                ? u"The connection closed while the request was being sent: "_s + urlWithoutQuery(url)
                : answer.error();
    } else {
        outcome.answer = std::move(answer).value();
    }
    co_return outcome;
}

// Keeps only the answer or the error text; the abort, time-out and connection flags are dropped.
QCoro::Task<Result<HttpAnswer>> DeliveryClient::send(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body,
                                                     bool readBody)
{
    DeliveryExchange outcome =
            co_await exchange(std::move(method), std::move(url), std::move(headers), std::move(body), readBody);
    if (!outcome.answer)
        co_return Result<HttpAnswer>::failure(outcome.error);
    co_return std::move(*outcome.answer);
}

Result<QString> DeliveryClient::decodeUtf8(const QByteArray &bytes)
{
    // A stateless decoder checked with hasError rejects the whole input for any bad sequence, such
    // as a lone 0xFF byte.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return Result<QString>::failure(u"FormatException: Invalid UTF-8 byte sequence"_s);
    return text;
}
