#include "common/file_bytes.h"

#include <QFile>
#include <QFileInfo>

FileBytes FileBytes::readWhole(const QString &path, qint64 maxBytes)
{
    return readWhole(path, maxBytes, 0, {});
}

FileBytes FileBytes::readWhole(const QString &path, qint64 maxBytes, qint64 headBytes, const HeadCheck &headCheck)
{
    FileBytes result;
    QFile file(path);
    if (!result.open(file, path))
        return result;
    if (result.m_size > maxBytes)
        return result.fail(Failure::TooLarge);
    result.m_bytes = QByteArray(result.m_size, Qt::Uninitialized);
    if (headCheck) {
        if (!result.fill(file, qMin(result.m_size, qMax<qint64>(0, headBytes))))
            return result;
        if (!headCheck(QByteArrayView(result.m_bytes.constData(), result.m_read), result.m_size))
            return result.fail(Failure::Refused);
    }
    if (!result.fill(file, result.m_size))
        return result;
    result.finish(file, true);
    return result;
}

FileBytes FileBytes::readHead(const QString &path, qint64 count)
{
    FileBytes result;
    QFile file(path);
    if (!result.open(file, path))
        return result;
    result.m_bytes = QByteArray(qMin(result.m_size, qMax<qint64>(0, count)), Qt::Uninitialized);
    if (!result.fill(file, result.m_bytes.size()))
        return result;
    result.finish(file, false);
    return result;
}

bool FileBytes::open(QFile &file, const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        fail(Failure::Missing);
        return false;
    }
    if (!info.isFile()) {
        fail(Failure::NotAFile);
        return false;
    }
    // Unbuffered: QIODevice's own buffer would add a copy of every byte and,
    // for the look past the end, a block of its own.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        fail(Failure::CannotOpen, file.errorString());
        return false;
    }
    // Taken from the open file, not the path: what is read is this file.
    m_size = file.size();
    return true;
}

// Reads on from where the last read stopped, up to `upTo` bytes in all; the
// file engine loops until it has them or the file ends.
bool FileBytes::fill(QFile &file, qint64 upTo)
{
    if (upTo <= m_read)
        return true;
    const qint64 got = file.read(m_bytes.data() + m_read, upTo - m_read);
    if (got < 0) {
        fail(Failure::ReadFailed, file.errorString());
        return false;
    }
    m_read += got;
    return true;
}

FileBytes &FileBytes::fail(Failure failure, QString error)
{
    m_failure = failure;
    m_error = std::move(error);
    m_bytes = QByteArray();
    return *this;
}

void FileBytes::finish(QFile &file, bool whole)
{
    if (m_read < m_bytes.size()) {
        // Shrunk while read: what was read, in a buffer of its size.
        m_changed = true;
        m_bytes.truncate(m_read);
        m_bytes.squeeze();
        return;
    }
    // One byte past the size taken at opening tells a file that grew.
    char more = 0;
    if (whole && file.read(&more, 1) > 0)
        m_changed = true;
}
