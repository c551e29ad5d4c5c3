#pragma once

// A round of the uplink benchmark runs in a process of its own, started by
// the benchmark with `--round MODE BASE FOLDER PHOTOS LANES RETRIES`; it ends
// by printing its figures (LinkBench::printFigures).
//  - deliver: one delivery of the order, to its end;
//  - first: a delivery until the bar first moves, then stopped;
//  - stop: a delivery whose request for upload slots the stand-in holds,
//    stopped 3 s in;
//  - work: a delivery while the photographer works in the gallery
//    (LinkWork).

#include <QString>
#include <QStringList>

#include <optional>

namespace LinkChild {

inline const QString orderId = QStringLiteral("1002");

struct Args
{
    QString mode;
    QString base;   // the stand-in's base URL
    QString folder; // the order's photos are the first `photos` of it, by name
    int photos = 0;
    int lanes = 0; // 0: the run's own count
    bool retries = true;
};

QStringList arguments(const Args &args);
// None when `arguments` (the program's, its name first) are not a round's.
std::optional<Args> parse(const QStringList &arguments);

// The first `count` photos of `folder`, by name; the round fails when it has
// fewer.
QStringList orderPhotos(const QString &folder, int count);

// Runs the round the arguments name in this process; its exit code.
int run(const Args &args);

} // namespace LinkChild
