#pragma once

#include "http_request.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>

#include <functional>

class QTcpServer;
class QTcpSocket;

// A small HTTP/1.1 server that hands every request to one function, which
// writes the answer through answer(). One function suits this backend: its
// routes are few, bucket keys contain slashes, and every route first takes
// its test override.
//
// Connections stay open for further requests unless the client says
// otherwise; the requests of one connection are answered in order, the next
// one read only once the answer to the one before is out. A client waiting
// for "100 Continue" gets it. A malformed or oversized request is answered
// with a 4xx status and its connection closed, and so is one that stops
// arriving half-way for a minute.
//
// A delayed answer is a timer on the server's thread rather than a pool
// thread asleep, so many delayed requests at once (benchmarks) are not
// queued behind a small thread pool, and it is dropped if the client has gone.
class LoopbackHttpServer final : public QObject
{
public:
    using Handler = std::function<void(const HttpRequest &request, QTcpSocket *socket)>;

    explicit LoopbackHttpServer(Handler handler, QObject *parent = nullptr);
    ~LoopbackHttpServer() override;

    // The port listened on (a free one when port is 0), or 0 on failure.
    quint16 listen(const QHostAddress &address, quint16 port);

    // Writes the complete answer to the request the handler was given now,
    // or after delayMs if the client is still there. Exactly once per request.
    void answer(QTcpSocket *socket, int status, const QByteArray &contentType, const QByteArray &body, int delayMs,
                const QByteArray &location = {});

private:
    class Connection;

    void accept();
    void readFrom(Connection *connection);
    void send(QTcpSocket *socket, int status, const QByteArray &contentType, const QByteArray &body,
              const QByteArray &location);
    void refuse(Connection *connection, int status, const QByteArray &text);

    Handler m_handler;
    QTcpServer *m_tcpServer = nullptr;
    QHash<QTcpSocket *, Connection *> m_connections; // owned by their sockets
};
