// The log's daily file: which file a line lands in, how long files are kept,
// the bound on a file's size, that a broken folder costs nothing but the file,
// and that the file carries the console's lines and so never a token, a
// sign-in code or a pre-signed query.
#include "common/log.h"
#include "common/log_file.h"
#include "delivery/bucket_upload.h"
#include "delivery/demo_image.h"
#include "providers/event_provider.h"
#include "providers/order_provider.h"
#include "providers/sign_in_prompts.h"
#include "providers/sign_in_state.h"
#include "services/auth_service.h"
#include "services/delivery_client.h"
#include "support/delivery_photos.h"
#include "support/test_backend.h"

#include <QDateTime>
#include <QDir>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QUuid>

#include <qcoro/qcorotask.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList linesOf(const QString &path)
{
    QStringList lines = QString::fromUtf8(contentOf(path)).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The sign-in flow with nobody in front of it: every alert is taken as read.
class SilentPrompts : public SignInPrompts
{
public:
    QCoro::Task<> showAlert(QString, QString) override { co_return; }
    QCoro::Task<std::optional<QString>> askForCode() override { co_return std::nullopt; }
    QCoro::Task<> showProfile(UserProfile, SignOut) override { co_return; }
    QCoro::Task<Result<bool>> canOpenLink(QUrl) override { co_return true; }
    void openLink(QUrl) override { }
};

} // namespace

class TestLogFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void oneFileADay();
    void keepsTheLastFourteenDays();
    void fullFileRollsIntoAnEarlierPart();
    void lineLongerThanAFileIsCut();
    void brokenFolderLeavesTheConsole();
    void fileCarriesTheConsoleLinesAndNoSecret();

private:
    // Starts a log file in the test's folder, on the test's day.
    void start(qint64 maxFileBytes = 10 * 1024 * 1024)
    {
        setLogFile(std::make_unique<LogFile>(
                LogFile::Options{.folder = m_folder,
                                 .clock = [this] { return QDateTime(m_day, m_time).toMSecsSinceEpoch(); },
                                 .maxFileBytes = maxFileBytes}));
    }
    QString pathOf(const QString &name) const { return QDir(m_folder).filePath(name); }
    QString today() const { return pathOf(LogFile::fileName(m_day)); }
    QString earlierPart() const { return pathOf(LogFile::earlierPartName(m_day)); }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_folder;
    // The test's clock, in local time.
    QDate m_day{2026, 12, 17};
    QTime m_time{12, 0};
};

void TestLogFile::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_folder = m_dir->filePath(u"logs"_s);
    m_day = QDate(2026, 12, 17);
    m_time = QTime(12, 0);
}

void TestLogFile::cleanup()
{
    setLogFile(nullptr);
    m_dir.reset();
}

void TestLogFile::oneFileADay()
{
    QCOMPARE(LogFile::fileName(m_day), u"kvirl-2026-12-17.log"_s);
    start();
    QCOMPARE(logFolder(), m_folder);
    logLine(u"первая"_s);
    m_time = QTime(23, 59, 59, 999);
    logLine(u"вторая"_s);
    // Past midnight, while running: the next line opens the next day's file.
    m_day = m_day.addDays(1);
    m_time = QTime(0, 0);
    logLine(u"после полуночи"_s);
    // Started again the same day: added to, not replaced.
    start();
    logLine(u"после перезапуска"_s);
    // A clock put back (it ran ahead): the line goes by the day it now says.
    m_day = m_day.addDays(-1);
    m_time = QTime(23, 0);
    logLine(u"часы переведены назад"_s);

    QCOMPARE(linesOf(pathOf(u"kvirl-2026-12-17.log"_s)),
             (QStringList{u"первая"_s, u"вторая"_s, u"часы переведены назад"_s}));
    QCOMPARE(linesOf(pathOf(u"kvirl-2026-12-18.log"_s)), (QStringList{u"после полуночи"_s, u"после перезапуска"_s}));
    QCOMPARE(QDir(m_folder).entryList(QDir::Files).size(), 2);
}

void TestLogFile::keepsTheLastFourteenDays()
{
    QVERIFY(QDir().mkpath(m_folder));
    const auto touch = [this](const QString &name) {
        QFile file(pathOf(name));
        return file.open(QIODevice::WriteOnly) && file.write("старая строка\n") > 0;
    };
    for (int back = 1; back <= 20; ++back) {
        QVERIFY(touch(LogFile::fileName(m_day.addDays(-back))));
        QVERIFY(touch(LogFile::earlierPartName(m_day.addDays(-back))));
    }
    // Nothing the log did not name goes, nor a day after today (a clock set
    // back), nor a name that only looks like a date.
    const QStringList others{u"notes.txt"_s,
                             u"kvirl-2026-01-01.txt"_s,
                             u"kvirl-old.log"_s,
                             u"kvirl-2026-01-01.2.log"_s,
                             u"kvirl-2026-02-30.log"_s,
                             LogFile::fileName(m_day.addDays(3))};
    for (const QString &name : others)
        QVERIFY(touch(name));

    const QDate started = m_day;
    // What should be left: the other files, the days from `oldest` back from
    // the start to yesterday in both parts, and the given days' files.
    const auto kept = [&](int oldest, const QList<QDate> &days) {
        QStringList expected = others;
        for (int back = 1; back <= oldest; ++back)
            expected << LogFile::fileName(started.addDays(-back)) << LogFile::earlierPartName(started.addDays(-back));
        for (const QDate day : days)
            expected << LogFile::fileName(day);
        expected.sort();
        return expected;
    };
    start();
    logLine(u"сегодня"_s);
    // Today and the thirteen days before it.
    QCOMPARE(QDir(m_folder).entryList(QDir::Files, QDir::Name), kept(13, {started}));

    // A program left running for days lets go of the oldest as days begin.
    m_day = started.addDays(2);
    logLine(u"через два дня"_s);
    QCOMPARE(QDir(m_folder).entryList(QDir::Files, QDir::Name), kept(11, {started, m_day}));
}

void TestLogFile::fullFileRollsIntoAnEarlierPart()
{
    constexpr qint64 limit = 1000;
    start(limit);
    QStringList written;
    const auto write = [&written](int count) {
        for (int i = 0; i < count; ++i) {
            written << u"строка %1 "_s.arg(written.size(), 4, 10, QChar(u'0')) + QString(30, u'.');
            logLine(written.last());
        }
    };
    write(100); // about six files' worth
    // Started again the same day over a nearly full file.
    start(limit);
    write(7);

    const QByteArray current = contentOf(today());
    const QByteArray earlier = contentOf(earlierPart());
    QVERIFY(current.size() <= limit);
    QVERIFY(earlier.size() <= limit);
    QVERIFY(earlier.size() > limit - 60); // full when it was set aside
    // The newest lines, without a gap: the earlier part, then today's file.
    const QStringList kept = linesOf(earlierPart()) + linesOf(today());
    QCOMPARE(kept, written.mid(written.size() - kept.size()));
    QCOMPARE(QDir(m_folder).entryList(QDir::Files).size(), 2);
}

void TestLogFile::lineLongerThanAFileIsCut()
{
    constexpr qint64 limit = 1000;
    start(limit);
    logLine(u"перед ней"_s);
    // One byte of ASCII first, so that a cut by bytes alone would split a letter.
    const QString huge = u"x"_s + QString(2000, u'ж');
    logLine(huge);
    logLine(u"после неё"_s);

    const QByteArray cut = contentOf(earlierPart());
    QVERIFY(cut.size() <= limit);
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(cut);
    QVERIFY(!decoder.hasError());
    QVERIFY2(text.startsWith(u"x"_s + QString(400, u'ж')), qPrintable(text.left(40)));
    QVERIFY2(text.endsWith(u"… [строка обрезана: 4001 байт]\n"_s), qPrintable(text.right(60)));
    QCOMPARE(linesOf(today()), QStringList{u"после неё"_s});
}

void TestLogFile::brokenFolderLeavesTheConsole()
{
    // A file where the folder should be: nothing can be made there.
    QFile blocker(m_folder);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    LogCapture log;
    start();
    logLine(u"только в консоль"_s);
    m_day = m_day.addDays(1);
    logLine(u"и на следующий день"_s);
    QCOMPARE(log.lines(), (QStringList{u"только в консоль"_s, u"и на следующий день"_s}));
    QVERIFY(QFileInfo(m_folder).isFile());
    QCOMPARE(contentOf(m_folder), QByteArray());
}

void TestLogFile::fileCarriesTheConsoleLinesAndNoSecret()
{
    TestBackend backend;
    const Endpoints endpoints = backend.endpoints();
    // A service name of its own, so that no real token is ever touched.
    const TokenStore store(u"kvirl-test-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces));
    const AuthService auth(endpoints, store);
    start();
    LogCapture log;

    // Signing in: a wrong code, then the right one; the token it brings is
    // stored, read and sent; then signing out.
    const QString code = backend.signInCode();
    {
        EventProvider events(endpoints, store);
        OrderProvider orders{OrderService(endpoints)};
        SilentPrompts prompts;
        SignInState signIn(endpoints, store, events, orders, prompts);
        backend.setNextResponse(u"otp"_s, {.status = 400, .body = R"({"error":"bad code"})"_ba});
        QCoro::waitFor(signIn.verifyOtp(u"999999"_s));
        QCoro::waitFor(signIn.verifyOtp(code));
        QTRY_VERIFY(signIn.isAuthenticated());
        QCoro::waitFor(signIn.checkInitialAuth());
        QVERIFY(QCoro::waitFor(signIn.signOut()));
    }
    const QString token = backend.issueToken();
    QVERIFY(QCoro::waitFor(auth.saveToken(token)));
    QVERIFY(QCoro::waitFor(auth.getProfile()));
    QVERIFY(QCoro::waitFor(auth.deleteToken()));

    // Uploads through pre-signed URLs, one refused by the bucket; the bucket
    // uploads log from the pool's threads.
    DeliveryClient client;
    QThreadPool pool;
    BucketUpload upload(endpoints, client, DemoImage::prepare, pool, 2);
    upload.setRetryPolicy({.enabled = false});
    const auto uploadSlots = QCoro::waitFor(upload.getPreSignedUrls(2));
    QVERIFY(uploadSlots && uploadSlots->size() == 2);
    QTemporaryDir photos;
    const QStringList paths = DeliveryPhotos::writePhotos(photos.path(), 2);
    backend.setNextResponse(u"bucket"_s, {.status = 403, .keySuffix = u"/demo.jpg"_s});
    QCoro::waitFor(upload.uploadPhotosToBucket(paths, *uploadSlots, [](int, int) {}));

    // Lines from other threads at once reach the file whole, in the console's order.
    QList<QThread *> threads;
    for (int t = 0; t < 4; ++t) {
        threads << QThread::create([t] {
            for (int i = 0; i < 200; ++i)
                logLine(u"поток %1, строка %2"_s.arg(t).arg(i));
        });
        threads.last()->start();
    }
    for (QThread *thread : threads) {
        QVERIFY(thread->wait(30'000));
        delete thread;
    }
    setLogFile(nullptr);

    const QStringList lines = linesOf(today());
    QCOMPARE(lines, log.lines());
    QVERIFY(lines.size() > 800);
    const QString text = lines.join(u'\n');
    QVERIFY2(text.contains(u"📏 [AuthService] Длина токена: "_s + QString::number(token.size())), "the flow ran");
    for (qsizetype i = 0; i + 8 <= token.size(); ++i)
        QVERIFY2(!text.contains(token.mid(i, 8)), qPrintable(u"a piece of the token: "_s + token.mid(i, 8)));
    QVERIFY2(!text.contains(code), qPrintable(u"the sign-in code "_s + code));
    for (const UploadSlot &slot : *uploadSlots) {
        for (const QString &url : {slot.original.url, slot.demo.url}) {
            const QString query = QUrl(url).query();
            QVERIFY(!query.isEmpty());
            QVERIFY2(!text.contains(query), qPrintable(query));
        }
    }
    QVERIFY(!text.contains(u"signature"_s));
}

QTEST_MAIN(TestLogFile)
#include "tst_log_file.moc"
