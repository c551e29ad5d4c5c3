#include "send_progress_text.h"

#include <QLocale>

#include <cmath>

using namespace Qt::StringLiterals;

namespace SendProgressText {

namespace {

// Russian figures: a decimal comma, a thin group of thousands.
QString number(double value, int decimals)
{
    static const QLocale russian(QLocale::Russian, QLocale::Russia);
    return russian.toString(value, 'f', decimals);
}

// One decimal for small figures, none from ten up.
QString figure(double value)
{
    return number(value, value < 10 ? 1 : 0);
}

} // namespace

QString size(qint64 bytes)
{
    if (bytes >= 1'000'000'000)
        return number(double(bytes) / 1e9, 1) + u" ГБ"_s;
    if (bytes >= 1'000'000)
        return figure(double(bytes) / 1e6) + u" МБ"_s;
    return number(double(bytes) / 1e3, 0) + u" КБ"_s;
}

QString rate(double bitsPerSecond)
{
    if (bitsPerSecond >= 1e6)
        return figure(bitsPerSecond / 1e6) + u" Мбит/с"_s;
    return number(bitsPerSecond / 1e3, 0) + u" кбит/с"_s;
}

QString timeLeft(qint64 seconds)
{
    seconds = std::max<qint64>(0, seconds);
    if (seconds < 60)
        return u"~%1 с"_s.arg(std::max<qint64>(1, (seconds + 9) / 10 * 10));
    const qint64 minutes = (seconds + 30) / 60;
    if (minutes < 60)
        return u"~%1 мин"_s.arg(minutes);
    const qint64 rest = minutes % 60;
    return rest == 0 ? u"~%1 ч"_s.arg(minutes / 60) : u"~%1 ч %2 мин"_s.arg(minutes / 60).arg(rest);
}

QString bytesLine(const SendProgress &progress)
{
    if (progress.bytesTotal <= 0)
        return {};
    QString line;
    const qint64 total = progress.bytesTotal;
    const qint64 sent = std::clamp<qint64>(progress.bytesSent, 0, total);
    if (total >= 1'000'000'000) {
        line = number(double(sent) / 1e9, 1) + u" из "_s + size(total);
    } else {
        // The sent part keeps its decimal so that it visibly moves.
        line = number(double(sent) / 1e6, 1) + u" из "_s + figure(double(total) / 1e6) + u" МБ"_s;
    }
    if (progress.bitsPerSecond && *progress.bitsPerSecond > 0)
        line += u" · "_s + rate(*progress.bitsPerSecond);
    if (progress.secondsLeft)
        line += u" · "_s + timeLeft(*progress.secondsLeft);
    return line;
}

QString stripLine(const SendProgress &progress)
{
    QString line = u"Отправка"_s;
    if (progress.orderCount > 0)
        line += u": заказ %1 из %2"_s.arg(std::max(1, progress.orderNumber)).arg(progress.orderCount);
    line += u" · %1 из %2 фото"_s.arg(progress.uploadedCount).arg(progress.totalToUpload);
    if (progress.secondsLeft)
        line += u" · "_s + timeLeft(*progress.secondsLeft);
    return line;
}

QString endLine(int orders, int failed, bool stopped)
{
    QString line = (stopped ? u"Отправка остановлена: "_s : u"Отправка завершена: "_s) + QString::number(orders) + u' '
            + plural(orders, u"заказ"_s, u"заказа"_s, u"заказов"_s);
    if (failed > 0)
        line += u", %1 %2"_s.arg(failed).arg(plural(failed, u"с ошибкой"_s, u"с ошибками"_s, u"с ошибками"_s));
    return line;
}

} // namespace SendProgressText
