#pragma once

#include "services/local_db_service.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// Links or journal rows of paths that no longer exist, whose pictures are
// listed photos now, gathered by the folder they point into.
struct MovedFolder
{
    QString fromFolder;
    QString toFolder;
    QList<QPair<QString, QString>> moves; // old path → listed path
    int photoCount = 0;
    int orderCount = 0;
    friend bool operator==(const MovedFolder &, const MovedFolder &) = default;
};

// What the linked paths of the file say about the listed photos: which of
// them lie at another known path too (a second copy), and which links point
// at a path that is gone while its picture is listed (a moved or renamed
// photo). Looks at the disk for every linked path, so it runs on a worker.
struct IdentityMatch
{
    // Listed path → the other linked paths that hold its picture, sorted.
    QHash<QString, QStringList> twins;
    // Largest first.
    QList<MovedFolder> movedFolders;

    // `fingerprints` maps the listed paths (`listed`, in the order shown) to
    // their fingerprints; `linked` are the file's linked or journalled paths
    // with one of those fingerprints. A linked path that still exists counts
    // as a copy only while its size and time are those it was read at.
    static IdentityMatch compute(const QStringList &listed, const QHash<QString, QString> &fingerprints,
                                 const QList<LinkedIdentity> &linked);
};
