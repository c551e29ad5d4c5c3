#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
class QTcpSocket;

#include <functional>

class QHttpServerRequest;

// A bare HTTP server that hands every request to one function, which writes
// the answer through answer(). One function suits this backend: its routes
// are few, bucket keys contain slashes, and every route first takes its test
// override. A delayed answer is a timer on the server's thread rather than a
// pool thread asleep, so many delayed requests at once (benchmarks) are not
// queued behind a small thread pool, and it is dropped if the client has gone.
class LoopbackHttpServer final : public QAbstractHttpServer
{
    Q_OBJECT

public:
    using Handler = std::function<void(const QHttpServerRequest &request, QTcpSocket *socket)>;

    explicit LoopbackHttpServer(Handler handler, QObject *parent = nullptr);

    // Writes a complete answer now, or after delayMs if the client is still there.
    void answer(QTcpSocket *socket, int status, const QByteArray &contentType, const QByteArray &body,
                int delayMs, const QByteArray &location = {});

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    Handler m_handler;
};
