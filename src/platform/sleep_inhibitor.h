#pragma once

#include <QObject>
#include <QString>

#include <memory>

#if !defined(Q_OS_WIN)
class QDBusConnection;
#endif

// Keeps the computer from going to sleep while something long runs: a laptop
// that sleeps mid-delivery stalls every upload. acquire() asks, release()
// (or the destructor) lets go; asking again while held keeps the one lock.
// Neither ever waits: the answer comes later, and a refusal or a missing
// service is logged in one line, never shown. Use it on the UI thread.
//
// On Windows the thread's execution state says the system is required (it is
// kept per thread, so acquire and release belong on the same one). On the free
// desktops logind hands out an inhibitor lock, a file descriptor held until
// release; closing it ends the lock.
class SleepInhibitor : public QObject
{
    Q_OBJECT
public:
    explicit SleepInhibitor(QObject *parent = nullptr);
#if !defined(Q_OS_WIN)
    // Asks `service` on `bus` in place of logind on the system bus: tests put
    // a stand-in on a private session bus.
    SleepInhibitor(const QDBusConnection &bus, const QString &service, QObject *parent = nullptr);
#endif
    ~SleepInhibitor() override;

    static constexpr auto logindService = "org.freedesktop.login1";
    static constexpr auto logindPath = "/org/freedesktop/login1";
    static constexpr auto logindInterface = "org.freedesktop.login1.Manager";

    // `reason` is what the system shows to whoever asks why sleep is held off.
    void acquire(const QString &reason);
    void release();

    // Whether sleep is asked to be held off: from acquire() to release(),
    // whatever the system's answer.
    bool isAcquired() const
    {
        return m_acquired;
    }
    // Whether the system granted it (on the free desktops, once the lock has come).
    bool isHeld() const;

private:
    struct Platform;
    std::unique_ptr<Platform> m_platform;
    bool m_acquired = false;
};
