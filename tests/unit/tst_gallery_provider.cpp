#include "models/ordered_path_set.h"
#include "providers/gallery_provider.h"
#include "common/log.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>

#ifdef Q_OS_WIN
#include <QFileInfo>
#include <qt_windows.h>
#endif

using namespace Qt::StringLiterals;

using Answer = Result<std::optional<QString>>;

namespace {

// Hands out the queued answers one per call, as the dialog would.
struct FakePicker
{
    std::deque<Answer> answers;
    int calls = 0;

    GalleryProvider::FolderPicker picker()
    {
        return [this]() -> QCoro::Task<Answer> {
            ++calls;
            Answer next = answers.front();
            answers.pop_front();
            co_return next;
        };
    }
};

bool touch(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

// A symbolic link at `link` to `target`; false where the system will not
// make one. Windows lets a user make them only with a privilege or in
// developer mode.
bool makeSymbolicLink(const QString &target, const QString &link)
{
#ifdef Q_OS_WIN
    const std::wstring from = QDir::toNativeSeparators(link).toStdWString();
    const std::wstring to = QDir::toNativeSeparators(target).toStdWString();
    return CreateSymbolicLinkW(from.c_str(), to.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)
            && QFileInfo(link).isSymbolicLink();
#else
    return QFile::link(target, link);
#endif
}

} // namespace

class TestGalleryProvider : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_fake = FakePicker();
    }

    void orderedPathSetKeepsInsertionOrder()
    {
        OrderedPathSet set;
        QVERIFY(set.insert(u"/b"_s));
        QVERIFY(set.insert(u"/a"_s));
        QVERIFY(!set.insert(u"/b"_s));
        QVERIFY(set.insert(u"/c"_s));
        QVERIFY(set.remove(u"/b"_s));
        QVERIFY(!set.remove(u"/b"_s));
        QVERIFY(!set.contains(u"/b"_s));
        QVERIFY(set.insert(u"/b"_s));
        QCOMPARE(set.values(), (QStringList{u"/a"_s, u"/c"_s, u"/b"_s}));
        QCOMPARE(QStringList(set.begin(), set.end()), set.values());
        QCOMPARE(set.size(), 3);

        OrderedPathSet other;
        for (const QString &path : {u"/a"_s, u"/b"_s, u"/c"_s})
            other.insert(path);
        QVERIFY(!(set == other));
        other.remove(u"/b"_s);
        other.insert(u"/b"_s);
        QVERIFY(set == other);
        set.clear();
        QVERIFY(set.isEmpty());
        QVERIFY(!set.contains(u"/a"_s));
    }

    void startsEmpty()
    {
        GalleryProvider gallery(m_fake.picker());
        QVERIFY(!gallery.selectedFolder());
        QVERIFY(gallery.images().isEmpty());
        QCOMPARE(gallery.thumbnailSize(), ThumbnailSize::Medium);
        QCOMPARE(m_fake.calls, 0);
    }

    // Only image files directly inside, links followed, sorted by code unit,
    // each with its version.
    void listsImagesOfTheFolder()
    {
        const QString folder = makeMixedFolder();
        m_fake.answers = {Answer(std::optional(folder))};
        GalleryProvider gallery(m_fake.picker());
        QSignalSpy spy(&gallery, &GalleryProvider::changed);
        QCoro::waitFor(gallery.selectFolder());

        QCOMPARE(gallery.selectedFolder(), std::optional(folder));
        QStringList expected;
        for (const QString &name : {u"IMG_0001.JPG"_s, u"IMG_10.jpg"_s, u"IMG_9.jpg"_s, u"Z.jpg"_s, u"a.jpg"_s,
                                    u"link.png"_s, u"scan.Webp"_s})
            expected << folder + u'/' + name;
        QCOMPARE(gallery.images(), expected);
        QCOMPARE(spy.count(), 1);
        // The listing's versions are those a single file's look-up gives:
        // a photo is not taken for changed once the folder is listed anew.
        for (const QString &path : std::as_const(expected)) {
            QVERIFY2(gallery.version(path) != 0, qPrintable(path));
            QCOMPARE(gallery.version(path), GalleryProvider::fileVersion(path));
        }
    }

    // A stalled copy whose rest arrives within the clock's step (MinGW's
    // runtime on Windows reads whole seconds, a FAT card two) is a new
    // version all the same; so is an edit that keeps the size but not the time.
    void aFileGrownInTheSameSecondIsANewVersion()
    {
        const QString path = m_dir->filePath(u"stalled.jpg"_s);
        QVERIFY(touch(path));
        const std::filesystem::path file = QFileInfo(path).filesystemFilePath();
        const auto stamp = std::chrono::floor<std::chrono::seconds>(std::filesystem::last_write_time(file));
        std::filesystem::last_write_time(file, stamp);
        const qint64 cut = GalleryProvider::fileVersion(path);
        QVERIFY(cut != 0);
        {
            QFile grown(path);
            QVERIFY(grown.open(QIODevice::Append));
            QVERIFY(grown.write("rest of the photo") > 0);
        }
        std::filesystem::last_write_time(file, stamp);
        const qint64 whole = GalleryProvider::fileVersion(path);
        QVERIFY(whole != 0);
        QVERIFY(whole != cut);
        std::filesystem::last_write_time(file, stamp + std::chrono::seconds(1));
        QVERIFY(GalleryProvider::fileVersion(path) != whole);

        m_fake.answers = {Answer(std::optional(m_dir->path()))};
        GalleryProvider gallery(m_fake.picker());
        QCoro::waitFor(gallery.selectFolder());
        QCOMPARE(gallery.version(path), GalleryProvider::fileVersion(path));
    }

    // Windows gives narrow-character file interfaces the machine's code
    // page, where Cyrillic letters may be missing: names are read wide.
    void listsCyrillicNames()
    {
        const QString folder = m_dir->filePath(u"Фото"_s);
        QVERIFY(QDir().mkpath(folder));
        for (const QString &name : {u"Снимок.jpg"_s, u"Заметки.txt"_s, u"Ёлка.PNG"_s})
            QVERIFY(touch(folder + u'/' + name));
        m_fake.answers = {Answer(std::optional(folder))};
        GalleryProvider gallery(m_fake.picker());
        QCoro::waitFor(gallery.selectFolder());
        QCOMPARE(gallery.selectedFolder(), std::optional(folder));
        // Sorted by code unit: "Ё" (U+0401) before "С" (U+0421).
        QCOMPARE(gallery.images(), (QStringList{folder + u"/Ёлка.PNG"_s, folder + u"/Снимок.jpg"_s}));
        for (const QString &path : gallery.images())
            QVERIFY2(QFile::exists(path), qPrintable(path));
    }

    // Cancelling leaves everything; another folder, or one that is gone,
    // leaves the selection.
    void followsThePickersAnswers()
    {
        const QString folder = makeMixedFolder();
        const QString empty = m_dir->filePath(u"empty"_s);
        QVERIFY(QDir().mkpath(empty));
        touch(empty + u"/notes.txt"_s);
        const QString gone = m_dir->filePath(u"gone"_s);
        m_fake.answers = {Answer(std::optional(folder)), Answer(std::nullopt), Answer(std::optional(gone)),
                          Answer(std::optional(empty))};
        GalleryProvider gallery(m_fake.picker());
        QCoro::waitFor(gallery.selectFolder());
        const QStringList listed = gallery.images();
        QCOMPARE(listed.size(), 7);
        QSignalSpy spy(&gallery, &GalleryProvider::changed);

        QCoro::waitFor(gallery.selectFolder()); // cancelled
        QCOMPARE(spy.count(), 0);
        QCOMPARE(gallery.selectedFolder(), std::optional(folder));
        QCOMPARE(gallery.images(), listed);

        QCoro::waitFor(gallery.selectFolder()); // no directory there
        QCOMPARE(spy.count(), 1);
        QCOMPARE(gallery.selectedFolder(), std::optional(gone));
        QCOMPARE(gallery.images(), listed);

        QCoro::waitFor(gallery.selectFolder()); // no images in it
        QCOMPARE(spy.count(), 2);
        QCOMPARE(gallery.selectedFolder(), std::optional(empty));
        QVERIFY(gallery.images().isEmpty());
        QCOMPARE(m_fake.calls, 4);
    }

    void logsFailures_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("pickerFails");
        QTest::addColumn<bool>("unreadable");
        QTest::newRow("dialog failed") << QString() << true << false;
        QTest::newRow("folder is a link to itself") << u"loop"_s << false << false;
        QTest::newRow("folder cannot be read") << u"locked"_s << false << true;
    }
    void logsFailures()
    {
        QFETCH(QString, folder);
        QFETCH(bool, pickerFails);
        QFETCH(bool, unreadable);
        const QString path = m_dir->filePath(folder);
        if (folder == u"loop"_s && !makeSymbolicLink(path, path))
            QSKIP("the system made no symbolic link (on Windows a user needs a privilege or developer mode; Wine makes "
                  "none)");
        if (unreadable) {
            QVERIFY(QDir().mkpath(path));
            QVERIFY(touch(path + u"/a.jpg"_s));
            QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
            if (!QDir(path).entryList(QDir::Files).isEmpty())
                QSKIP("permissions do not bind this user");
        }
        const QString shown = makeMixedFolder();
        m_fake.answers = {Answer(std::optional(shown)),
                          pickerFails ? Answer::failure(u"no portal"_s) : Answer(std::optional(path))};
        GalleryProvider gallery(m_fake.picker());
        QCoro::waitFor(gallery.selectFolder());
        const QStringList listed = gallery.images();
        QSignalSpy spy(&gallery, &GalleryProvider::changed);
        LogCapture log;
        QCoro::waitFor(gallery.selectFolder());
        if (unreadable)
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        QCOMPARE(spy.count(), 0);
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().startsWith(u"Error selecting folder: "_s), qPrintable(log.text()));
        if (pickerFails)
            QCOMPARE(log.lines().first(), u"Error selecting folder: no portal"_s);
        // The new folder is kept although its listing failed.
        QCOMPARE(gallery.selectedFolder(), std::optional(pickerFails ? shown : path));
        QCOMPARE(gallery.images(), listed);
    }

    // The folder is listed on a pool thread: with the pool busy, the caller
    // gets control back before any listing happened.
    void listsOffTheCallingThread()
    {
        const QString folder = makeMixedFolder();
        m_fake.answers = {Answer(std::optional(folder))};
        GalleryProvider gallery(m_fake.picker());
        QSignalSpy spy(&gallery, &GalleryProvider::changed);

        QThreadPool *pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        pool->setMaxThreadCount(1);
        QSemaphore release;
        pool->start([&release] { release.acquire(); });

        QCoro::Task<> selecting = gallery.selectFolder();
        QCoreApplication::processEvents();
        const bool waited = !selecting.isReady() && gallery.images().isEmpty() && spy.isEmpty();
        release.release();
        QCoro::waitFor(selecting);
        pool->setMaxThreadCount(threads);

        QVERIFY(waited);
        QCOMPARE(gallery.images().size(), 7);
        QCOMPARE(spy.count(), 1);
    }

    void thumbnailSize()
    {
        GalleryProvider gallery(m_fake.picker());
        QSignalSpy spy(&gallery, &GalleryProvider::changed);
        gallery.setThumbnailSize(ThumbnailSize::Medium);
        QCOMPARE(spy.count(), 1);
        gallery.setThumbnailSize(ThumbnailSize::Large);
        QCOMPARE(gallery.thumbnailSize(), ThumbnailSize::Large);
        QCOMPARE(spy.count(), 2);

        QCOMPARE(thumbnailSizeText(ThumbnailSize::Small), u"ThumbnailSize.small"_s);
        QCOMPARE(thumbnailSizeText(ThumbnailSize::Medium), u"ThumbnailSize.medium"_s);
        QCOMPARE(thumbnailSizeText(ThumbnailSize::Large), u"ThumbnailSize.large"_s);
    }

    void isImageFile_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("image");
        QTest::newRow("jpg") << u"/p/a.jpg"_s << true;
        QTest::newRow("upper case") << u"/p/IMG_0001.JPG"_s << true;
        QTest::newRow("mixed case") << u"/p/scan.Webp"_s << true;
        QTest::newRow("jpeg") << u"/p/a.jpeg"_s << true;
        QTest::newRow("several dots") << u"/p/a.b.png"_s << true;
        QTest::newRow("gif") << u"/p/a.gif"_s << true;
        QTest::newRow("bmp") << u"/p/a.bmp"_s << true;
        QTest::newRow("only an extension") << u"/p/.jpg"_s << true;
        QTest::newRow("later extension counts") << u"/p/photo.jpeg.bak"_s << false;
        QTest::newRow("raw") << u"/p/raw.cr2"_s << false;
        QTest::newRow("tiff") << u"/p/a.tiff"_s << false;
        QTest::newRow("trailing dot") << u"/p/a.jpg."_s << false;
        QTest::newRow("no dot") << u"/p/jpg"_s << false;
        QTest::newRow("dot only in a folder") << u"/p.jpg/raw"_s << false;
        QTest::newRow("windows path") << u"C:\\p\\a.PNG"_s << true;
    }
    void isImageFile()
    {
        QFETCH(QString, path);
        QFETCH(bool, image);
        QCOMPARE(GalleryProvider::isImageFile(path), image);
    }

private:
    // Images, non-images, a folder named like an image, and links.
    QString makeMixedFolder()
    {
        const QString folder = m_dir->filePath(u"mixed"_s);
        if (QDir(folder).exists())
            return folder;
        [&] {
            QVERIFY(QDir().mkpath(folder + u"/x.jpg"_s));
            QVERIFY(touch(folder + u"/x.jpg/inner.png"_s));
            for (const QString &name :
                 {u"IMG_0001.JPG"_s, u"scan.Webp"_s, u"photo.jpeg.bak"_s, u"notes.txt"_s, u"raw.cr2"_s, u"README"_s,
                  u"IMG_10.jpg"_s, u"IMG_9.jpg"_s, u"Z.jpg"_s, u"a.jpg"_s})
                QVERIFY(touch(folder + u'/' + name));
            if (makeSymbolicLink(folder + u"/IMG_9.jpg"_s, folder + u"/link.png"_s)) {
                QVERIFY(makeSymbolicLink(folder + u"/missing.jpg"_s, folder + u"/broken.gif"_s));
            } else {
#ifdef Q_OS_WIN
                // Without symbolic links, the link a user can make: a hard
                // one, an image like any other. A broken one cannot exist.
                QVERIFY(CreateHardLinkW(QDir::toNativeSeparators(folder + u"/link.png"_s).toStdWString().c_str(),
                                        QDir::toNativeSeparators(folder + u"/IMG_9.jpg"_s).toStdWString().c_str(),
                                        nullptr));
#else
                QFAIL("no symbolic link");
#endif
            }
#ifdef Q_OS_WIN
            // A shell shortcut to a photo is a file of its own kind
            // ("IMG_9.jpg.lnk" in the folder), no image: Explorer follows
            // it, the file system does not.
            QVERIFY(QFile::link(folder + u"/IMG_9.jpg"_s, folder + u"/IMG_9.jpg.lnk"_s));
            QVERIFY(QFileInfo(folder + u"/IMG_9.jpg.lnk"_s).isShortcut());
#endif
        }();
        return folder;
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    FakePicker m_fake;
};

QTEST_GUILESS_MAIN(TestGalleryProvider)
#include "tst_gallery_provider.moc"
