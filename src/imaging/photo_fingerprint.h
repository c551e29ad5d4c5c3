#pragma once

#include "common/result.h"

#include <QString>

// What tells a photo from every other wherever it lies: the same picture
// copied to another folder or renamed gives the same fingerprint, a picture
// changed anywhere near its start or end (where cameras and editors write)
// gives another. Read in bounded pieces, never the whole file, so that
// thousands of camera files take seconds. Runs on a worker thread;
// thread-safe.
struct PhotoFingerprint
{
    QString fingerprint; // hex text of the hash
    qint64 size = 0;     // bytes, as read from the open file
    qint64 modified = 0; // ms since the epoch, as read from the open file

    // Read from each end of a larger file; a file up to twice this is read whole.
    static constexpr qint64 pieceBytes = 64 * 1024;

    // Asks the system to start reading the pieces of `path` now, without
    // waiting for them: a worker hashing one photo has the disk fetch the
    // next meanwhile. Only a hint; does nothing where there is no such call.
    static void prefetch(const QString &path);
};

// The hash (BLAKE2b-256, the fastest strong one Qt offers here) covers the
// file's size, its first and last 64 KiB, and the EXIF capture time and
// camera serial found in the head: two cameras writing the same bytes at
// both ends within one second still differ by body. A file that cannot be
// opened or read, or that changes size while read, gives a failure.
Result<PhotoFingerprint> fingerprintOf(const QString &path);
