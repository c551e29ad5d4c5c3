// How long the program takes from process start to the first painted frame of
// its window, with an empty link database and with one of 100,000 links, so a
// long history of choices is seen never to slow the start. Each start is a
// fresh process of this same program in its child role, which starts the
// application the way main() does and reports, on its standard output, the
// monotonic clock at the end of the first frame's painting; the parent takes
// its own reading just before starting it. The child also reports when the
// links have been read and the longest stall of the UI thread until then.
//
// Starts alternate between the two databases and the medians are printed.
#include "app/application.h"
#include "bench_support.h"
#include "common/start_task.h"
#include "providers/photo_set_provider.h"
#include "services/local_db_service.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QWindow>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

constexpr int s_largeLinks = 100'000;
constexpr int s_photosPerOrder = 500;
constexpr int s_starts = 9;

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Sees a window's expose or update request through to its end and notes the
// moment when it painted something: the first frame is then on its way to the
// screen.
class FirstFrameProbe : public QObject
{
public:
    std::optional<qint64> frameNs;

protected:
    bool eventFilter(QObject *receiver, QEvent *event) override
    {
        if (frameNs)
            return false;
        if (event->type() == QEvent::Paint) {
            m_painted = true;
            return false;
        }
        const bool frameEvent = event->type() == QEvent::Expose || event->type() == QEvent::UpdateRequest;
        if (!frameEvent || !receiver->isWindowType() || m_delivering)
            return false;
        m_delivering = true;
        m_painted = false;
        receiver->event(event);
        m_delivering = false;
        if (m_painted)
            frameNs = monotonicNs();
        return true;
    }

private:
    bool m_delivering = false;
    bool m_painted = false;
};

// The child: the program's own start-up, watched.
int runChild(int argc, char *argv[])
{
    QApplication app(argc, argv);
    FirstFrameProbe probe;
    app.installEventFilter(&probe);
    Application::prepareProcess();

    Application application(Endpoints::defaults(), LocalDbService::defaultFilePath());
    std::optional<qint64> loadedNs;
    qint64 longestGapNs = 0;
    qint64 lastBeatNs = 0;
    QTimer heartbeat;
    heartbeat.setInterval(2);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const qint64 now = monotonicNs();
        if (lastBeatNs != 0)
            longestGapNs = std::max(longestGapNs, now - lastBeatNs);
        lastBeatNs = now;
        if (probe.frameNs && loadedNs)
            QCoreApplication::quit();
    });
    heartbeat.start();

    startTask([](Application &application, std::optional<qint64> &loadedNs) -> QCoro::Task<> {
        const Status started = co_await application.start();
        if (!started) {
            std::fprintf(stderr, "start-up failed: %s\n", qPrintable(started.error()));
            QCoreApplication::exit(1);
            co_return;
        }
        QObject::connect(application.photoSetProvider(), &PhotoSetProvider::changed, [&loadedNs] {
            if (!loadedNs)
                loadedNs = monotonicNs();
        });
    }(application, loadedNs));

    QTimer::singleShot(20'000, [] {
        std::fprintf(stderr, "no frame or no links within 20 s\n");
        QCoreApplication::exit(1);
    });
    const int status = app.exec();
    if (status != 0 || !probe.frameNs || !loadedNs)
        return status != 0 ? status : 1;
    std::printf("frame_ns %lld\nloaded_ns %lld\nstall_ns %lld\n", static_cast<long long>(*probe.frameNs),
                static_cast<long long>(*loadedNs), static_cast<long long>(longestGapNs));
    return 0;
}

// A link database the way years of work leave it: hundreds of orders of
// hundreds of photos, half of them delivered with a photo id.
bool writeLargeDatabase(const QString &path)
{
    LocalDbService db(path);
    QFuture<Status> last;
    for (int i = 0; i < s_largeLinks; ++i) {
        const QString orderId = QString::number(100000 + i / s_photosPerOrder);
        const QString photo = u"D:/Фото/Свадьбы/2026-%1/IMG_%2.jpg"_s.arg(i / s_photosPerOrder, 3, 10, QChar(u'0'))
                                      .arg(i, 6, 10, QChar(u'0'));
        const bool sent = (i / s_photosPerOrder) % 2 == 0;
        last = sent ? db.upsertLink(orderId, photo, 1, u"ph_%1"_s.arg(i)) : db.upsertLink(orderId, photo, 0);
    }
    last.waitForFinished();
    if (!last.result()) {
        std::fprintf(stderr, "cannot write the link database: %s\n", qPrintable(last.result().error()));
        return false;
    }
    return true;
}

struct Start
{
    double frameMs = 0;
    double loadedMs = 0;
    double stallMs = 0;
};

std::optional<Start> startOnce(const QString &self, const QString &dataHome)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The application-data folder, and with it the link database, lies there.
    environment.insert(u"XDG_DATA_HOME"_s, dataHome);
    environment.insert(u"QT_QPA_PLATFORM"_s, environment.value(u"QT_QPA_PLATFORM"_s, u"offscreen"_s));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    const qint64 startedNs = monotonicNs();
    child.start(self, {u"--child"_s});
    if (!child.waitForFinished(30'000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        std::fprintf(stderr, "a start failed: %s%s\n", child.readAllStandardError().constData(),
                     qPrintable(child.errorString()));
        return std::nullopt;
    }
    QHash<QByteArray, qint64> values;
    for (const QByteArray &line : child.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() == 2)
            values.insert(parts[0], parts[1].toLongLong());
    }
    if (!values.contains("frame_ns") || !values.contains("loaded_ns")) {
        std::fprintf(stderr, "a start did not report its frame\n");
        return std::nullopt;
    }
    return Start{(values["frame_ns"] - startedNs) / 1e6, (values["loaded_ns"] - startedNs) / 1e6,
                 values["stall_ns"] / 1e6};
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);

    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(u"Vornel"_s);
    QCoreApplication::setApplicationName(u"kvirl"_s);
    QTemporaryDir root;
    const QString emptyHome = root.filePath(u"empty"_s);
    const QString largeHome = root.filePath(u"large"_s);
    const QString largeFolder = largeHome + u"/Vornel/kvirl"_s;
    if (!root.isValid() || !QDir().mkpath(emptyHome) || !QDir().mkpath(largeFolder)
        || !writeLargeDatabase(largeFolder + u'/' + QLatin1StringView(LocalDbService::fileName)))
        return 1;

    const QString self = QCoreApplication::applicationFilePath();
    // One start of each first, so both measure a warm disk cache and loader.
    if (!startOnce(self, emptyHome) || !startOnce(self, largeHome))
        return 1;
    QList<double> emptyFrames, largeFrames, largeLoaded, largeStalls;
    for (int i = 0; i < s_starts; ++i) {
        const std::optional<Start> empty = startOnce(self, emptyHome);
        const std::optional<Start> large = startOnce(self, largeHome);
        if (!empty || !large)
            return 1;
        emptyFrames << empty->frameMs;
        largeFrames << large->frameMs;
        largeLoaded << large->loadedMs;
        largeStalls << large->stallMs;
    }
    const double emptyMs = median(emptyFrames);
    const double largeMs = median(largeFrames);
    BenchSupport::print("startup_empty_ms", emptyMs);
    BenchSupport::print("startup_large_db_ms", largeMs);
    BenchSupport::print("startup_large_over_empty", largeMs / emptyMs);
    BenchSupport::print("large_db_links_loaded_ms", median(largeLoaded));
    BenchSupport::print("large_db_max_ui_stall_ms", median(largeStalls));
    return 0;
}
