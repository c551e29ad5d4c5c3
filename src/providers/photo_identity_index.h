#pragma once

#include "common/result.h"
#include "imaging/photo_fingerprint.h"
#include "providers/identity_match.h"

#include <QHash>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class GalleryProvider;
class LocalDbService;

// The fingerprint of every photo listed in the gallery's folder, and what
// they tell about the file's links: photos that lie at another linked path
// too (a card copied twice), and links whose path is gone while their
// picture is listed here (a folder moved to another disk or renamed, a file
// renamed). Lives on the UI thread and follows the gallery.
//
// A photo whose size and time are those the file keeps a fingerprint for is
// never read again; the rest are read on a small pool of its own, in
// batches, each only once the view says it is not busy, and their rows are
// written back in batches. Everything that touches the disk runs on the
// pool; the UI thread only files results away. Work for a folder left before
// it finished is dropped.
class PhotoIdentityIndex : public QObject
{
    Q_OBJECT
public:
    using MovedFolder = ::MovedFolder;
    // Runs on the pool's threads.
    using Fingerprinter = std::function<Result<PhotoFingerprint>(const QString &path)>;

    // Photos read per piece of work handed to a thread.
    static constexpr int batchSize = 16;
    // How long work waits for a busy view before it looks again.
    static constexpr int busyRetryMs = 25;

    PhotoIdentityIndex(GalleryProvider &gallery, LocalDbService &database, QObject *parent = nullptr);
    // Waits for the reads under way.
    ~PhotoIdentityIndex() override;

    // Work waits while this says the view is busy (the pictures on screen
    // not decoded yet); asked before every batch.
    void setBusyCheck(std::function<bool()> busy);
    // The view's pictures came in: work waiting for it looks again now.
    void busyMayHaveEnded();
    // fingerprintOf unless replaced (tests count the reads through it).
    void setFingerprinter(Fingerprinter fingerprinter);

    // Every listed photo of the current folder has its fingerprint (or
    // could not be read), and the links were matched against them.
    bool isComplete() const { return m_complete; }
    std::optional<QString> fingerprint(const QString &listedPath) const;
    // Listed path → the other linked or journalled paths that hold its
    // picture and still exist as they were read.
    const QHash<QString, QStringList> &twins() const { return m_twins; }
    // The largest group of links whose photos moved here, not dismissed;
    // none while the folder's fingerprints are still being computed.
    std::optional<MovedFolder> movedFolder() const;
    // "Not now" for that group's pair of folders, until the program closes.
    void dismiss();
    // Moves movedFolder()'s links (but those of the skipped orders) to the
    // listed paths, then looks again.
    QCoro::Task<Status> relink(QStringList skipOrderIds);
    // Looks again at the links (after they changed).
    void rematch();

Q_SIGNALS:
    // twins(), movedFolder() or isComplete() changed.
    void changed();

private:
    void galleryChanged();
    QCoro::Task<> index(quint64 generation);
    void pump();
    void batchDone(quint64 generation, const QList<PhotoIdentityRow> &rows, const QStringList &failed);
    QCoro::Task<> match(quint64 generation, quint64 matchGeneration);
    void chooseMoved();

    GalleryProvider &m_gallery;
    LocalDbService &m_database;
    QThreadPool m_pool;
    std::function<bool()> m_busy;
    Fingerprinter m_fingerprinter;
    QTimer m_retry;
    // The generation workers still work for; older work stops early.
    std::shared_ptr<std::atomic<quint64>> m_live = std::make_shared<std::atomic<quint64>>(0);

    quint64 m_generation = 0;
    quint64 m_matchGeneration = 0;
    std::optional<QString> m_folder;
    QStringList m_listed;
    QHash<QString, qint64> m_versions;
    QHash<QString, QString> m_fingerprints; // listed path → fingerprint
    QStringList m_todo;                     // to be read, from m_next on
    qsizetype m_next = 0;
    int m_inFlight = 0;
    bool m_todoKnown = false;
    bool m_read = false;     // every listed photo read, or known unreadable
    bool m_complete = false; // and the links matched against them
    bool m_matched = false;  // a match of this folder landed once

    QHash<QString, QStringList> m_twins;
    QList<MovedFolder> m_movedFolders;
    std::optional<MovedFolder> m_moved;
    QSet<QPair<QString, QString>> m_dismissed;
};
