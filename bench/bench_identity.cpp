// How long the photos of a folder take to get their fingerprints: 2,000
// camera JPEGs read cold from the disk through PhotoIdentityIndex, end to end
// from choosing the folder (identity_2000_s), against the floor of the same
// byte ranges read with plain read() on as many threads (identity_floor_s,
// identity_over_floor); the same folder again, when the link file knows every
// photo and nothing is read (identity_relist_s); moving 2,000 links of 20
// orders (relink_2000_s); and while fingerprints are read, the longest gap of
// a 1 ms timer on the UI thread (identity_max_ui_stall_ms) and the longest a
// posted tap waits there (identity_tap_ui_ms).
//
// The files are camera-sized (the size of one of two dozen generated 24 MP
// photos) and distinct (a comment with the file's number right after the
// start), but only their first and last 256 KiB are written: the middle is a
// hole, which the fingerprint never reads, so 2,000 of them take half a
// gigabyte of disk rather than fourteen. Made once under build-bench/.
// Cold means the files' pages were dropped (fsync, then
// posix_fadvise(POSIX_FADV_DONTNEED)), checked with mincore().
#include "bench_support.h"
#include "common/thread_priority.h"
#include "imaging/photo_fingerprint.h"
#include "providers/gallery_provider.h"
#include "providers/photo_identity_index.h"
#include "sample_photos.h"
#include "services/local_db_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int s_photos = 2000;
constexpr int s_distinct = 24;
constexpr qint64 s_written = 256 * 1024; // at each end

[[noreturn]] void fail(const QString &why)
{
    std::fprintf(stderr, "bench_identity: could not measure: %s\n", qPrintable(why));
    std::exit(1);
}

void waitUntil(const std::function<bool()> &done, int limitMs = 300'000)
{
    if (!BenchSupport::sleepUntil(done, limitMs, 1))
        fail(u"timed out"_s);
}

bool writeAt(int fd, const QByteArray &bytes, qint64 offset)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(offset + done));
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The folder of distinct camera-sized photos, holes in their middles.
QStringList makeFolder(const QString &root)
{
    const QString distinct = root + u"/distinct"_s;
    const QString folder = root + u"/identity_%1"_s.arg(s_photos);
    QDir().mkpath(distinct);
    QDir().mkpath(folder);
    QList<QByteArray> originals;
    for (int i = 0; i < s_distinct; ++i) {
        const QString path = distinct + u"/photo_%1.jpg"_s.arg(i, 2, 10, QChar(u'0'));
        if (!QFile::exists(path) && !SamplePhotos::writeCameraSizeJpeg(path, i))
            fail(u"cannot write "_s + path);
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            fail(u"cannot read "_s + path);
        originals << file.readAll();
    }
    QStringList paths;
    for (int i = 0; i < s_photos; ++i) {
        const QString path = folder + u"/IMG_%1.jpg"_s.arg(i, 5, 10, QChar(u'0'));
        paths << path;
        if (QFile::exists(path))
            continue;
        const QByteArray &original = originals[i % s_distinct];
        QByteArray comment = "\xff\xfe" + QByteArray("\x00\x12", 2) + QByteArray::number(i).rightJustified(16, '0');
        QByteArray bytes = original.left(2) + comment + original.mid(2);
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const bool ok = fd >= 0 && ::ftruncate(fd, off_t(bytes.size())) == 0 && writeAt(fd, bytes.left(s_written), 0)
                && writeAt(fd, bytes.right(s_written), bytes.size() - s_written);
        if (fd >= 0)
            ::close(fd);
        if (!ok)
            fail(u"cannot write "_s + path);
    }
    return paths;
}

// Drops the files' pages; true when none is left resident.
bool dropCaches(const QStringList &paths)
{
    bool cold = true;
    const long page = ::sysconf(_SC_PAGESIZE);
    for (const QString &path : paths) {
        const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        if (fd < 0)
            fail(u"cannot open "_s + path);
        ::fsync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        const off_t size = ::lseek(fd, 0, SEEK_END);
        void *map = ::mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            std::vector<unsigned char> resident(size_t((size + page - 1) / page));
            if (::mincore(map, size_t(size), resident.data()) == 0)
                cold = cold && std::none_of(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; });
            ::munmap(map, size_t(size));
        }
        ::close(fd);
    }
    return cold;
}

// The same byte ranges the fingerprint reads, with read() alone.
double floorSeconds(const QStringList &paths, int threads)
{
    std::atomic<int> next = 0;
    std::atomic<bool> failed = false;
    QElapsedTimer timer;
    timer.start();
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            yieldToTheUiThread();
            std::vector<char> buffer(PhotoFingerprint::pieceBytes);
            for (int i = next++; i < paths.size(); i = next++) {
                const int fd = ::open(QFile::encodeName(paths[i]).constData(), O_RDONLY);
                const off_t size = fd >= 0 ? ::lseek(fd, 0, SEEK_END) : 0;
                if (fd < 0 || ::pread(fd, buffer.data(), buffer.size(), 0) != ssize_t(buffer.size())
                    || ::pread(fd, buffer.data(), buffer.size(), size - off_t(buffer.size())) != ssize_t(buffer.size()))
                    failed = true;
                if (fd >= 0)
                    ::close(fd);
            }
        });
    }
    for (std::thread &worker : workers)
        worker.join();
    if (failed)
        fail(u"the floor could not read a file"_s);
    return double(timer.nsecsElapsed()) / 1e9;
}

qint64 threadCpuNs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct IdentityRun
{
    double seconds = 0;
    double maxStallMs = 0;
    double maxStallCpuMs = 0; // of it, the UI thread's own processor time
    double maxTapMs = 0;
    int reads = 0;
};

// From choosing the folder to every fingerprint, through a fresh link file
// (or the one given, which knows the photos already).
IdentityRun identityRun(const QString &folder, LocalDbService &database)
{
    GalleryProvider gallery(
            [folder]() -> QCoro::Task<Result<std::optional<QString>>> { co_return std::optional(folder); });
    PhotoIdentityIndex index(gallery, database);
    std::atomic<int> reads = 0;
    index.setFingerprinter([&reads](const QString &path) {
        ++reads;
        return fingerprintOf(path);
    });

    // A 1 ms timer's longest gap, and taps posted every 20 ms: how long each
    // waits for the UI thread.
    IdentityRun run;
    QElapsedTimer sinceTick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    qint64 cpuAtTick = threadCpuNs();
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double gapMs = double(sinceTick.nsecsElapsed()) / 1e6;
        const qint64 cpu = threadCpuNs();
        if (gapMs > run.maxStallMs) {
            run.maxStallMs = gapMs;
            run.maxStallCpuMs = double(cpu - cpuAtTick) / 1e6;
        }
        cpuAtTick = cpu;
        sinceTick.restart();
    });
    QTimer tapper;
    tapper.setInterval(20);
    QObject::connect(&tapper, &QTimer::timeout, [&] {
        QElapsedTimer posted;
        posted.start();
        QMetaObject::invokeMethod(
                &tapper, [&run, posted] { run.maxTapMs = std::max(run.maxTapMs, double(posted.nsecsElapsed()) / 1e6); },
                Qt::QueuedConnection);
    });

    QElapsedTimer timer;
    timer.start();
    sinceTick.start();
    ticker.start();
    tapper.start();
    QCoro::waitFor(gallery.selectFolder());
    if (gallery.images().size() != s_photos)
        fail(u"the gallery listed %1 photos"_s.arg(gallery.images().size()));
    waitUntil([&] { return index.isComplete(); });
    run.seconds = double(timer.nsecsElapsed()) / 1e9;
    ticker.stop();
    tapper.stop();
    run.reads = reads;
    for (const QString &path : gallery.images()) {
        if (!index.fingerprint(path))
            fail(u"no fingerprint for "_s + path);
    }
    return run;
}

double relinkSeconds(const QString &dbPath)
{
    LocalDbService database(dbPath);
    QList<PhotoIdentityRow> identities;
    QList<QPair<QString, QString>> moves;
    for (int i = 0; i < s_photos; ++i) {
        const QString from = u"/Volumes/card/DCIM/100CANON/IMG_%1.JPG"_s.arg(i, 5, 10, QChar(u'0'));
        const QString to = u"/home/photographer/2026-12-17 Ёлка/IMG_%1.JPG"_s.arg(i, 5, 10, QChar(u'0'));
        database.upsertLink(u"order-%1"_s.arg(i % 20), from, i % 3 == 0 ? 1 : 0);
        identities.append({from, 7'000'000 + i, 1'700'000'000'000 + i, u"%1"_s.arg(i, 64, 16, QChar(u'0'))});
        moves.append({from, to});
    }
    database.writeIdentities(identities);
    database.flush().waitForFinished();
    QElapsedTimer timer;
    timer.start();
    QFuture<Status> relinked = database.relinkPaths(moves, {});
    relinked.waitForFinished();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    if (!relinked.result())
        fail(u"relink failed: "_s + relinked.result().error());
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString root = QCoreApplication::applicationDirPath() + u"/identity_photos"_s;
    const QStringList paths = makeFolder(root);
    const QString folder = root + u"/identity_%1"_s.arg(s_photos);
    const int threads = std::clamp(QThread::idealThreadCount(), 1, 2);

    // Two rounds each, alternated; the better of each counts, as others'
    // work on the machine only ever makes a round slower.
    double identity = 1e9, floor = 1e9, maxStall = 0, maxStallCpu = 0, maxTap = 0;
    bool cold = true;
    QTemporaryDir dbDir;
    for (int round = 0; round < 2; ++round) {
        cold = dropCaches(paths) && cold;
        LocalDbService database(dbDir.filePath(u"round_%1.db"_s.arg(round)));
        const IdentityRun run = identityRun(folder, database);
        if (run.reads != s_photos)
            fail(u"a cold folder read %1 photos"_s.arg(run.reads));
        identity = std::min(identity, run.seconds);
        if (run.maxStallMs > maxStall) {
            maxStall = run.maxStallMs;
            maxStallCpu = run.maxStallCpuMs;
        }
        maxTap = std::max(maxTap, run.maxTapMs);
        cold = dropCaches(paths) && cold;
        floor = std::min(floor, floorSeconds(paths, threads));
    }
    std::printf("identity_cache: %s\n", cold ? "cold" : "warm");
    BenchSupport::print("identity_2000_s", identity);
    BenchSupport::print("identity_floor_s", floor);
    BenchSupport::print("identity_over_floor", identity / floor);

    // The link file of the last round knows every photo now.
    double relist = 1e9;
    for (int round = 0; round < 3; ++round) {
        LocalDbService database(dbDir.filePath(u"round_1.db"_s));
        const IdentityRun run = identityRun(folder, database);
        if (run.reads != 0)
            fail(u"a known folder read %1 photos"_s.arg(run.reads));
        relist = std::min(relist, run.seconds);
    }
    BenchSupport::print("identity_relist_s", relist);
    BenchSupport::print("relink_2000_s", relinkSeconds(dbDir.filePath(u"relink.db"_s)));
    BenchSupport::print("identity_max_ui_stall_ms", maxStall);
    BenchSupport::print("identity_max_ui_stall_cpu_ms", maxStallCpu);
    BenchSupport::print("identity_tap_ui_ms", maxTap);
    return 0;
}
