#pragma once

// What the uplink benchmark's processes share: how they give up, where the
// stand-in's endpoints are, how they wait, and the one line in which a
// round's process hands its figures to the benchmark.

#include "bench_support.h"
#include "services/endpoints.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

namespace LinkBench {

// The stand-in a process started, if any: it must not outlive the benchmark.
inline QProcess *&backendToKill()
{
    static QProcess *backend = nullptr;
    return backend;
}

[[noreturn]] inline void fail(const QString &why)
{
    std::fprintf(stderr, "bench_delivery_link: could not measure: %s\n", qPrintable(why));
    if (QProcess *backend = backendToKill())
        backend->kill();
    std::exit(1);
}

inline Endpoints endpointsAt(const QString &base)
{
    using namespace Qt::StringLiterals;
    return Endpoints{base + u"/api/my-party"_s,  base + u"/api/my-events"_s,    base + u"/functions/orders"_s,
                     base + u"/functions/otp"_s, base + u"/functions/photos"_s, base + u"/functions/photo-sets"_s,
                     u"kvirl_test_bot"_s};
}

// Waits in the event loop for `what`, looking every 2 ms.
inline void waitUntil(const std::function<bool()> &done, int limitMs, const QString &what)
{
    if (!BenchSupport::sleepUntil(done, limitMs))
        fail(QStringLiteral("timed out waiting for ") + what);
}

// A pause of the event loop, events handled meanwhile.
inline void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A round's process ends with one line `figures NAME VALUE ...`.
using Figures = QHash<QString, double>;

inline void printFigures(const Figures &figures)
{
    QByteArray line = "figures";
    for (auto it = figures.cbegin(); it != figures.cend(); ++it)
        line += ' ' + it.key().toLatin1() + ' ' + QByteArray::number(it.value(), 'f', 6);
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

// The figures of the last such line in `output`; none when it has none or
// it cannot be read.
inline std::optional<Figures> readFigures(const QByteArray &output)
{
    const qsizetype at = output.lastIndexOf("figures");
    if (at < 0)
        return std::nullopt;
    const QList<QByteArray> words = output.mid(at).split('\n').value(0).trimmed().split(' ');
    if (words.size() % 2 != 1)
        return std::nullopt;
    Figures figures;
    for (qsizetype i = 1; i + 1 < words.size(); i += 2) {
        bool ok = false;
        const double value = words.at(i + 1).toDouble(&ok);
        if (!ok)
            return std::nullopt;
        figures.insert(QString::fromLatin1(words.at(i)), value);
    }
    return figures;
}

} // namespace LinkBench
