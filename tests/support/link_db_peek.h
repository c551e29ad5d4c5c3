#pragma once

// Looks into a link database file from the outside, through a connection of
// its own, the way another tool reading the file would.

#include <QFile>
#include <QList>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QtEndian>

using Rows = QList<QStringList>;

class Peek
{
public:
    explicit Peek(const QString &path) : m_name(QStringLiteral("peek_%1").arg(++s_count))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.open();
    }
    ~Peek()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    Peek(const Peek &) = delete;
    Peek &operator=(const Peek &) = delete;

    // Every value as text, NULL as "NULL"; a failure as one row naming it.
    Rows rows(const QString &sql) const
    {
        QSqlQuery q(QSqlDatabase::database(m_name, false));
        if (!q.exec(sql))
            return {{QStringLiteral("error: ") + q.lastError().text()}};
        Rows out;
        while (q.next()) {
            QStringList row;
            for (int i = 0; i < q.record().count(); ++i)
                row << (q.isNull(i) ? QStringLiteral("NULL") : q.value(i).toString());
            out << row;
        }
        return out;
    }

private:
    static inline int s_count = 0;
    QString m_name;
};

inline Rows links(const QString &path)
{
    return Peek(path).rows(QStringLiteral("SELECT order_id, photo_path, photo_id, status "
                                          "FROM photo_order_links ORDER BY id"));
}

inline Rows schemaOf(const QString &path)
{
    return Peek(path).rows(QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name"));
}

// The file as every writer of it creates it.
inline void createReference(const QString &path)
{
    Peek db(path);
    db.rows(QStringLiteral("CREATE TABLE IF NOT EXISTS photo_order_links (id INTEGER PRIMARY KEY "
                           "AUTOINCREMENT, order_id TEXT NOT NULL, photo_path TEXT NOT NULL, photo_id TEXT, "
                           "status INTEGER DEFAULT 0)"));
    db.rows(QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS idx_order_photo_path ON "
                           "photo_order_links(order_id, photo_path)"));
}

inline QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// SQLite's file change counter (header offset 24): it grows by one with every
// committed write transaction, so the difference of two readings counts the
// commits in between.
inline quint32 commitCounter(const QString &path)
{
    const QByteArray header = bytesOf(path).left(28);
    return header.size() == 28 ? qFromBigEndian<quint32>(header.constData() + 24) : 0;
}
