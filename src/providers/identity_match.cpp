#include "identity_match.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <map>

namespace {

// Either separator: a link may have been written by another writer of the
// file, or with Windows' own.
QString folderOf(const QString &path)
{
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    return slash <= 0 ? path.left(slash + 1) : path.left(slash);
}

struct KnownPath
{
    PhotoIdentityRow identity;
    QSet<QString> orders;
};

} // namespace

IdentityMatch IdentityMatch::compute(const QStringList &listed, const QHash<QString, QString> &fingerprints,
                                     const QList<LinkedIdentity> &linked)
{
    QHash<QString, QStringList> listedByFingerprint;
    for (const QString &path : listed) {
        const auto it = fingerprints.constFind(path);
        if (it != fingerprints.cend())
            listedByFingerprint[*it].append(path);
    }
    QHash<QString, KnownPath> known;
    for (const LinkedIdentity &row : linked) {
        if (fingerprints.contains(row.identity.path) || !listedByFingerprint.contains(row.identity.fingerprint))
            continue;
        KnownPath &entry = known[row.identity.path];
        entry.identity = row.identity;
        entry.orders.insert(row.orderId);
    }

    IdentityMatch match;
    struct Group
    {
        MovedFolder folder;
        QSet<QString> orders;
    };
    std::map<std::pair<QString, QString>, Group> groups; // ordered: the same answer every time
    for (auto it = known.cbegin(); it != known.cend(); ++it) {
        const PhotoIdentityRow &identity = it->identity;
        const QStringList &listedCopies = listedByFingerprint.value(identity.fingerprint);
        const QFileInfo info(identity.path);
        if (info.exists()) {
            // Rewritten since it was read: another picture now, or unknown.
            if (info.size() != identity.size || info.lastModified().toMSecsSinceEpoch() != identity.modified)
                continue;
            for (const QString &copy : listedCopies)
                match.twins[copy].append(identity.path);
            continue;
        }
        const QString &to = listedCopies.first();
        Group &group = groups[{folderOf(identity.path), folderOf(to)}];
        group.folder.moves.append({identity.path, to});
        group.orders.unite(it->orders);
    }
    for (QStringList &copies : match.twins)
        copies.sort();
    for (auto &[key, group] : groups) {
        MovedFolder folder = std::move(group.folder);
        folder.fromFolder = key.first;
        folder.toFolder = key.second;
        std::sort(folder.moves.begin(), folder.moves.end());
        folder.photoCount = int(folder.moves.size());
        folder.orderCount = int(group.orders.size());
        match.movedFolders.append(std::move(folder));
    }
    std::stable_sort(match.movedFolders.begin(), match.movedFolders.end(),
                     [](const MovedFolder &a, const MovedFolder &b) { return a.photoCount > b.photoCount; });
    return match;
}
