#include "log.h"

#include "common/log_file.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstdio>
#include <utility>

namespace {
QMutex s_mutex;
LogCapture *s_capture = nullptr;
// Never destroyed at exit: a thread may still log while statics go, and
// every line is in the system's hands already, so nothing is left to close.
LogFile *s_file = nullptr;
} // namespace

void logLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    QMutexLocker lock(&s_mutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    if (s_file)
        s_file->write(bytes);
    for (LogCapture *c = s_capture; c; c = c->m_previous)
        c->m_lines.append(line);
}

void setLogFile(std::unique_ptr<LogFile> file)
{
    LogFile *previous = nullptr;
    {
        QMutexLocker lock(&s_mutex);
        previous = std::exchange(s_file, file.release());
    }
    delete previous;
}

QString logFolder()
{
    QMutexLocker lock(&s_mutex);
    return s_file ? s_file->folder() : QString();
}

void logServerAnswer(const QString &component, int status, const QString &body)
{
    const QString tag = u'[' + component + u']';
    logLine(QStringLiteral("📡 ") + tag + QStringLiteral(" Получен ответ от сервера"));
    logLine(QStringLiteral("📊 ") + tag + QStringLiteral(" Статус код: ") + QString::number(status));
    logLine(QStringLiteral("📄 ") + tag + QStringLiteral(" Тело ответа: ") + body);
}

LogCapture::LogCapture()
{
    QMutexLocker lock(&s_mutex);
    m_previous = s_capture;
    s_capture = this;
}

LogCapture::~LogCapture()
{
    QMutexLocker lock(&s_mutex);
    // Captures are scoped, so they end in the reverse order they began.
    s_capture = m_previous;
}

QStringList LogCapture::lines() const
{
    QMutexLocker lock(&s_mutex);
    return m_lines;
}
