// How long 1,000 ticks of photos take to reach the link database file: each
// tick is an upsert for its own photo, issued one after another without
// waiting, the way quick clicks arrive. Measured until the last one has
// committed, with writes grouped into shared commits and, as the baseline in
// the same run, with one commit per write. Each mode writes a fresh file in a
// folder under the current directory, so the figures are those of the disk
// the project lives on rather than a memory-backed /tmp.
#include "services/local_db_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <cstdio>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

constexpr int s_ticks = 1000;

// SQLite's file change counter grows by one per committed write transaction.
std::optional<quint32> commitCounter(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray header = file.read(28);
    if (header.size() != 28)
        return std::nullopt;
    return qFromBigEndian<quint32>(header.constData() + 24);
}

struct Measured
{
    double seconds = 0;
    quint32 commits = 0;
};

// Empty when a write failed or the file does not hold every tick.
std::optional<Measured> measure(const QString &path, LocalDbService::CommitMode mode)
{
    Measured m;
    std::optional<quint32> before;
    {
        LocalDbService db(path, mode);
        // Opening the file and creating the schema are not part of a tick.
        const auto opened = db.loadStatusByLink();
        if (!opened.result()) {
            std::fprintf(stderr, "cannot open %s: %s\n", qPrintable(path), qPrintable(opened.result().error()));
            return std::nullopt;
        }
        before = commitCounter(path);

        QList<QFuture<Status>> ticks;
        ticks.reserve(s_ticks);
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < s_ticks; ++i)
            ticks << db.upsertLink(u"4711"_s, u"/photos/event/IMG_%1.jpg"_s.arg(i, 4, 10, QChar(u'0')), 0);
        // Answers come in issue order: the last one ends the measurement.
        ticks.last().waitForFinished();
        m.seconds = timer.nsecsElapsed() / 1e9;

        for (const QFuture<Status> &tick : std::as_const(ticks)) {
            if (!tick.isFinished() || !tick.result()) {
                std::fprintf(stderr, "a tick failed: %s\n", qPrintable(tick.result().error()));
                return std::nullopt;
            }
        }
        const auto stored = db.loadStatusByLink().result();
        if (!stored || stored->size() != s_ticks) {
            std::fprintf(stderr, "the file holds %lld links, not %d\n", stored ? qlonglong(stored->size()) : -1LL,
                         s_ticks);
            return std::nullopt;
        }
    }
    const std::optional<quint32> after = commitCounter(path);
    if (before && after)
        m.commits = *after - *before;
    return m;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir(QDir::currentPath() + u"/bench-db-XXXXXX"_s);
    if (!dir.isValid()) {
        std::fprintf(stderr, "cannot make a folder under %s\n", qPrintable(QDir::currentPath()));
        return 1;
    }
    const auto grouped = measure(dir.filePath(u"grouped.db"_s), LocalDbService::CommitMode::Grouped);
    const auto single = measure(dir.filePath(u"each.db"_s), LocalDbService::CommitMode::EachWrite);
    if (!grouped || !single || grouped->seconds <= 0)
        return 1;

    const QStorageInfo storage(dir.path());
    std::printf("db_file_system: %s %s\n", storage.fileSystemType().constData(), qPrintable(storage.device()));
    std::printf("db_ticks: %d\n", s_ticks);
    std::printf("db_ticks_s: %.4f\n", grouped->seconds);
    std::printf("db_ticks_commits: %u\n", grouped->commits);
    std::printf("db_ticks_per_commit_s: %.4f\n", single->seconds);
    std::printf("db_ticks_per_commit_commits: %u\n", single->commits);
    std::printf("db_speedup: %.1f\n", single->seconds / grouped->seconds);
    return 0;
}
