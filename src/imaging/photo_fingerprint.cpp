#include "photo_fingerprint.h"

#include "imaging/image_metadata.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>

#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

using Failure = Result<PhotoFingerprint>;

// Reads exactly `count` bytes at `offset` into `buffer`; false when the file
// ends first or the read fails.
bool readAt(QFile &file, qint64 offset, QByteArray &buffer, qint64 count)
{
    buffer.resize(count);
    if (!file.seek(offset))
        return false;
    qint64 done = 0;
    while (done < count) {
        const qint64 got = file.read(buffer.data() + done, count - done);
        if (got <= 0)
            return false;
        done += got;
    }
    return true;
}

// Each field goes in with a tag and its length, so that no two different
// sets of fields can hash alike by running into each other.
void addField(QCryptographicHash &hash, char tag, QByteArrayView bytes)
{
    char header[9];
    header[0] = tag;
    qToLittleEndian<quint64>(quint64(bytes.size()), header + 1);
    hash.addData(QByteArrayView(header, sizeof header));
    hash.addData(bytes);
}

// Both pieces asked for at once, so that the disk fetches them together
// rather than one after the other.
void adviseWillNeed([[maybe_unused]] int fd, [[maybe_unused]] qint64 size)
{
#ifdef Q_OS_LINUX
    constexpr qint64 piece = PhotoFingerprint::pieceBytes;
    posix_fadvise(fd, 0, off_t(std::min(size, piece)), POSIX_FADV_WILLNEED);
    if (size > 2 * piece)
        posix_fadvise(fd, off_t(size - piece), off_t(piece), POSIX_FADV_WILLNEED);
#endif
}

} // namespace

void PhotoFingerprint::prefetch([[maybe_unused]] const QString &path)
{
#ifdef Q_OS_LINUX
    // O_NONBLOCK: a pipe named like a photo must not hold the open.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat status;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        adviseWillNeed(fd, qint64(status.st_size));
    ::close(fd);
#endif
}

Result<PhotoFingerprint> fingerprintOf(const QString &path)
{
    // A pipe named like a photo would hold the open until a writer comes.
    const QFileInfo info(path);
    if (!info.exists())
        return Failure::failure(u"Файла нет: %1"_s.arg(path));
    if (!info.isFile())
        return Failure::failure(u"Не обычный файл: %1"_s.arg(path));
    QFile file(path);
    // Unbuffered: the pieces go straight into their buffers, without a
    // read-ahead of QIODevice's own.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return Failure::failure(u"Не удалось открыть %1: %2"_s.arg(path, file.errorString()));

    PhotoFingerprint result;
    // Taken from the open file: what is hashed is this file.
    result.size = file.size();
    result.modified = file.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch();

    constexpr qint64 piece = PhotoFingerprint::pieceBytes;
    const qint64 size = result.size;
    adviseWillNeed(file.handle(), size);
    QByteArray head;
    QByteArray tail;
    const bool whole = size <= 2 * piece;
    if (!readAt(file, 0, head, whole ? size : piece) || (!whole && !readAt(file, size - piece, tail, piece)))
        return Failure::failure(u"Не удалось прочитать %1: %2"_s.arg(
                path, file.error() != QFileDevice::NoError ? file.errorString() : u"файл стал короче"_s));
    if (file.size() != size)
        return Failure::failure(u"Файл менялся, пока читался: %1"_s.arg(path));

    const ImageMetadata::CaptureStamp stamp = ImageMetadata::captureStampOf(head);
    QCryptographicHash hash(QCryptographicHash::Blake2b_256);
    char sizeBytes[8];
    qToLittleEndian<quint64>(quint64(size), sizeBytes);
    addField(hash, 'n', QByteArrayView(sizeBytes, sizeof sizeBytes));
    addField(hash, 'h', head);
    addField(hash, 't', tail);
    addField(hash, 'd', stamp.captureTime);
    addField(hash, 's', stamp.cameraSerial);
    result.fingerprint = QString::fromLatin1(hash.result().toHex());
    return result;
}
