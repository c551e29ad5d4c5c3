#include "loopback_http_server.h"

#include "http_request_parser.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <chrono>

using namespace std::chrono_literals;

namespace {

// How long a request may stop arriving half-way before it is refused.
constexpr auto stallLimit = 60s;
// How long a refused client has to read its answer and close.
constexpr auto lingerLimit = 5s;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return status < 400 ? "Status" : "Error";
    }
}

// Ends this side's sending while the client may still be sending: closing
// outright with its bytes unread would reset the connection, and a reset can
// destroy the answer before the client reads it.
void shutDownSending(QTcpSocket *socket)
{
    const qintptr descriptor = socket->socketDescriptor();
    if (descriptor == -1)
        return;
#ifdef Q_OS_WIN
    ::shutdown(SOCKET(descriptor), SD_SEND);
#else
    ::shutdown(int(descriptor), SHUT_WR);
#endif
}

} // namespace

// The state of one client connection; a child of its socket, so it goes
// with it.
class LoopbackHttpServer::Connection final : public QObject
{
public:
    explicit Connection(QTcpSocket *s) : QObject(s), socket(s)
    {
        stall.setSingleShot(true);
        stall.setInterval(stallLimit);
    }

    QTcpSocket *const socket;
    HttpRequestParser parser;
    QTimer stall;
    QByteArray method;      // of the request being answered
    bool answering = false; // a request is with the handler
    bool closeAfterAnswer = false;
    bool reading = false; // readFrom() is on the stack
    bool closing = false; // nothing more is read or answered
};

LoopbackHttpServer::LoopbackHttpServer(Handler handler, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
    , m_tcpServer(new QTcpServer(this))
{
    connect(m_tcpServer, &QTcpServer::newConnection, this, &LoopbackHttpServer::accept);
}

LoopbackHttpServer::~LoopbackHttpServer() = default;

quint16 LoopbackHttpServer::listen(const QHostAddress &address, quint16 port)
{
    if (!m_tcpServer->isListening() && !m_tcpServer->listen(address, port))
        return 0;
    return m_tcpServer->serverPort();
}

void LoopbackHttpServer::accept()
{
    while (QTcpSocket *socket = m_tcpServer->nextPendingConnection()) {
        auto *connection = new Connection(socket);
        m_connections.insert(socket, connection);
        connect(socket, &QTcpSocket::readyRead, this, [this, connection] { readFrom(connection); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_connections.remove(socket);
            socket->deleteLater();
        });
        connect(&connection->stall, &QTimer::timeout, this,
                [this, connection] { refuse(connection, 408, "Request not completed in time"); });
        if (socket->bytesAvailable() > 0)
            readFrom(connection);
    }
}

void LoopbackHttpServer::readFrom(Connection *connection)
{
    QTcpSocket *socket = connection->socket;
    if (connection->closing) {
        socket->readAll(); // a refused client's remaining bytes, dropped
        return;
    }
    // While a request is being answered the next one waits in the socket.
    if (connection->answering || connection->reading)
        return;

    connection->reading = true;
    connection->parser.append(socket->readAll());
    while (!connection->answering && !connection->closing) {
        const HttpRequestParser::Result result = connection->parser.parse();
        if (result == HttpRequestParser::Result::NeedMore) {
            if (connection->parser.takeContinueDue())
                socket->write("HTTP/1.1 100 Continue\r\n\r\n");
            if (connection->parser.hasPartialRequest())
                connection->stall.start();
            else
                connection->stall.stop();
            break;
        }
        if (result == HttpRequestParser::Result::Failed) {
            refuse(connection, connection->parser.errorStatus(), connection->parser.errorText());
            break;
        }
        connection->stall.stop();
        const HttpRequest request = connection->parser.takeRequest();
        connection->answering = true;
        connection->method = request.method;
        connection->closeAfterAnswer = request.closesConnection();
        m_handler(request, socket); // an answer given at once lets the loop go on
    }
    connection->reading = false;
}

void LoopbackHttpServer::answer(QTcpSocket *socket, int status, const QByteArray &contentType, const QByteArray &body,
                                int delayMs, const QByteArray &location)
{
    if (delayMs <= 0) {
        send(socket, status, contentType, body, location);
        return;
    }
    QTimer::singleShot(delayMs, this,
                       [this, guard = QPointer<QTcpSocket>(socket), status, contentType, body, location] {
                           if (guard)
                               send(guard.data(), status, contentType, body, location);
                       });
}

void LoopbackHttpServer::send(QTcpSocket *socket, int status, const QByteArray &contentType, const QByteArray &body,
                              const QByteArray &location)
{
    Connection *connection = m_connections.value(socket);
    if (!connection || !connection->answering || socket->state() != QAbstractSocket::ConnectedState)
        return; // the client has gone

    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    if (!contentType.isEmpty())
        bytes += "Content-Type: " + contentType + "\r\n";
    if (!location.isEmpty())
        bytes += "Location: " + location + "\r\n";
    if (connection->closeAfterAnswer)
        bytes += "Connection: close\r\n";
    bytes += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
    socket->write(bytes);
    if (connection->method != "HEAD")
        socket->write(body);

    connection->answering = false;
    if (connection->closeAfterAnswer) {
        connection->closing = true;
        socket->disconnectFromHost(); // once the answer is written
        return;
    }
    readFrom(connection); // a request that came meanwhile
}

void LoopbackHttpServer::refuse(Connection *connection, int status, const QByteArray &text)
{
    QTcpSocket *socket = connection->socket;
    if (connection->closing)
        return;
    connection->closing = true;
    connection->stall.stop();
    const QByteArray body = text + '\n';
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status)
                  + "\r\n"
                    "Content-Type: text/plain; charset=utf-8\r\n"
                    "Connection: close\r\n"
                    "Content-Length: "
                  + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    socket->readAll();
    // Once the answer is out, the client sees the end of it and closes; what
    // it still sends meanwhile is read and dropped (readFrom).
    const auto shutDownWhenWritten = [socket] {
        if (socket->bytesToWrite() == 0)
            shutDownSending(socket);
    };
    connect(socket, &QTcpSocket::bytesWritten, connection, shutDownWhenWritten);
    socket->flush();
    shutDownWhenWritten();
    QTimer::singleShot(lingerLimit, connection, [socket] { socket->abort(); });
}
