#pragma once

#include <QByteArrayView>
#include <QDate>
#include <QFile>
#include <QString>

#include <functional>

// The log's copy on disk, for a photographer to send when something went
// wrong: on Windows the program has no console, so this is the only place its
// lines reach. One file a day in its own folder (kvirl-2026-12-17.log), the
// last keptDays days kept. A day's file that reaches maxFileBytes becomes its
// earlier part (kvirl-2026-12-17.1.log, replacing the one before) and a fresh
// file begins: the newest lines, the ones a log is sent for, are always there,
// and a day never takes more than two files' worth of the disk.
//
// Every line goes to the system as it is written (no buffer in the process),
// so a crash loses nothing logged before it. Failing to open or write is
// silent: the console keeps the line. Not safe for use from several threads
// at once; logLine() serialises its callers.
class LogFile
{
public:
    struct Options
    {
        QString folder;
        // The time, in milliseconds since the epoch: the system's unless told
        // otherwise. A line belongs to the local day of that moment.
        std::function<qint64()> clock = nullptr;
        qint64 maxFileBytes = 10 * 1024 * 1024;
        int keptDays = 14;
    };

    explicit LogFile(Options options);

    // Where the program keeps its logs: "logs" beside the link database in
    // the per-user application data; empty when the system names no such folder.
    static QString defaultFolder();
    static QString fileName(QDate day);
    static QString earlierPartName(QDate day);

    const QString &folder() const { return m_options.folder; }

    // Appends one line, given without its end, to the day's file.
    void write(QByteArrayView line);

private:
    void checkDay();
    void beginDay(QDate day);
    void removeOldFiles(QDate today) const;
    bool startNextPart();
    QByteArray cutToFit(QByteArrayView line) const;

    Options m_options;
    QFile m_file;
    QDate m_day;
    // The local date is asked for again only at the next midnight, at the
    // latest a minute on (a clock or zone changed meanwhile), or when the
    // clock went back: asking costs more than writing a line.
    qint64 m_dayCheckedAt = 0;
    qint64 m_nextDayCheck = 0;
    qint64 m_size = 0;
};
