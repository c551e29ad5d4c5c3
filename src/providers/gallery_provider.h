#pragma once

#include "common/result.h"

#include <QHash>
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <functional>
#include <optional>

enum class ThumbnailSize { Small, Medium, Large };

// "ThumbnailSize.small", "ThumbnailSize.medium" or "ThumbnailSize.large".
QString thumbnailSizeText(ThumbnailSize size);

// The folder shown in the gallery, its images and their versions, and the
// size of the tiles. Which photos are ticked is the photo sets' business
// alone. Nothing here outlives the run.
class GalleryProvider : public QObject
{
    Q_OBJECT
public:
    // Asks the user for a folder: none when the dialog was cancelled, a
    // failure when the dialog itself reported one.
    using FolderPicker = std::function<QCoro::Task<Result<std::optional<QString>>>()>;

    explicit GalleryProvider(FolderPicker picker, QObject *parent = nullptr);

    // None until a folder is chosen; after that only ever replaced.
    const std::optional<QString> &selectedFolder() const { return m_selectedFolder; }
    // Absolute paths of the image files directly inside the folder, sorted.
    const QStringList &images() const { return m_images; }
    ThumbnailSize thumbnailSize() const { return m_thumbnailSize; }

    // Lets the user pick a folder and lists its images. Cancelling changes
    // nothing; a failure is logged and leaves the state as far as it got.
    QCoro::Task<> selectFolder();

    // A listed image's stamp (its time and size), so that a picture decoded
    // from it is known stale once the file changes; 0 when unknown.
    qint64 version(const QString &path) const { return m_versions.value(path); }
    // Every listed photo's version; replaced whole when the folder is listed.
    const QHash<QString, qint64> &versions() const { return m_versions; }
    // The same stamp read from the file now.
    static qint64 fileVersion(const QString &path);
    // The time and the size together: a clock too coarse to tell two writes
    // apart (whole seconds from MinGW's runtime on Windows, two from a FAT
    // card) still sees the rest of a stalled copy arrive.
    static qint64 versionOf(std::filesystem::file_time_type modified, qint64 size);

    struct Listing
    {
        QStringList images;
        QHash<QString, qint64> versions;
        QHash<QString, qint64> sizes;
    };

    // A file copied into the chosen folder shows once its size has stayed
    // the same this long: a card copy writes a photo for a while.
    static constexpr int settleMs = 500;

    // Judged by the text after the path's last ".", in any case.
    static bool isImageFile(const QString &path);

    void setThumbnailSize(ThumbnailSize size);

Q_SIGNALS:
    // After every change.
    void changed();

private:
    QCoro::Task<Status> loadImages();
    // While a folder is chosen, photos copied in, deleted or renamed show
    // without choosing it again: the folder is listed anew off the UI thread
    // when the system says it changed (and now and then, for shares that do
    // not say), and `images` is replaced as loadImages() would replace it.
    void watchFolder();
    void folderChangedOnDisk();
    QCoro::Task<> relist();

    struct Unsettled
    {
        qint64 size = -1;
        qint64 since = 0; // ms, when this size was first seen
    };

    FolderPicker m_picker;
    std::optional<QString> m_selectedFolder;
    QStringList m_images;
    QHash<QString, qint64> m_versions;
    ThumbnailSize m_thumbnailSize = ThumbnailSize::Medium;
    QFileSystemWatcher *m_watcher = nullptr;
    QTimer *m_relistTimer = nullptr;
    QTimer *m_pollTimer = nullptr;
    QHash<QString, Unsettled> m_unsettled;
    bool m_relisting = false;
    bool m_relistAgain = false;
    quint64 m_loadGeneration = 0; // a listing of an earlier folder never lands
};
