#pragma once

#include <QDateTime>
#include <QString>

#include <algorithm>
#include <chrono>

// How delivery log lines write a moment and a span of time, so that lines of
// different runs line up: "2026-05-14 12:30:00.123000" and "0:00:01.234567".
namespace LogTime {

QString dateTime(const QDateTime &moment);
QString now();
QString duration(std::chrono::nanoseconds span);

} // namespace LogTime
