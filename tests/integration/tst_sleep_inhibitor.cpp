// The sleep lock against a stand-in for logind on the private session bus
// (the test script starts one): what is asked for, that one lock is held
// however often it is asked, that its descriptor is closed on release and on
// destruction (also when the answer comes after them), and that a missing or
// refusing service is logged and changes nothing else.
#include "common/log.h"
#include "platform/sleep_inhibitor.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QTest>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Whether every copy of a lock's descriptor is closed: the other end of its
// pipe then reads as hung up, which is how logind learns of a release.
bool isClosed(int readEnd)
{
    pollfd polled{readEnd, POLLIN, 0};
    return ::poll(&polled, 1, 0) == 1 && (polled.revents & POLLHUP);
}

// logind's Manager as far as inhibitor locks go: each Inhibit hands out the
// write end of a fresh pipe and keeps the read end.
class FakeLogind : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    enum class Answer { AtOnce, Later, Refusal };

    ~FakeLogind() override
    {
        for (int fd : readEnds)
            ::close(fd);
    }

    Answer answer = Answer::AtOnce;
    QList<QStringList> calls;
    QList<int> readEnds;

    // Sends the answers held back.
    void answerNow()
    {
        for (auto &[call, lock] : m_held)
            m_bus->send(call.createReply(QVariant::fromValue(lock)));
        m_held.clear();
    }

    void setBus(QDBusConnection *bus) { m_bus = bus; }

public Q_SLOTS:
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why, const QString &mode)
    {
        calls.append({what, who, why, mode});
        if (answer == Answer::Refusal) {
            sendErrorReply(QDBusError::AccessDenied, u"Permission denied"_s);
            return {};
        }
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            qFatal("no pipe");
        readEnds.append(fds[0]);
        const QDBusUnixFileDescriptor lock(fds[1]); // a copy of its own
        ::close(fds[1]);
        if (answer == Answer::Later) {
            setDelayedReply(true);
            m_held.append({message(), lock});
        }
        return lock;
    }

private:
    QDBusConnection *m_bus = nullptr;
    QList<std::pair<QDBusMessage, QDBusUnixFileDescriptor>> m_held;
};

} // namespace

class TestSleepInhibitor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void holdsOneLockUntilLetGo_data();
    void holdsOneLockUntilLetGo();
    void lockAnsweredAfterLettingGoIsClosed_data();
    void lockAnsweredAfterLettingGoIsClosed();
    void failureIsLoggedAndHarmless_data();
    void failureIsLoggedAndHarmless();

private:
    std::unique_ptr<SleepInhibitor> inhibitor()
    {
        return std::make_unique<SleepInhibitor>(QDBusConnection::sessionBus(), m_service);
    }

    QString m_service;
    std::unique_ptr<QDBusConnection> m_bus;
    std::unique_ptr<FakeLogind> m_logind;
};

void TestSleepInhibitor::initTestCase()
{
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "no session bus: run under scripts/session");
    // A name of this process's own, so that test programs run side by side
    // do not meet.
    m_service = u"org.kvirl.test.Logind%1"_s.arg(QCoreApplication::applicationPid());
}

void TestSleepInhibitor::init()
{
    // The stand-in on a connection of its own: the lock travels through the
    // bus as from another process.
    m_bus = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, u"fake-logind"_s));
    QVERIFY(m_bus->isConnected());
    QVERIFY(m_bus->connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing);
    m_logind = std::make_unique<FakeLogind>();
    m_logind->setBus(m_bus.get());
    QVERIFY(m_bus->registerObject(QString::fromLatin1(SleepInhibitor::logindPath), m_logind.get(),
                                  QDBusConnection::ExportAllSlots));
    QVERIFY(m_bus->registerService(m_service));
}

void TestSleepInhibitor::cleanup()
{
    m_bus->unregisterService(m_service);
    m_bus->unregisterObject(QString::fromLatin1(SleepInhibitor::logindPath));
    m_logind.reset();
    m_bus.reset();
    QDBusConnection::disconnectFromBus(u"fake-logind"_s);
}

void TestSleepInhibitor::holdsOneLockUntilLetGo_data()
{
    QTest::addColumn<bool>("destroy"); // let go by destruction, else by release()
    QTest::newRow("release") << false;
    QTest::newRow("destruction") << true;
}

void TestSleepInhibitor::holdsOneLockUntilLetGo()
{
    QFETCH(bool, destroy);
    auto sleep = inhibitor();
    LogCapture log;
    sleep->acquire(u"Идёт отправка фото"_s);
    sleep->acquire(u"Идёт отправка фото"_s);
    QVERIFY(sleep->isAcquired());
    QTRY_VERIFY(sleep->isHeld());
    sleep->acquire(u"ещё раз"_s);
    QCOMPARE(m_logind->calls, (QList<QStringList>{{u"sleep"_s, u"квирл"_s, u"Идёт отправка фото"_s, u"block"_s}}));
    QCOMPARE(m_logind->readEnds.size(), 1);
    const int lock = m_logind->readEnds.first();
    QVERIFY(!isClosed(lock));

    if (destroy) {
        sleep.reset();
        QTRY_VERIFY(isClosed(lock));
    } else {
        sleep->release();
        QVERIFY(!sleep->isAcquired());
        QVERIFY(!sleep->isHeld());
        QTRY_VERIFY(isClosed(lock));
        sleep->release(); // twice is harmless
        // Asked again after a release: a new lock.
        sleep->acquire(u"снова"_s);
        QTRY_VERIFY(sleep->isHeld());
        QCOMPARE(m_logind->calls.size(), 2);
        QVERIFY(!isClosed(m_logind->readEnds.last()));
        sleep.reset();
        QTRY_VERIFY(isClosed(m_logind->readEnds.last()));
    }
    QVERIFY(log.lines().isEmpty());
}

void TestSleepInhibitor::lockAnsweredAfterLettingGoIsClosed_data()
{
    QTest::addColumn<bool>("destroy");
    QTest::newRow("released before the answer") << false;
    QTest::newRow("destroyed before the answer") << true;
}

void TestSleepInhibitor::lockAnsweredAfterLettingGoIsClosed()
{
    QFETCH(bool, destroy);
    m_logind->answer = FakeLogind::Answer::Later;
    auto sleep = inhibitor();
    LogCapture log;
    sleep->acquire(u"Идёт отправка фото"_s);
    QTRY_COMPARE(m_logind->calls.size(), 1);
    QVERIFY(!sleep->isHeld());
    if (destroy)
        sleep.reset();
    else
        sleep->release();
    m_logind->answerNow();
    QTRY_VERIFY(isClosed(m_logind->readEnds.first()));
    if (sleep)
        QVERIFY(!sleep->isHeld());
    QVERIFY(log.lines().isEmpty());
}

void TestSleepInhibitor::failureIsLoggedAndHarmless_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("nobody at the name") << u"missing"_s;
    QTest::newRow("refused") << u"refused"_s;
    QTest::newRow("no bus") << u"no bus"_s;
}

void TestSleepInhibitor::failureIsLoggedAndHarmless()
{
    QFETCH(QString, failure);
    m_logind->answer = FakeLogind::Answer::Refusal;
    std::unique_ptr<SleepInhibitor> sleep;
    if (failure == u"missing")
        sleep = std::make_unique<SleepInhibitor>(QDBusConnection::sessionBus(), m_service + u"Gone"_s);
    else if (failure == u"refused")
        sleep = inhibitor();
    else
        sleep = std::make_unique<SleepInhibitor>(QDBusConnection(u"never-connected"_s), m_service);
    LogCapture log;
    sleep->acquire(u"Идёт отправка фото"_s);
    QTRY_COMPARE(log.lines().size(), 1);
    const QString line = log.lines().first();
    QVERIFY2(line.startsWith(
                     u"⚠️ [SleepInhibitor] Не удалось запретить сон компьютера: "_s),
             qPrintable(line));
    QVERIFY(sleep->isAcquired());
    QVERIFY(!sleep->isHeld());
    sleep->acquire(u"ещё раз"_s); // held as asked for: not asked again
    sleep->release();
    sleep.reset();
    QCOMPARE(m_logind->calls.size(), failure == u"refused" ? 1 : 0);
    QCOMPARE(log.lines().size(), 1);
}

QTEST_MAIN(TestSleepInhibitor)
#include "tst_sleep_inhibitor.moc"
