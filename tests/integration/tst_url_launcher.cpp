// The desktop's URL launcher: whether an application takes a scheme, asked of
// the desktop's own tool (a stand-in script on PATH here), without ever
// holding up the window; and handing a URL over.
#include "platform/url_launcher.h"

#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

class UrlReceiver : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public Q_SLOTS:
    void take(const QUrl &url) { urls.append(url); }
};

class TestUrlLauncher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void webNeedsNoAsking();
    // The free desktops are asked through their own tool; Windows through the
    // registry (tst_windows_platform).
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    void askTheDesktop_data();
    void askTheDesktop();
    void aSlowDesktopIsNoAndNeverHoldsTheWindow();
    void theAnswerIsKept();
    void aClickWhileAskingWaitsForTheAnswer();
#endif
    void openHandsTheUrlToTheDesktop();

private:
    // A stand-in for the desktop's tool that runs `body` as a shell script.
    void installTool(const QByteArray &body);
    QString argumentsFile() const
    {
        return m_bin.filePath(u"arguments"_s);
    }

    QTemporaryDir m_bin;
    QByteArray m_path;
};

void TestUrlLauncher::init()
{
    // Only the stand-in is on PATH, so whatever this machine has installed
    // plays no part.
    m_path = qgetenv("PATH");
    QFile::remove(m_bin.filePath(u"xdg-mime"_s));
    QFile::remove(argumentsFile());
    qputenv("PATH", QFile::encodeName(m_bin.path()));
}

void TestUrlLauncher::cleanup()
{
    qputenv("PATH", m_path);
}

void TestUrlLauncher::installTool(const QByteArray &body)
{
    QFile tool(m_bin.filePath(u"xdg-mime"_s));
    QVERIFY(tool.open(QIODevice::WriteOnly));
    tool.write("#!/bin/sh\necho \"$@\" > '" + QFile::encodeName(argumentsFile()) + "'\n" + body + "\n");
    tool.close();
    QVERIFY(tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void TestUrlLauncher::webNeedsNoAsking()
{
    installTool("exit 1");
    const UrlLauncher launcher = systemUrlLauncher();
    for (const QString &url : {u"https://t.me/kvirl_demo_bot?start=auth"_s, u"http://example.org/"_s}) {
        const auto answer = QCoro::waitFor(launcher.canOpen(QUrl(url)));
        QVERIFY(answer && *answer);
    }
    QVERIFY(!QFile::exists(argumentsFile()));
}

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
void TestUrlLauncher::askTheDesktop_data()
{
    QTest::addColumn<bool>("installed");
    QTest::addColumn<QByteArray>("tool");
    QTest::addColumn<bool>("canOpen");
    QTest::newRow("a handler") << true << QByteArray("echo org.telegram.desktop.desktop") << true;
    QTest::newRow("nothing registered") << true << QByteArray("exit 0") << false;
    QTest::newRow("blanks only") << true << QByteArray("printf '  \\n\\n'") << false;
    QTest::newRow("the tool fails") << true << QByteArray("echo some.desktop; exit 3") << false;
    QTest::newRow("the tool crashes") << true << QByteArray("echo some.desktop; kill -9 $$") << false;
    QTest::newRow("no tool") << false << QByteArray() << false;
}

void TestUrlLauncher::askTheDesktop()
{
    QFETCH(bool, installed);
    QFETCH(QByteArray, tool);
    QFETCH(bool, canOpen);
    if (installed)
        installTool(tool);
    const auto answer =
            QCoro::waitFor(systemUrlLauncher().canOpen(QUrl(u"tg://resolve?domain=kvirl_demo_bot&start=auth"_s)));
    QVERIFY2(answer, qPrintable(answer.error()));
    QCOMPARE(*answer, canOpen);
    if (installed) {
        QFile arguments(argumentsFile());
        QVERIFY(arguments.open(QIODevice::ReadOnly));
        QCOMPARE(arguments.readAll().trimmed(), "query default x-scheme-handler/tg");
    }
}

void TestUrlLauncher::aSlowDesktopIsNoAndNeverHoldsTheWindow()
{
    installTool("exec /bin/sleep 20");
    // The window keeps getting its turns while the desktop is asked.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start(20);
    QElapsedTimer elapsed;
    elapsed.start();
    const auto answer = QCoro::waitFor(systemUrlLauncher(300ms).canOpen(QUrl(u"tg://resolve?domain=x"_s)));
    QVERIFY(answer);
    QCOMPARE(*answer, false);
    // Given up at the limit, long before the tool would have answered.
    QVERIFY2(elapsed.elapsed() < 10'000, qPrintable(QString::number(elapsed.elapsed())));
    QVERIFY(ticks > 3);
}

// Asked once, ahead of the click: the click finds the answer waiting and
// asks nothing.
void TestUrlLauncher::theAnswerIsKept()
{
    installTool("echo $$ >> '" + QFile::encodeName(m_bin.filePath(u"asked"_s))
                + "'; echo org.telegram.desktop.desktop");
    const UrlLauncher launcher = systemUrlLauncher(2000ms, {u"tg"_s});
    const auto asked = [this] {
        QFile file(m_bin.filePath(u"asked"_s));
        return file.open(QIODevice::ReadOnly) ? file.readAll().count('\n') : 0;
    };
    QTRY_COMPARE(asked(), 1);
    for (int i = 0; i < 3; ++i) {
        const auto answer = QCoro::waitFor(launcher.canOpen(QUrl(u"tg://resolve?domain=x"_s)));
        QVERIFY(answer && *answer);
    }
    QCOMPARE(asked(), 1);
}

// The click comes while the question asked ahead is still under way: it
// takes that question's answer as soon as there is one, without asking again
// and without waiting out the limit.
void TestUrlLauncher::aClickWhileAskingWaitsForTheAnswer()
{
    const QByteArray asked = QFile::encodeName(m_bin.filePath(u"asked-while-asking"_s));
    installTool("echo $$ >> '" + asked + "'; /bin/sleep 0.5; echo org.telegram.desktop.desktop");
    const UrlLauncher launcher = systemUrlLauncher(8000ms, {u"tg"_s});
    QElapsedTimer elapsed;
    elapsed.start();
    const auto answer = QCoro::waitFor(launcher.canOpen(QUrl(u"tg://resolve?domain=x"_s)));
    QVERIFY(answer && *answer);
    QVERIFY2(elapsed.elapsed() < 4'000, qPrintable(QString::number(elapsed.elapsed())));
    QFile file(QFile::decodeName(asked));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().count('\n'), 1);
}

#endif

void TestUrlLauncher::openHandsTheUrlToTheDesktop()
{
    const QUrl link(u"tg://resolve?domain=kvirl_demo_bot&start=auth"_s);
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // The desktop's opener is started and not waited for: it is still
    // running (asleep) when open() has returned.
    QFile opener(m_bin.filePath(u"xdg-open"_s));
    QVERIFY(opener.open(QIODevice::WriteOnly));
    opener.write("#!/bin/sh\necho \"$@\" > '" + QFile::encodeName(m_bin.filePath(u"opened"_s))
                 + "'\n/bin/sleep 3\ntouch '" + QFile::encodeName(m_bin.filePath(u"done"_s)) + "'\n");
    opener.close();
    QVERIFY(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(systemUrlLauncher().open(link));
    QVERIFY(!QFile::exists(m_bin.filePath(u"done"_s)));
    const auto opened = [this] {
        QFile file(m_bin.filePath(u"opened"_s));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
    };
    QTRY_COMPARE(opened(), link.toEncoded());
    QFile::remove(m_bin.filePath(u"xdg-open"_s));
#endif

    // Without the tool, Qt's own way.
    UrlReceiver receiver;
    QDesktopServices::setUrlHandler(u"tg"_s, &receiver, "take");
    QVERIFY(systemUrlLauncher().open(link));
    QDesktopServices::unsetUrlHandler(u"tg"_s);
    QCOMPARE(receiver.urls, QList<QUrl>{link});
}

QTEST_MAIN(TestUrlLauncher)
#include "tst_url_launcher.moc"
