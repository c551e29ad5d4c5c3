#pragma once

// What the benchmarks share: the figure lines they print, their peak memory,
// and folders of camera-sized photos made of hard links to a few distinct
// ones, so thousands of 7 MB files take the disk of two dozen.

#include "sample_photos.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

namespace BenchSupport {

// The address the stand-in backend printed on its console once it listens;
// empty until a whole line of it is there.
inline QString standInAddress(const QString &consolePath)
{
    QFile file(consolePath);
    const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    const qsizetype at = text.indexOf("http://");
    const qsizetype end = at >= 0 ? text.indexOf('\n', at) : -1;
    return end > at ? QString::fromUtf8(text.mid(at, end - at)).trimmed() : QString();
}

// Waits in the event loop, asleep between events as the program is, looking
// every `everyMs`: a loop spinning on processEvents() would hold a core the
// workers need. False when `limitMs` passed first.
inline bool sleepUntil(const std::function<bool()> &done, int limitMs, int everyMs = 2)
{
    if (done())
        return true;
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QTimer check;
    check.setInterval(everyMs);
    bool timedOut = false;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        } else if (timer.elapsed() > limitMs) {
            timedOut = true;
            loop.quit();
        }
    });
    check.start();
    loop.exec();
    return !timedOut;
}

// One figure as `name: value`, flushed at once.
inline void print(const char *name, double value)
{
    std::printf("%s: %.4g\n", name, value);
    std::fflush(stdout);
}

// The longest gap between the ticks of a 2 ms timer on this thread while it
// runs: the longest the thread's event loop was held. Also the most
// processor time the thread spent between two ticks: on a machine others
// keep busy the gap also holds the time the thread waited for a core, this
// only what the thread itself did.
class Heartbeat
{
public:
    Heartbeat()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(2);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longestNs = std::max(m_longestNs, m_sinceTick.nsecsElapsed());
            m_sinceTick.restart();
            const qint64 cpu = threadCpuNs();
            m_busiestNs = std::max(m_busiestNs, cpu - m_cpuAtTick);
            m_cpuAtTick = cpu;
        });
    }
    void start()
    {
        m_longestNs = 0;
        m_busiestNs = 0;
        m_cpuAtTick = threadCpuNs();
        m_sinceTick.start();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    double longestGapMs() const { return double(m_longestNs) / 1e6; }
    double busiestGapMs() const { return double(m_busiestNs) / 1e6; }

private:
    static qint64 threadCpuNs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    }

    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_longestNs = 0;
    qint64 m_busiestNs = 0;
    qint64 m_cpuAtTick = 0;
};

inline double peakRssMb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

// `count` links named IMG_00000.jpg … in root/folderName to `distinct`
// generated photos in root/distinct; files already there are kept. Empty,
// with `error` set, when a photo or a link cannot be made.
inline QStringList linkedPhotos(const QString &root, const QString &folderName, int count, int distinct, QString *error)
{
    const QString originals = root + QStringLiteral("/distinct");
    QDir().mkpath(originals);
    const auto original = [&](int i) {
        return originals + QStringLiteral("/photo_%1.jpg").arg(i % distinct, 2, 10, QChar(u'0'));
    };
    for (int i = 0; i < distinct; ++i) {
        if (!QFile::exists(original(i)) && !SamplePhotos::writeCameraSizeJpeg(original(i), i)) {
            *error = QStringLiteral("cannot write ") + original(i);
            return {};
        }
    }
    const QString folder = root + u'/' + folderName;
    QDir().mkpath(folder);
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString link = folder + QStringLiteral("/IMG_%1.jpg").arg(i, 5, 10, QChar(u'0'));
        if (!QFile::exists(link)
            && ::link(QFile::encodeName(original(i)).constData(), QFile::encodeName(link).constData()) != 0) {
            *error = QStringLiteral("cannot link ") + link;
            return {};
        }
        paths << link;
    }
    return paths;
}

} // namespace BenchSupport
