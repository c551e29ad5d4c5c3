#include "demo_bucket.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

DemoBucket::DemoBucket(QString dir) : m_dir(std::move(dir))
{
    QDir().mkpath(m_dir);
}

bool DemoBucket::isSafeKey(const QString &key)
{
    // A whitelist rather than a list of bad forms: keys handed out here are
    // "uploads/<uuid>/<name>.jpg", so nothing legitimate is lost, and "..",
    // absolute paths, backslashes, drive letters and control bytes all fail.
    if (key.isEmpty() || key.size() > 512)
        return false;
    const QStringList segments = key.split(u'/');
    for (const QString &segment : segments) {
        if (segment.isEmpty() || segment == u"." || segment == u"..")
            return false;
        for (const QChar c : segment) {
            const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
                    || c == u'.' || c == u'_' || c == u'-';
            if (!allowed)
                return false;
        }
    }
    return true;
}

bool DemoBucket::contains(const QString &key) const
{
    return isSafeKey(key) && QFileInfo(m_dir + u'/' + key).isFile();
}

bool DemoBucket::store(const QString &key, const QByteArray &bytes) const
{
    if (!isSafeKey(key))
        return false;
    const QString path = m_dir + u'/' + key;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    return file.commit();
}
