#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

class QFile;

// The bytes of a file in a photographer's folder, read into one buffer the
// size the file has when it is opened, and never more than a cap.
//
// QIODevice::read(n) allocates for n (rounded up to a power of two) whatever
// the file holds, and keeps that allocation in the array it returns: asked
// for a cap of hundreds of megabytes it reserves them for a 9 KB photo, which
// Windows commits, and asked for a 9 MB file's size it keeps 16 MB for as long
// as the bytes live. These reads allocate what the file holds.
//
// A file may change while it is read (a card still being copied, a tool
// rewriting it): the read never passes the size taken at opening, a file that
// shrank gives only what was read, never the buffer's uninitialised tail, and
// changed() says either happened. Only regular files are opened: a pipe named
// like a photo would wait for a writer forever, a device would never end.
//
// Thread-safe: every call stands alone.
class FileBytes
{
public:
    enum class Failure {
        None,
        Missing,    // nothing at the path
        NotAFile,   // a folder, pipe or device
        CannotOpen, // error() says why
        TooLarge,   // larger than the cap when opened
        ReadFailed, // error() says why
        Refused,    // the caller's look at the head turned it down
    };

    // Sees the first bytes of the file (headBytes of them, or fewer when the
    // file is shorter) and its size, before the rest is read; false stops
    // the read. Lets a header that claims too much be refused unread.
    using HeadCheck = std::function<bool(QByteArrayView head, qint64 size)>;

    // The whole file, if it holds at most maxBytes when opened.
    static FileBytes readWhole(const QString &path, qint64 maxBytes);
    static FileBytes readWhole(const QString &path, qint64 maxBytes, qint64 headBytes, const HeadCheck &headCheck);
    // The first `count` bytes of a file of any size (all of a shorter one).
    static FileBytes readHead(const QString &path, qint64 count);

    bool isValid() const { return m_failure == Failure::None; }
    Failure failure() const { return m_failure; }
    // The system's words for CannotOpen and ReadFailed.
    const QString &error() const { return m_error; }
    // The file grew or shrank while it was read.
    bool changed() const { return m_changed; }
    // What the file held when opened.
    qint64 size() const { return m_size; }

    const QByteArray &bytes() const { return m_bytes; }
    QByteArray takeBytes() { return std::move(m_bytes); }

private:
    bool open(QFile &file, const QString &path);
    bool fill(QFile &file, qint64 upTo);
    FileBytes &fail(Failure failure, QString error = {});
    void finish(QFile &file, bool whole);

    QByteArray m_bytes;
    qint64 m_read = 0;
    qint64 m_size = 0;
    Failure m_failure = Failure::None;
    QString m_error;
    bool m_changed = false;
};
