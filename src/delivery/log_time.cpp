#include "log_time.h"

using namespace Qt::StringLiterals;

namespace LogTime {

QString dateTime(const QDateTime &moment)
{
    // The clock gives milliseconds; the line keeps six places like the
    // durations beside it.
    return moment.toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s) + u"000"_s;
}

QString now()
{
    return dateTime(QDateTime::currentDateTime());
}

QString duration(std::chrono::nanoseconds span)
{
    using namespace std::chrono;
    const qint64 micros = std::max<qint64>(0, duration_cast<microseconds>(span).count());
    const qint64 seconds = micros / 1'000'000;
    return u"%1:%2:%3.%4"_s.arg(seconds / 3600)
            .arg((seconds / 60) % 60, 2, 10, QChar(u'0'))
            .arg(seconds % 60, 2, 10, QChar(u'0'))
            .arg(micros % 1'000'000, 6, 10, QChar(u'0'));
}

} // namespace LogTime
