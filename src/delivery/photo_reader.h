#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QString>

#include <functional>

// Makes the demo copy of one photo from the file's bytes. Runs on a worker
// thread. A failure means there is no copy worth showing (for example the
// bytes are not a picture the decoders accept); the photo is then not sent.
using DemoPreparer = std::function<Result<QByteArray>(const QByteArray &original)>;

// One photo read from disk and prepared for the bucket, on a worker thread:
// the file is read once and its bytes serve both uploads.
struct PreparedPhoto
{
    enum class State {
        Missing,     // no file at the path: nothing to say about it
        Unreadable,  // the file could not be read (or is not a plain file, or too large)
        NotPrepared, // read, but the demo copy could not be made
        Ready,
    };

    State state = State::Missing;
    QByteArray original; // the file exactly as it lies on disk
    QByteArray demo;
    QString error;
    bool tooLarge = false; // unreadable for its size alone
};

namespace PhotoReader {

// Far above any camera file; a larger one is not a photo we would send, and
// reading it whole could exhaust memory.
inline constexpr qint64 maxFileBytes = 200LL * 1024 * 1024;

PreparedPhoto readAndPrepare(const QString &path, const DemoPreparer &prepare, qint64 maxBytes = maxFileBytes);

} // namespace PhotoReader
