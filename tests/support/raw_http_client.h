#pragma once

// An HTTP client that writes exactly the bytes it is given, in pieces of a
// chosen size, and reads answers off the connection as they come, for tests
// of how a server copes with what real clients send. It waits on the
// caller's event loop, so a server in the same thread keeps serving.

#include <QByteArray>
#include <QCoreApplication>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QTcpSocket>
#include <QTest>

#include <optional>

struct RawAnswer
{
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    QByteArray header(QByteArrayView name) const
    {
        for (const auto &[key, value] : headers) {
            if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
};

class RawHttpClient
{
public:
    explicit RawHttpClient(quint16 port) { m_socket.connectToHost(QHostAddress::LocalHost, port); }

    bool waitConnected()
    {
        return QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, 5000);
    }

    // Writes the bytes in pieces of `piece` bytes (all at once for 0), each
    // handed to the network and the event loop before the next.
    void send(const QByteArray &bytes, qsizetype piece = 0)
    {
        const qsizetype step = piece > 0 ? piece : std::max<qsizetype>(1, bytes.size());
        for (qsizetype at = 0; at < bytes.size(); at += step) {
            m_socket.write(bytes.mid(at, step));
            m_socket.flush();
            QCoreApplication::processEvents();
        }
    }

    // The next answer, interim ones ("100 Continue") included; nullopt when
    // none is complete within five seconds. An answer to HEAD has no body.
    std::optional<RawAnswer> answer(bool toHead = false)
    {
        std::optional<RawAnswer> found;
        const bool complete = QTest::qWaitFor(
                [&] {
                    m_buffer += m_socket.readAll();
                    found = takeAnswer(toHead);
                    return found.has_value();
                },
                5000);
        return complete ? found : std::nullopt;
    }

    // Whether the server closed the connection within five seconds.
    bool waitClosedByServer()
    {
        return QTest::qWaitFor(
                [this] {
                    m_buffer += m_socket.readAll();
                    return m_socket.state() == QAbstractSocket::UnconnectedState;
                },
                5000);
    }

    bool isConnected() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    QByteArray unread() const { return m_buffer; }

private:
    std::optional<RawAnswer> takeAnswer(bool toHead)
    {
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return std::nullopt;
        const QList<QByteArray> lines = m_buffer.left(end).split('\n');
        RawAnswer answer;
        const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
        if (statusLine.size() < 2 || statusLine.first() != "HTTP/1.1")
            return std::nullopt;
        answer.status = statusLine.at(1).toInt();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            answer.headers.append({lines[i].left(colon), lines[i].mid(colon + 1).trimmed()});
        }
        const qsizetype length = answer.status < 200 || toHead ? 0 : answer.header("content-length").toLongLong();
        if (m_buffer.size() < end + 4 + length)
            return std::nullopt;
        answer.body = m_buffer.mid(end + 4, length);
        m_buffer.remove(0, end + 4 + length);
        return answer;
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;
};
