#include "log.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstdio>

namespace {
QMutex s_mutex;
LogCapture *s_capture = nullptr;
}

void logLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8();
    QMutexLocker lock(&s_mutex);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
    for (LogCapture *c = s_capture; c; c = c->m_previous)
        c->m_lines.append(line);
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
