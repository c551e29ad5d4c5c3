#pragma once

// A loopback server that answers every request with 200 and a body of
// `limit` bytes, as large as a test wants (far past any cap, say): plain bytes
// until the connection closes, small chunks, or a declared length. It runs on
// a thread of its own, as a remote sender does, so the client's threads never
// slow it down. At full speed it tops up its socket whenever the kernel took
// some, as fast as the connection takes bytes; paced, it hands over one piece
// a millisecond. It stops by itself after `limit` bytes of body or after
// `deadline`, so a client that never gives up still ends. What it counts as
// sent is what the kernel took from it: the most a client could have read.

#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>

class EndlessAnswerServer
{
public:
    enum class Framing { UntilClose, Chunked, DeclaredLength };
    enum class Pace { FullSpeed, PieceAMillisecond };

    explicit EndlessAnswerServer(Framing framing, qint64 limit, Pace pace = Pace::FullSpeed,
                                 std::chrono::milliseconds deadline = std::chrono::seconds(60))
        : m_framing(framing)
        , m_pace(pace)
        , m_limit(limit)
    {
        m_sender->moveToThread(&m_thread);
        // The thread's objects end on it, after its loop has stopped.
        QObject::connect(&m_thread, &QThread::finished, m_sender, &QObject::deleteLater);
        m_thread.start();
        QMetaObject::invokeMethod(
                m_sender,
                [this, deadline] {
                    m_server = new QTcpServer(m_sender);
                    QObject::connect(m_server, &QTcpServer::newConnection, m_sender, [this] { accept(); });
                    m_server->listen(QHostAddress::LocalHost);
                    m_port = m_server->serverPort();
                    auto *timer = new QTimer(m_sender);
                    timer->setSingleShot(true);
                    QObject::connect(timer, &QTimer::timeout, m_sender, [this] { stop(); });
                    timer->start(deadline);
                },
                Qt::BlockingQueuedConnection);
    }

    ~EndlessAnswerServer()
    {
        QMetaObject::invokeMethod(
                m_sender, [this] { stop(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    EndlessAnswerServer(const EndlessAnswerServer &) = delete;
    EndlessAnswerServer &operator=(const EndlessAnswerServer &) = delete;

    QString url(const QString &path = QStringLiteral("/answer")) const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_port) + path;
    }
    // Bytes the kernel took from this server, head and framing included.
    qint64 bytesSent() const { return m_sent.load(); }
    // True once a connection was answered and none is open any more: what
    // was sent will not grow.
    bool isDone() const { return m_answered.load() > 0 && m_open.load() == 0; }

private:
    // Bytes handed to a socket at once: many chunks to one read.
    static constexpr qint64 piece = 64 * 1024;
    static constexpr qint64 chunk = 1024;
    // How far ahead of the kernel the socket's own buffer may run.
    static constexpr qint64 ahead = 1024 * 1024;

    void accept()
    {
        while (QTcpSocket *socket = m_server->nextPendingConnection()) {
            ++m_open;
            socket->setParent(m_sender);
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { start(socket); });
            QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket](qint64 bytes) {
                m_sent += bytes;
                if (m_pace == Pace::FullSpeed)
                    feed(socket);
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QObject::destroyed, m_sender, [this] { --m_open; });
        }
    }

    void start(QTcpSocket *socket)
    {
        // Whatever the request, once its head is in.
        const QByteArray request = socket->property("request").toByteArray() + socket->readAll();
        socket->setProperty("request", request);
        if (socket->property("answering").toBool() || !request.contains("\r\n\r\n"))
            return;
        socket->setProperty("answering", true);
        QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
        switch (m_framing) {
        case Framing::UntilClose:
            head += "Connection: close\r\n\r\n";
            break;
        case Framing::Chunked:
            head += "Transfer-Encoding: chunked\r\n\r\n";
            break;
        case Framing::DeclaredLength:
            head += "Content-Length: " + QByteArray::number(m_limit) + "\r\n\r\n";
            break;
        }
        ++m_answered;
        socket->write(head);
        feed(socket);
    }

    void feed(QTcpSocket *socket)
    {
        if (socket->state() != QAbstractSocket::ConnectedState || !socket->property("answering").toBool())
            return;
        qint64 queued = socket->property("queued").toLongLong();
        const qint64 room = m_pace == Pace::FullSpeed ? ahead : piece;
        while (queued < m_limit && socket->bytesToWrite() < room) {
            const qint64 body = std::min(piece, m_limit - queued);
            if (m_framing == Framing::Chunked) {
                QByteArray wire;
                for (qint64 done = 0; done < body; done += chunk) {
                    const qint64 size = std::min(chunk, body - done);
                    wire += QByteArray::number(size, 16) + "\r\n" + QByteArray(size, '7') + "\r\n";
                }
                socket->write(wire);
            } else {
                socket->write(QByteArray(body, '7'));
            }
            queued += body;
            socket->setProperty("queued", queued);
            if (m_pace == Pace::PieceAMillisecond)
                break;
        }
        if (queued >= m_limit) {
            if (m_framing == Framing::Chunked && !socket->property("ended").toBool()) {
                socket->setProperty("ended", true);
                socket->write("0\r\n\r\n");
            }
            socket->disconnectFromHost();
            return;
        }
        if (m_pace == Pace::PieceAMillisecond)
            QTimer::singleShot(1, socket, [this, socket] { feed(socket); });
    }

    void stop()
    {
        if (m_server)
            m_server->close();
        for (QTcpSocket *socket : m_sender->findChildren<QTcpSocket *>())
            socket->abort();
    }

    const Framing m_framing;
    const Pace m_pace;
    const qint64 m_limit;
    QThread m_thread;
    QObject *m_sender = new QObject; // lives on m_thread, with the server and its sockets
    QTcpServer *m_server = nullptr;
    quint16 m_port = 0;
    std::atomic<qint64> m_sent{0};
    std::atomic<int> m_open{0};
    std::atomic<int> m_answered{0};
};
