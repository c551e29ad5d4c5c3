#include "gallery_provider.h"

#include "common/log.h"
#include "common/start_task.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <sys/stat.h>
#endif

using namespace Qt::StringLiterals;

namespace {

#ifndef Q_OS_UNIX
// A directory entry's own name, as Qt reads file names.
QString nameOf(const std::filesystem::path &path)
{
    return QString::fromStdWString(path.filename().native());
}
#endif

// The image files directly inside a folder, sorted by code unit; none when no
// directory is there. Runs on a pool thread: a folder of thousands of files
// must not hold up the window. Qt's directory listing cannot tell an
// unreadable folder from an empty one, so the standard library lists it.
Result<std::optional<GalleryProvider::Listing>> listImages(const QString &folder)
{
    namespace fs = std::filesystem;
    using Listing = GalleryProvider::Listing;
    const fs::path dirPath = QFileInfo(folder).filesystemFilePath();
    const auto failure = [&](const std::error_code &error) {
        return Result<std::optional<Listing>>::failure(
                u"Cannot list folder '%1': %2"_s.arg(folder, QString::fromStdString(error.message())));
    };

    std::error_code error;
    const fs::file_status dirStatus = fs::status(dirPath, error);
    if (error && error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
        return failure(error);
    if (!fs::is_directory(dirStatus))
        return std::optional<Listing>();

    // The whole listing first, so that a failure part way yields nothing.
    // The name decides first: a folder's other files cost no look at their
    // status.
    QString prefix = QDir(folder).path();
    if (!prefix.endsWith(u'/'))
        prefix += u'/';
    Listing listing;
    const auto add = [&](const QString &name, qint64 version, qint64 size) {
        const QString path = prefix + name;
        listing.images.append(path);
        listing.versions.insert(path, version);
        listing.sizes.insert(path, size);
    };
#ifdef Q_OS_UNIX
    // One status call per photo, relative to the open folder: a folder of
    // thousands is listed in a few milliseconds, where asking the standard
    // library for the time and the size costs a full lookup of the path each.
    const std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir(dirPath.c_str()), &closedir);
    if (!dir)
        return failure(std::error_code(errno, std::generic_category()));
    for (;;) {
        errno = 0;
        const dirent *entry = readdir(dir.get());
        if (!entry) {
            if (errno != 0)
                return failure(std::error_code(errno, std::generic_category()));
            break;
        }
        const QString name = QFile::decodeName(entry->d_name);
        if (!GalleryProvider::isImageFile(name))
            continue;
        // Follows links; a broken link is no file.
        struct stat status;
        if (fstatat(dirfd(dir.get()), entry->d_name, &status, 0) != 0 || !S_ISREG(status.st_mode))
            continue;
        const auto modified = std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(
                std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
        add(name, GalleryProvider::versionOf(fs::file_time_type(modified), qint64(status.st_size)),
            qint64(status.st_size));
    }
#else
    fs::directory_iterator it(dirPath, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const QString name = nameOf(it->path());
        if (!GalleryProvider::isImageFile(name))
            continue;
        std::error_code entryError;
        // Follows links; a broken link is no file.
        if (it->is_regular_file(entryError)) {
            const auto modified = it->last_write_time(entryError);
            const qint64 size = entryError ? -1 : qint64(it->file_size(entryError));
            add(name, entryError ? 0 : GalleryProvider::versionOf(modified, size), entryError ? -1 : size);
        }
    }
    if (error)
        return failure(error);
#endif

    std::sort(listing.images.begin(), listing.images.end());
    return std::optional<Listing>(std::move(listing));
}

} // namespace

QString thumbnailSizeText(ThumbnailSize size)
{
    switch (size) {
    case ThumbnailSize::Small:
        return u"ThumbnailSize.small"_s;
    case ThumbnailSize::Medium:
        return u"ThumbnailSize.medium"_s;
    case ThumbnailSize::Large:
        return u"ThumbnailSize.large"_s;
    }
    return {};
}

GalleryProvider::GalleryProvider(FolderPicker picker, QObject *parent)
    : QObject(parent)
    , m_picker(std::move(picker))
    , m_watcher(new QFileSystemWatcher(this))
    , m_relistTimer(new QTimer(this))
    , m_pollTimer(new QTimer(this))
{
    // A burst of changes (a card copy writes dozens of files a second) is
    // listed once.
    m_relistTimer->setSingleShot(true);
    m_relistTimer->setInterval(100);
    connect(m_relistTimer, &QTimer::timeout, this, [this] { startTask(relist()); });
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &GalleryProvider::folderChangedOnDisk);
    // Network shares may never say they changed.
    m_pollTimer->setInterval(3000);
    connect(m_pollTimer, &QTimer::timeout, this, &GalleryProvider::folderChangedOnDisk);
    // No folder is chosen yet, so this only notifies, and does so before the
    // constructor returns: nobody can be listening yet.
    startTask(loadImages());
}

QCoro::Task<> GalleryProvider::selectFolder()
{
    QPointer self(this);
    const Result<std::optional<QString>> picked = co_await m_picker();
    if (!self)
        co_return;
    if (!picked) {
        logLine(u"Error selecting folder: "_s + picked.error());
        co_return;
    }
    if (!picked.value())
        co_return;
    m_selectedFolder = *picked.value();
    const Status loaded = co_await loadImages();
    if (!loaded)
        logLine(u"Error selecting folder: "_s + loaded.error());
}

QCoro::Task<Status> GalleryProvider::loadImages()
{
    if (!m_selectedFolder) {
        Q_EMIT changed();
        co_return Status();
    }
    QPointer self(this);
    const quint64 generation = ++m_loadGeneration;
    QFuture<Result<std::optional<Listing>>> listing = QtConcurrent::run(&listImages, *m_selectedFolder);
    const Result<std::optional<Listing>> listed = co_await listing;
    if (!self)
        co_return Status();
    if (!listed)
        co_return Status::failure(listed.error());
    // A folder that is gone keeps the previous list on show.
    if (listed.value()) {
        m_images = listed.value()->images;
        m_versions = listed.value()->versions;
    }
    if (generation == m_loadGeneration)
        watchFolder();
    Q_EMIT changed();
    co_return Status();
}

void GalleryProvider::watchFolder()
{
    if (const QStringList watched = m_watcher->directories(); !watched.isEmpty())
        m_watcher->removePaths(watched);
    m_unsettled.clear();
    m_relistTimer->stop();
    if (!m_selectedFolder)
        return;
    m_watcher->addPath(*m_selectedFolder);
    m_pollTimer->start();
}

void GalleryProvider::folderChangedOnDisk()
{
    if (!m_relistTimer->isActive())
        m_relistTimer->start();
}

QCoro::Task<> GalleryProvider::relist()
{
    if (!m_selectedFolder)
        co_return;
    // One listing at a time; a change meanwhile lists once more after it.
    if (m_relisting) {
        m_relistAgain = true;
        co_return;
    }
    QPointer self(this);
    m_relisting = true;
    const QString folder = *m_selectedFolder;
    const quint64 generation = m_loadGeneration;
    QFuture<Result<std::optional<Listing>>> listing = QtConcurrent::run(&listImages, folder);
    const Result<std::optional<Listing>> listed = co_await listing;
    if (!self)
        co_return;
    m_relisting = false;
    const bool again = std::exchange(m_relistAgain, false);
    // Another folder was chosen meanwhile; an unreadable or vanished folder
    // keeps what is on show.
    if (generation != m_loadGeneration || !listed || !listed.value()) {
        if (again)
            folderChangedOnDisk();
        co_return;
    }
    const Listing &found = *listed.value();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QStringList images;
    images.reserve(found.images.size());
    QHash<QString, qint64> versions;
    versions.reserve(found.images.size());
    QHash<QString, Unsettled> unsettled;
    for (const QString &path : found.images) {
        const qint64 size = found.sizes.value(path, -1);
        // Shown already: it stays, and an edit shows as a new version.
        if (!m_versions.contains(path)) {
            const Unsettled seen = m_unsettled.value(path);
            if (seen.size != size || size <= 0) {
                unsettled.insert(path, {size, now});
                continue;
            }
            if (now - seen.since < settleMs) {
                unsettled.insert(path, seen);
                continue;
            }
        }
        images.append(path);
        versions.insert(path, found.versions.value(path));
    }
    m_unsettled = std::move(unsettled);
    const bool differs = images != m_images || versions != m_versions;
    if (differs) {
        m_images = std::move(images);
        m_versions = std::move(versions);
        Q_EMIT changed();
    }
    // Files still being written are looked at again once they may have
    // settled.
    if (again || !m_unsettled.isEmpty())
        QTimer::singleShot(again ? 0 : settleMs / 2, this, &GalleryProvider::folderChangedOnDisk);
}

qint64 GalleryProvider::versionOf(std::filesystem::file_time_type modified, qint64 size)
{
    const qint64 ms = std::chrono::duration_cast<std::chrono::milliseconds>(modified.time_since_epoch()).count();
    // 0 stands for no version.
    return qint64(qHashMulti(0, ms, size)) | 1;
}

qint64 GalleryProvider::fileVersion(const QString &path)
{
    std::error_code error;
    const std::filesystem::path file = QFileInfo(path).filesystemFilePath();
    const auto modified = std::filesystem::last_write_time(file, error);
    if (error)
        return 0;
    const auto size = std::filesystem::file_size(file, error);
    return error ? 0 : versionOf(modified, qint64(size));
}

bool GalleryProvider::isImageFile(const QString &path)
{
    // Without any "." the whole path is the last piece.
    const QString extension = path.mid(path.lastIndexOf(u'.') + 1).toLower();
    static const QStringList known{u"jpg"_s, u"jpeg"_s, u"png"_s, u"gif"_s, u"bmp"_s, u"webp"_s};
    return known.contains(extension);
}

void GalleryProvider::setThumbnailSize(ThumbnailSize size)
{
    m_thumbnailSize = size;
    Q_EMIT changed();
}
