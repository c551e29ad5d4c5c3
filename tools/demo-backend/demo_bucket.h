#pragma once

#include <QByteArray>
#include <QString>

// The object bucket: a folder on disk. Keys are relative paths made of plain
// segments; anything that could step outside the folder is refused.
class DemoBucket
{
public:
    explicit DemoBucket(QString dir);

    QString dir() const { return m_dir; }

    static bool isSafeKey(const QString &key);
    bool contains(const QString &key) const;
    bool store(const QString &key, const QByteArray &bytes) const;

private:
    QString m_dir;
};
