#pragma once

#include "services/http_client.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>

#include <chrono>
#include <coroutine>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

// The client of one delivery run: one manager for all the run's requests (so
// connections to the bucket are reused), a time-out to connect and a time-out
// for an idle transfer. Answers are decoded as strict UTF-8.
struct DeliveryTimeouts
{
    std::chrono::milliseconds connect{60'000};
    std::chrono::milliseconds idle{60'000};
};

// How much the client takes on at once, and how large an answer may be.
struct DeliveryLimits
{
    // Requests handed to the network at once per scheme, host and port: the
    // connections Qt opens to one host over HTTP/1.1. More would wait inside
    // Qt with their time-outs already running.
    int connectionsPerHost = 6;
    qint64 maxAnswerBytes = HttpLimits().maxAnswerBytes;
};

// How one exchange ended: an answer, or why none came.
struct DeliveryExchange
{
    std::optional<HttpAnswer> answer; // absent when no answer came
    QString error;                    // never with the URL's query
    bool timedOut = false;            // the connect or the idle time-out passed
    bool aborted = false;             // abortAll() ended it
    bool connectionLost = false;      // refused, reset or closed before an answer came
};

class DeliveryClient
{
public:
    using Timeouts = DeliveryTimeouts;
    using Limits = DeliveryLimits;

    explicit DeliveryClient(Timeouts timeouts = {}, Limits limits = {});
    ~DeliveryClient();
    DeliveryClient(const DeliveryClient &) = delete;
    DeliveryClient &operator=(const DeliveryClient &) = delete;

    // Requests beyond connectionsPerHost to one host wait here, first come
    // first served, with no timer running: the connect time-out and the idle
    // time-out start when a request is handed to the network. A body is sent
    // once: when the connection drops while it is going out, the exchange
    // fails (connectionLost) instead of the network layer sending it again
    // unseen, so a refused upload costs one transfer and a registration is
    // never posted twice behind the caller's back.
    // onSent, when given, hears how much of the body has gone out, as the
    // network layer writes it.
    using SentProgress = std::function<void(qint64 bytesSent)>;
    QCoro::Task<DeliveryExchange> exchange(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body = {},
                                           bool readBody = true, SentProgress onSent = {});

    // A failure is a transport failure (connection, time-out); any status is
    // an answer. With readBody false the answer's body is dropped unread.
    // Failure texts never carry the URL's query.
    QCoro::Task<Result<HttpAnswer>> send(QByteArray method, QUrl url, HttpHeaders headers, QByteArray body = {},
                                         bool readBody = true);

    // Ends every request under way and every request waiting for its turn,
    // each with an aborted outcome. Requests sent afterwards go as usual.
    void abortAll();

    // Strict UTF-8: malformed bytes are a failure.
    static Result<QString> decodeUtf8(const QByteArray &bytes);

private:
    struct Waiter;
    struct Gate;
    struct InFlight;
    class Turn;

    // Waits for a place among the host's requests; false when abortAll()
    // came first.
    Turn turnFor(const QString &host);
    void leave(const QString &host);

    Timeouts m_timeouts;
    Limits m_limits;
    // Deleted later, not with the client: the run's last step may resume from
    // inside a reply's own signal, and ends the client there; the manager
    // and its replies must outlive that signal.
    LaterPtr<QNetworkAccessManager> m_manager{new QNetworkAccessManager};
    // Resumes waiting requests from the event loop, never from inside the
    // call that freed their place; gone with the client, with what it holds.
    QObject m_resumer;
    QHash<QString, std::shared_ptr<Gate>> m_gates;
    QList<std::shared_ptr<InFlight>> m_inFlight;
    quint64 m_generation = 0; // how many times abortAll() was called
};
