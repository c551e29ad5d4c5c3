#include "sleep_inhibitor.h"

#include "common/log.h"

#if defined(Q_OS_WIN)
#include <qt_windows.h>
#else
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusUnixFileDescriptor>
#include <QPointer>

#include <optional>
#endif

using namespace Qt::StringLiterals;

namespace {

void logFailure(const QString &why)
{
    // The system's words, kept to one short line.
    logLine(u"⚠️ [SleepInhibitor] Не удалось запретить сон компьютера: "_s
            + why.left(300));
}

} // namespace

#if defined(Q_OS_WIN)

namespace {
// The execution state belongs to the thread: every inhibitor on it shares it,
// and only the last one to let go clears it.
thread_local int t_holders = 0;
} // namespace

struct SleepInhibitor::Platform
{
    bool held = false;
};

SleepInhibitor::SleepInhibitor(QObject *parent) : QObject(parent), m_platform(std::make_unique<Platform>())
{
}

SleepInhibitor::~SleepInhibitor()
{
    release();
}

void SleepInhibitor::acquire(const QString &)
{
    if (m_acquired)
        return;
    m_acquired = true;
    if (t_holders == 0 && SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) == 0) {
        logFailure(u"SetThreadExecutionState, ошибка "_s + QString::number(GetLastError()));
        return;
    }
    ++t_holders;
    m_platform->held = true;
}

void SleepInhibitor::release()
{
    if (!m_acquired)
        return;
    m_acquired = false;
    if (!m_platform->held)
        return;
    m_platform->held = false;
    if (--t_holders == 0)
        SetThreadExecutionState(ES_CONTINUOUS);
}

bool SleepInhibitor::isHeld() const
{
    return m_platform->held;
}

#else

namespace {
// logind answers at once; a bus that does not answer in this time is taken
// for a refusal (and a lock that comes later is dropped with the answer).
constexpr int answerLimitMs = 10'000;
} // namespace

struct SleepInhibitor::Platform
{
    // The system bus is connected at the first acquire, not before.
    std::optional<QDBusConnection> bus;
    QString service;
    // The question in flight, until its answer has been read.
    QPointer<QDBusPendingCallWatcher> pending;
    QDBusUnixFileDescriptor lock;
};

SleepInhibitor::SleepInhibitor(QObject *parent) : QObject(parent), m_platform(std::make_unique<Platform>())
{
    m_platform->service = QString::fromLatin1(logindService);
}

SleepInhibitor::SleepInhibitor(const QDBusConnection &bus, const QString &service, QObject *parent)
    : QObject(parent)
    , m_platform(std::make_unique<Platform>())
{
    m_platform->bus = bus;
    m_platform->service = service;
}

SleepInhibitor::~SleepInhibitor()
{
    release();
}

void SleepInhibitor::acquire(const QString &reason)
{
    if (m_acquired)
        return;
    m_acquired = true;
    if (!m_platform->bus)
        m_platform->bus = QDBusConnection::systemBus();
    const QDBusConnection &bus = *m_platform->bus;
    if (!bus.isConnected()) {
        logFailure(bus.lastError().message());
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(m_platform->service, QString::fromLatin1(logindPath),
                                                       QString::fromLatin1(logindInterface), u"Inhibit"_s);
    // What is held off, who asks, why, and that sleep waits for the release
    // (not merely a moment's delay).
    call << u"sleep"_s << u"квирл"_s << reason << u"block"_s;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, answerLimitMs), this);
    m_platform->pending = watcher;
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
        if (reply.isError()) {
            logFailure(reply.error().message());
            return;
        }
        const QDBusUnixFileDescriptor lock = reply.value();
        if (!lock.isValid()) {
            logFailure(u"в ответе нет дескриптора"_s);
            return;
        }
        m_platform->lock = lock;
    });
}

void SleepInhibitor::release()
{
    if (!m_acquired)
        return;
    m_acquired = false;
    // Gone at once, so an answer still on its way reaches nobody: dropped
    // with it, the lock in it is closed.
    delete m_platform->pending.data();
    // The last copy of the descriptor closes it, which ends the lock.
    m_platform->lock = QDBusUnixFileDescriptor();
}

bool SleepInhibitor::isHeld() const
{
    return m_platform->lock.isValid();
}

#endif
