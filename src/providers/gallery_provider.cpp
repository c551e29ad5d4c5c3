#include "gallery_provider.h"

#include "common/log.h"
#include "common/start_task.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

using namespace Qt::StringLiterals;

namespace {

// A directory entry's own name, as Qt reads file names.
QString nameOf(const std::filesystem::path &path)
{
#ifdef Q_OS_WIN
    return QString::fromStdWString(path.filename().native());
#else
    return QFile::decodeName(QByteArray::fromStdString(path.filename().native()));
#endif
}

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
    if (error && error != std::errc::no_such_file_or_directory
        && error != std::errc::not_a_directory)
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
    fs::directory_iterator it(dirPath, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const QString name = nameOf(it->path());
        if (!GalleryProvider::isImageFile(name))
            continue;
        std::error_code entryError;
        // Follows links; a broken link is no file.
        if (it->is_regular_file(entryError)) {
            const auto modified = it->last_write_time(entryError);
            const QString path = prefix + name;
            listing.images.append(path);
            listing.versions.insert(path, entryError ? 0 : GalleryProvider::versionOf(modified));
        }
    }
    if (error)
        return failure(error);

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
    : QObject(parent), m_picker(std::move(picker))
{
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
    const Result<std::optional<Listing>> listed =
            co_await QtConcurrent::run(&listImages, *m_selectedFolder);
    if (!self)
        co_return Status();
    if (!listed)
        co_return Status::failure(listed.error());
    // A folder that is gone keeps the previous list on show.
    if (listed.value()) {
        m_images = listed.value()->images;
        m_versions = listed.value()->versions;
    }
    Q_EMIT changed();
    co_return Status();
}

qint64 GalleryProvider::versionOf(std::filesystem::file_time_type modified)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(modified.time_since_epoch()).count();
}

qint64 GalleryProvider::fileVersion(const QString &path)
{
    std::error_code error;
    const auto modified = std::filesystem::last_write_time(QFileInfo(path).filesystemFilePath(), error);
    return error ? 0 : versionOf(modified);
}

bool GalleryProvider::isImageFile(const QString &path)
{
    // Without any "." the whole path is the last piece.
    const QString extension = path.mid(path.lastIndexOf(u'.') + 1).toLower();
    static const QStringList known{u"jpg"_s, u"jpeg"_s, u"png"_s, u"gif"_s, u"bmp"_s, u"webp"_s};
    return known.contains(extension);
}

void GalleryProvider::setSelectedImages(const OrderedPathSet &images)
{
    setSelectedImages(images.values());
}

void GalleryProvider::setSelectedImages(const QStringList &images)
{
    // A copy, since the argument may be the selection's own list.
    const QStringList paths = images;
    OrderedPathSet next;
    for (const QString &path : paths)
        next.insert(path);
    replaceSelection(std::move(next));
}

void GalleryProvider::clearSelectedImages()
{
    replaceSelection(OrderedPathSet());
}

void GalleryProvider::replaceSelection(OrderedPathSet next)
{
    QStringList touched;
    for (const QString &path : m_selectedImages) {
        if (!next.contains(path))
            touched.append(path);
    }
    for (const QString &path : next) {
        if (!m_selectedImages.contains(path))
            touched.append(path);
    }
    // Contents replaced in place: readers hold a reference to this set.
    m_selectedImages.clear();
    for (const QString &path : next)
        m_selectedImages.insert(path);
    if (!touched.isEmpty())
        Q_EMIT selectedImagesChanged(touched);
    Q_EMIT changed();
}

void GalleryProvider::setThumbnailSize(ThumbnailSize size)
{
    m_thumbnailSize = size;
    Q_EMIT changed();
}
