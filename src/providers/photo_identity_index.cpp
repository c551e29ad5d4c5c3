#include "photo_identity_index.h"

#include "common/log.h"
#include "common/start_task.h"
#include "common/thread_priority.h"
#include "providers/gallery_provider.h"
#include "services/local_db_service.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

struct Split
{
    QHash<QString, QString> known; // path → fingerprint kept in the file
    QStringList todo;              // to be read
};

// Which listed photos the file already knows as they are now; a stat each,
// no read. On a worker.
Split splitByStamp(const QStringList &listed, const QList<PhotoIdentityRow> &rows)
{
    yieldToTheUiThread();
    QHash<QString, const PhotoIdentityRow *> stored;
    stored.reserve(rows.size());
    for (const PhotoIdentityRow &row : rows)
        stored.insert(row.path, &row);
    Split split;
    for (const QString &path : listed) {
        const PhotoIdentityRow *row = stored.value(path);
        if (row) {
            const QFileInfo info(path);
            if (info.size() == row->size && info.lastModified().toMSecsSinceEpoch() == row->modified) {
                split.known.insert(path, row->fingerprint);
                continue;
            }
        }
        split.todo.append(path);
    }
    return split;
}

QStringList distinctValues(const QHash<QString, QString> &fingerprints)
{
    yieldToTheUiThread();
    QStringList distinct = fingerprints.values();
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    return distinct;
}

IdentityMatch computeMatch(const QStringList &listed, const QHash<QString, QString> &fingerprints,
                           const QList<LinkedIdentity> &linked)
{
    yieldToTheUiThread();
    return IdentityMatch::compute(listed, fingerprints, linked);
}

} // namespace

PhotoIdentityIndex::PhotoIdentityIndex(GalleryProvider &gallery, LocalDbService &database, QObject *parent)
    : QObject(parent)
    , m_gallery(gallery)
    , m_database(database)
    , m_fingerprinter(&fingerprintOf)
{
    m_pool.setObjectName(u"photo-identity"_s);
    // Two at most, whatever the cores: the disk is the limit, and the
    // results must not depend on the machine.
    m_pool.setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, 2));
    m_pool.setThreadPriority(QThread::LowPriority);
    m_retry.setSingleShot(true);
    m_retry.setInterval(busyRetryMs);
    connect(&m_retry, &QTimer::timeout, this, &PhotoIdentityIndex::pump);
    connect(&m_gallery, &GalleryProvider::changed, this, &PhotoIdentityIndex::galleryChanged);
    galleryChanged();
}

PhotoIdentityIndex::~PhotoIdentityIndex()
{
    m_live->store(0);
    m_pool.waitForDone();
}

void PhotoIdentityIndex::setBusyCheck(std::function<bool()> busy)
{
    m_busy = std::move(busy);
}

void PhotoIdentityIndex::busyMayHaveEnded()
{
    if (m_retry.isActive()) {
        m_retry.stop();
        pump();
    }
}

void PhotoIdentityIndex::setFingerprinter(Fingerprinter fingerprinter)
{
    m_fingerprinter = std::move(fingerprinter);
}

std::optional<QString> PhotoIdentityIndex::fingerprint(const QString &listedPath) const
{
    const auto it = m_fingerprints.constFind(listedPath);
    if (it == m_fingerprints.cend())
        return std::nullopt;
    return *it;
}

std::optional<PhotoIdentityIndex::MovedFolder> PhotoIdentityIndex::movedFolder() const
{
    return m_matched ? m_moved : std::nullopt;
}

// Changed() comes for every tick too; the listing is compared by its shared
// data first, so a tick costs nothing here.
void PhotoIdentityIndex::galleryChanged()
{
    const std::optional<QString> &folder = m_gallery.selectedFolder();
    if (folder == m_folder && m_gallery.versions() == m_versions && m_gallery.images() == m_listed)
        return;
    // The same folder listed anew (a card copy under way, a file renamed)
    // keeps showing what it showed until the new look lands; another folder
    // shows nothing until its fingerprints are in.
    const bool anotherFolder = folder != m_folder;
    m_folder = folder;
    m_versions = m_gallery.versions();
    m_listed = m_gallery.images();
    m_live->store(++m_generation);
    ++m_matchGeneration;
    m_retry.stop();
    m_fingerprints.clear();
    m_todo.clear();
    m_next = 0;
    m_inFlight = 0;
    m_todoKnown = false;
    m_read = false;
    m_complete = false;
    if (anotherFolder) {
        m_twins.clear();
        m_movedFolders.clear();
        m_moved.reset();
        m_matched = false;
    }
    Q_EMIT changed();
    if (m_folder)
        startTask(index(m_generation));
}

QCoro::Task<> PhotoIdentityIndex::index(quint64 generation)
{
    QPointer self(this);
    const QString folder = *m_folder;
    const auto rows = co_await m_database.loadIdentitiesUnder(folder);
    if (!self || generation != m_generation)
        co_return;
    if (!rows)
        logLine(u"⚠️ [Фото] Не удалось прочитать отпечатки фото папки: %1"_s
                        .arg(rows.error()));
    const QList<PhotoIdentityRow> stored = rows ? *rows : QList<PhotoIdentityRow>();
    QFuture<Split> splitting = QtConcurrent::run(&m_pool, &splitByStamp, m_listed, stored);
    Split split = co_await splitting;
    if (!self || generation != m_generation)
        co_return;
    m_fingerprints = std::move(split.known);
    m_todo = std::move(split.todo);
    m_todoKnown = true;
    pump();
}

void PhotoIdentityIndex::pump()
{
    if (!m_todoKnown || m_read)
        return;
    const int threads = m_pool.maxThreadCount();
    while (m_inFlight < threads && m_next < m_todo.size()) {
        if (m_busy && m_busy()) {
            m_retry.start();
            return;
        }
        const QStringList batch = m_todo.mid(m_next, batchSize);
        m_next += batch.size();
        ++m_inFlight;
        m_pool.start([this, batch, generation = m_generation, live = m_live, read = m_fingerprinter] {
            yieldToTheUiThread();
            QList<PhotoIdentityRow> rows;
            QStringList failed;
            for (qsizetype i = 0; i < batch.size(); ++i) {
                const QString &path = batch[i];
                if (live->load() != generation)
                    return; // the folder was left; its answer would be dropped
                // The disk fetches the next photo while this one is hashed.
                if (i + 1 < batch.size())
                    PhotoFingerprint::prefetch(batch[i + 1]);
                const Result<PhotoFingerprint> print = read(path);
                if (print)
                    rows.append({path, print->size, print->modified, print->fingerprint});
                else
                    failed.append(print.error());
            }
            QMetaObject::invokeMethod(
                    this, [this, generation, rows, failed] { batchDone(generation, rows, failed); },
                    Qt::QueuedConnection);
        });
    }
    if (m_inFlight == 0 && m_next >= m_todo.size()) {
        m_read = true;
        startTask(match(m_generation, m_matchGeneration));
    }
}

void PhotoIdentityIndex::batchDone(quint64 generation, const QList<PhotoIdentityRow> &rows, const QStringList &failed)
{
    // Kept even for a folder already left: the file's rows are right for
    // these files as they are, and spare their next reading.
    if (!rows.isEmpty())
        m_database.writeIdentities(rows);
    for (const QString &why : failed)
        logLine(u"⚠️ [Фото] Отпечаток фото не снят: %1"_s.arg(why));
    if (generation != m_generation)
        return;
    for (const PhotoIdentityRow &row : rows)
        m_fingerprints.insert(row.path, row.fingerprint);
    --m_inFlight;
    pump();
}

void PhotoIdentityIndex::rematch()
{
    if (!m_read)
        return; // the match follows once the folder is read
    startTask(match(m_generation, ++m_matchGeneration));
}

QCoro::Task<> PhotoIdentityIndex::match(quint64 generation, quint64 matchGeneration)
{
    QPointer self(this);
    const auto current = [&] { return self && generation == m_generation && matchGeneration == m_matchGeneration; };
    // Futures made apart from their co_await: GCC 12 destroys the captures
    // of a lambda made inside the awaited expression too early.
    QFuture<QStringList> distinct = QtConcurrent::run(&m_pool, &distinctValues, m_fingerprints);
    const QStringList fingerprints = co_await distinct;
    if (!current())
        co_return;
    const auto linked = co_await m_database.loadLinkedIdentities(fingerprints);
    if (!current())
        co_return;
    if (!linked) {
        logLine(u"⚠️ [Фото] Не удалось сверить фото папки со связями заказов: %1"_s
                        .arg(linked.error()));
        m_complete = true; // what was found before stays
        Q_EMIT changed();
        co_return;
    }
    QFuture<IdentityMatch> matching = QtConcurrent::run(&m_pool, &computeMatch, m_listed, m_fingerprints, *linked);
    IdentityMatch found = co_await matching;
    if (!current())
        co_return;
    m_twins = std::move(found.twins);
    m_movedFolders = std::move(found.movedFolders);
    chooseMoved();
    m_complete = true;
    m_matched = true;
    Q_EMIT changed();
}

void PhotoIdentityIndex::chooseMoved()
{
    m_moved.reset();
    for (const MovedFolder &folder : std::as_const(m_movedFolders)) {
        if (!m_dismissed.contains({folder.fromFolder, folder.toFolder})) {
            m_moved = folder;
            return;
        }
    }
}

void PhotoIdentityIndex::dismiss()
{
    if (!m_moved)
        return;
    m_dismissed.insert({m_moved->fromFolder, m_moved->toFolder});
    chooseMoved();
    Q_EMIT changed();
}

QCoro::Task<Status> PhotoIdentityIndex::relink(QStringList skipOrderIds)
{
    if (!m_complete || !m_moved)
        co_return Status::failure(u"Нечего переносить"_s);
    QPointer self(this);
    const MovedFolder moved = *m_moved;
    const Status status = co_await m_database.relinkPaths(moved.moves, skipOrderIds);
    if (!self)
        co_return status;
    if (status) {
        // Gone at once, not only when the next look lands.
        m_movedFolders.removeAll(moved);
        chooseMoved();
        Q_EMIT changed();
        logLine(u"🔗 [Фото] Связи %1 фото перенесены из «%2» в «%3»"_s.arg(moved.photoCount)
                        .arg(moved.fromFolder, moved.toFolder));
    } else {
        logLine(u"⚠️ [Фото] Не удалось перенести связи фото: %1"_s.arg(
                status.error()));
    }
    rematch();
    co_return status;
}
