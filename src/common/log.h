#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class LogFile;

// One UTF-8 line per event on standard output, flushed at once, so that a log
// cut off by a crash still holds everything up to it; the same line goes to
// the log file, once one is set. Safe to call from any thread.
void logLine(const QString &line);

// From now on every line also goes to `file` (none: to the console alone),
// which replaces the one set before. The program sets one at start; tests
// that look at the file set their own in a folder of their own.
void setLogFile(std::unique_ptr<LogFile> file);
// The folder of the log file set, or empty when there is none.
QString logFolder();

// The three lines a service writes when an answer arrives: that it came, its
// status and its body. `component` is the tag without brackets.
void logServerAnswer(const QString &component, int status, const QString &body);

// Collects the lines written while it lives, besides writing them as usual.
// Used by tests that check what the log carries (never a token, a code or a
// pre-signed query).
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList lines() const;
    QString text() const { return lines().join(u'\n'); }

private:
    QStringList m_lines;
    LogCapture *m_previous = nullptr;
    friend void logLine(const QString &line);
};
