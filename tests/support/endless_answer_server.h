#pragma once

// A loopback server that answers every request with 200 and a body that has
// no declared length: either plain bytes until the connection closes, or
// chunks. It stops by itself after `limit` bytes, so a client that never
// gives up still ends; what it handed to the kernel is counted, which is the
// most a client could have read. A piece goes out each millisecond at most,
// as from a fast link rather than from memory: a client's network thread
// cannot read far ahead of what its own thread has judged.

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

class EndlessAnswerServer : public QObject
{
public:
    enum class Framing { UntilClose, Chunked };

    explicit EndlessAnswerServer(Framing framing, qint64 limit)
        : m_framing(framing), m_limit(limit)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { start(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_server.listen(QHostAddress::LocalHost);
    }

    QString url(const QString &path = QStringLiteral("/answer")) const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()) + path;
    }
    qint64 bytesSent() const { return m_sent; }

private:
    void start(QTcpSocket *socket)
    {
        socket->readAll();
        if (socket->property("answering").toBool())
            return;
        socket->setProperty("answering", true);
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
        head += m_framing == Framing::Chunked ? "Transfer-Encoding: chunked\r\n\r\n" : "Connection: close\r\n\r\n";
        socket->write(head);
        feed(socket);
    }

    void feed(QTcpSocket *socket)
    {
        constexpr qint64 chunk = 64 * 1024;
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
        if (m_sent >= m_limit) {
            socket->disconnectFromHost();
            return;
        }
        // Never far ahead of the kernel: what is counted as sent is what the
        // client could have received.
        if (socket->bytesToWrite() < chunk) {
            const QByteArray bytes(chunk, '7');
            if (m_framing == Framing::Chunked)
                socket->write(QByteArray::number(chunk, 16) + "\r\n" + bytes + "\r\n");
            else
                socket->write(bytes);
            m_sent += chunk;
        }
        QTimer::singleShot(1, socket, [this, socket] { feed(socket); });
    }

    QTcpServer m_server;
    Framing m_framing;
    qint64 m_limit;
    qint64 m_sent = 0;
};
