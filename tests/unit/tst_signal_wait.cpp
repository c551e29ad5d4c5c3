// Waiting for a signal within a time limit, on the event loop: the waits of
// the close, the URL launcher and the upload retries.
#include "common/signal_wait.h"
#include "common/stop_flag.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QPromise>
#include <QTest>
#include <QtConcurrent>

#include <optional>

using namespace std::chrono_literals;

class TestSignalWait : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hearsTheSignalOrGivesUpAtTheLimit_data();
    void hearsTheSignalOrGivesUpAtTheLimit();
    void theSignalAndTheLimitInOneTurn();
    void aFutureWatched();

private:
    // Starts the wait and collects its outcome, without a nested loop that
    // could hide a wait that never ends.
    template<typename Sender, typename Signal>
    void start(Sender *sender, Signal signal, std::chrono::milliseconds limit)
    {
        m_heard.reset();
        QCoro::connect(waitForSignal(sender, signal, limit), this, [this](bool heard) { m_heard = heard; });
    }

    std::optional<bool> m_heard;
};

void TestSignalWait::hearsTheSignalOrGivesUpAtTheLimit_data()
{
    QTest::addColumn<QString>("what"); // stop: the flag is raised; destroy: it goes; none: nothing happens
    QTest::addColumn<bool>("heard");
    QTest::addColumn<int>("limitMs");

    QTest::newRow("the signal, long before the limit") << QStringLiteral("stop") << true << 60'000;
    QTest::newRow("no signal: the limit") << QStringLiteral("none") << false << 50;
    QTest::newRow("the sender goes: the limit") << QStringLiteral("destroy") << false << 300;
    QTest::newRow("no sender: the limit") << QStringLiteral("null") << false << 50;
}

void TestSignalWait::hearsTheSignalOrGivesUpAtTheLimit()
{
    QFETCH(QString, what);
    QFETCH(bool, heard);
    QFETCH(int, limitMs);
    auto flag = std::make_unique<StopFlag>();
    QElapsedTimer elapsed;
    elapsed.start();
    start(what == QLatin1String("null") ? nullptr : flag.get(), &StopFlag::stopped, std::chrono::milliseconds(limitMs));
    QVERIFY(!m_heard);
    if (what == QLatin1String("stop")) {
        flag->stop();
        flag->stop(); // a second ask changes nothing
    } else if (what == QLatin1String("destroy")) {
        flag.reset();
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_heard.has_value(), 10'000);
    QCOMPARE(*m_heard, heard);
    if (heard)
        QVERIFY2(elapsed.elapsed() < 5'000, qPrintable(QString::number(elapsed.elapsed())));
    else
        QVERIFY2(elapsed.elapsed() >= limitMs - 5, qPrintable(QString::number(elapsed.elapsed())));
}

// The limit runs out in the same turn of the event loop as the signal comes,
// once and again: the wait ends once, and nothing is left to run on it after
// (QCoro's own timed wait runs a queued call on its freed awaiter here).
void TestSignalWait::theSignalAndTheLimitInOneTurn()
{
    for (int round = 0; round < 20; ++round) {
        StopFlag flag;
        QTimer before; // due in the same turn, ahead of the wait's own timer
        before.setSingleShot(true);
        connect(&before, &QTimer::timeout, &flag, [&flag] {
            Q_EMIT flag.stopped();
            Q_EMIT flag.stopped();
        });
        before.start(0);
        start(&flag, &StopFlag::stopped, 0ms);
        QTimer after;
        after.setSingleShot(true);
        connect(&after, &QTimer::timeout, &flag, [&flag] { Q_EMIT flag.stopped(); });
        after.start(0);
        QTRY_VERIFY(m_heard.has_value());
        QVERIFY(!after.isActive());
        // Whatever was queued by then is delivered before the flag goes.
        QCoreApplication::sendPostedEvents();
    }
}

// The close waits for the link writes through a watcher of their future:
// one finished while watched and one finished before are both heard.
void TestSignalWait::aFutureWatched()
{
    QPromise<int> gate;
    gate.start();
    QFutureWatcher<int> later;
    later.setFuture(gate.future());
    start(&later, &QFutureWatcherBase::finished, 60'000ms);
    QFuture<void> finishing = QtConcurrent::run([&gate] {
        gate.addResult(1);
        gate.finish();
    });
    QTRY_VERIFY_WITH_TIMEOUT(m_heard.has_value(), 10'000);
    QVERIFY(*m_heard);
    finishing.waitForFinished();

    QFutureWatcher<int> before;
    before.setFuture(QtFuture::makeReadyFuture(2));
    start(&before, &QFutureWatcherBase::finished, 60'000ms);
    QTRY_VERIFY_WITH_TIMEOUT(m_heard.has_value(), 10'000);
    QVERIFY(*m_heard);
}

QTEST_GUILESS_MAIN(TestSignalWait)
#include "tst_signal_wait.moc"
