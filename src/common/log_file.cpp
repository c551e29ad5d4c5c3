#include "log_file.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>

using namespace Qt::StringLiterals;

LogFile::LogFile(Options options) : m_options(std::move(options))
{
    if (m_options.folder.isEmpty())
        return;
    QDir().mkpath(m_options.folder);
    checkDay();
}

QString LogFile::defaultFolder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return data.isEmpty() ? QString() : data + u"/logs"_s;
}

QString LogFile::fileName(QDate day)
{
    return u"kvirl-"_s + day.toString(Qt::ISODate) + u".log"_s;
}

QString LogFile::earlierPartName(QDate day)
{
    return u"kvirl-"_s + day.toString(Qt::ISODate) + u".1.log"_s;
}

void LogFile::checkDay()
{
    const qint64 now = m_options.clock ? m_options.clock() : QDateTime::currentMSecsSinceEpoch();
    if (m_day.isValid() && now >= m_dayCheckedAt && now < m_nextDayCheck)
        return;
    const QDate day = QDateTime::fromMSecsSinceEpoch(now).date();
    m_dayCheckedAt = now;
    m_nextDayCheck = std::min(QDateTime(day.addDays(1), QTime(0, 0)).toMSecsSinceEpoch(), now + 60'000);
    if (day != m_day)
        beginDay(day);
}

void LogFile::write(QByteArrayView line)
{
    if (m_options.folder.isEmpty())
        return;
    checkDay();
    if (!m_file.isOpen())
        return;
    QByteArray bytes = line.size() + 1 > m_options.maxFileBytes ? cutToFit(line) : line.toByteArray();
    bytes.append('\n');
    if (m_size > 0 && m_size + bytes.size() > m_options.maxFileBytes && !startNextPart())
        return;
    // One write per line, so that the line reaches the system whole.
    if (const qint64 written = m_file.write(bytes); written > 0)
        m_size += written;
}

void LogFile::beginDay(QDate day)
{
    m_file.close();
    m_day = day;
    m_size = 0;
    removeOldFiles(day);
    m_file.setFileName(QDir(m_options.folder).filePath(fileName(day)));
    // A file already there (an earlier start the same day) is added to; a
    // file that cannot be opened leaves the day's lines to the console.
    if (m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        m_size = m_file.size();
}

void LogFile::removeOldFiles(QDate today) const
{
    static const QRegularExpression pattern(uR"(^kvirl-(\d{4}-\d{2}-\d{2})(\.1)?\.log$)"_s);
    const QDate oldestKept = today.addDays(1 - qint64(m_options.keptDays));
    const QDir dir(m_options.folder);
    // Only the files this class names; whatever else lies in the folder stays.
    // A day after today (a clock that was set back) stays too.
    for (const QString &name : dir.entryList({u"kvirl-*.log"_s}, QDir::Files)) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (!match.hasMatch())
            continue;
        const QDate day = QDate::fromString(match.captured(1), Qt::ISODate);
        if (day.isValid() && day < oldestKept)
            QFile::remove(dir.filePath(name));
    }
}

bool LogFile::startNextPart()
{
    const QString current = m_file.fileName();
    const QString earlier = QDir(m_options.folder).filePath(earlierPartName(m_day));
    m_file.close();
    m_size = 0;
    QFile::remove(earlier);
    // A file that will not move (another copy of the program holds it open,
    // on Windows) takes no more lines that day rather than outgrow the bound.
    if (!QFile::rename(current, earlier))
        return false;
    m_file.setFileName(current);
    return m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
}

QByteArray LogFile::cutToFit(QByteArrayView line) const
{
    // A line as long as a whole file (an answer's body) keeps its beginning.
    const QByteArray mark = (u" … [строка обрезана: "_s + QString::number(line.size()) + u" байт]"_s).toUtf8();
    qsizetype keep = std::clamp<qsizetype>(m_options.maxFileBytes - 1 - mark.size(), 0, line.size());
    // Back to the start of a character, so the file stays valid UTF-8.
    while (keep > 0 && keep < line.size() && (uchar(line[keep]) & 0xC0) == 0x80)
        --keep;
    return line.first(keep).toByteArray() + mark;
}
