// A delivery killed at random moments: a separate process delivers a few
// dozen photos and is killed with SIGKILL while it works. Whatever moment it
// died at, no link may read as delivered unless the backend registered that
// very file for that order under the link's photo id; every file the backend
// registered reads as delivered or is in the journal (so it is never sent
// again by itself); the file stays sound; and a last run sends exactly what
// is still undelivered, so that no photo is ever registered twice.
#include "services/local_db_service.h"
#include "support/delivery_photos.h"
#include "support/link_db_peek.h"
#include "support/test_backend.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorofuture.h>

using namespace Qt::StringLiterals;

namespace {

const QStringList deliveredOrders = {u"1002"_s, u"1003"_s, u"1004"_s};
constexpr int photosPerOrder = 12;

using Link = std::pair<QString, QString>; // order, path

} // namespace

class TestDeliveryCrash : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedDeliveryNeverClaimsAnUnregisteredPhoto();

private:
    // Chooses new photos for orders left with fewer than five undelivered
    // ones, so that the next run is not refused by the minimum.
    void topUp();
    // Every delivered link names the photo the backend registered for it.
    void checkDeliveredLinks(const QString &when);
    QSet<Link> undelivered() const;
    QSet<Link> journalled() const;
    // Every registration so far, as (order, file).
    QList<Link> registeredLinks() const;
    QProcess *startChild();

    TestBackend m_backend;
    QTemporaryDir m_dir;
    QString m_dbPath = m_dir.filePath(u"vornel_local.db"_s);
    int m_nextPhoto = 0;
};

QProcess *TestDeliveryCrash::startChild()
{
    auto *child = new QProcess(this);
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child->setStandardOutputFile(QProcess::nullDevice());
    QStringList arguments{m_dbPath, m_backend.baseUrl()};
    arguments += deliveredOrders;
    child->start(QCoreApplication::applicationDirPath() + QStringLiteral("/" KVIRL_DELIVERY_CHILD), arguments);
    return child;
}

void TestDeliveryCrash::topUp()
{
    LocalDbService db(m_dbPath);
    for (const QString &order : deliveredOrders) {
        const auto undeliveredCount = Peek(m_dbPath)
                                              .rows(u"SELECT count(*) FROM photo_order_links WHERE order_id = '%1' "
                                                    "AND status = 0 AND photo_path NOT IN (SELECT photo_path "
                                                    "FROM delivery_journal WHERE order_id = '%1')"_s.arg(order))
                                              .value(0)
                                              .value(0)
                                              .toInt();
        const int missing = undeliveredCount >= 5 ? 0 : 5 - undeliveredCount;
        const QStringList paths = DeliveryPhotos::writePhotos(m_dir.path(), missing, m_nextPhoto);
        m_nextPhoto += missing;
        for (const QString &path : paths)
            QVERIFY(db.upsertLink(order, path, 0).result());
    }
}

void TestDeliveryCrash::checkDeliveredLinks(const QString &when)
{
    QCOMPARE(Peek(m_dbPath).rows(u"PRAGMA integrity_check"_s), Rows{{u"ok"_s}});
    QHash<std::pair<QString, QString>, QString> originalOfId; // (order, photo id) → object key
    for (const RegisteredPhoto &photo : m_backend.registeredPhotos())
        originalOfId.insert({photo.orderId, QString::number(photo.photoId)}, photo.originalKey);
    for (const QStringList &row : links(m_dbPath)) {
        if (row[3] != u"1")
            continue;
        const QString what = when + u": "_s + row.join(u' ');
        QVERIFY2(row[2] != u"NULL", qPrintable(what + u" is delivered without a photo id"_s));
        const auto key = originalOfId.constFind({row[0], row[2]});
        QVERIFY2(key != originalOfId.constEnd(), qPrintable(what + u" names an id never registered"_s));
        QVERIFY2(DeliveryPhotos::bytesOf(QDir(m_backend.bucketDir()).filePath(*key)) == DeliveryPhotos::bytesOf(row[1]),
                 qPrintable(what + u" names another file's id"_s));
    }
    // What the backend registered is never left to be sent again by itself.
    const QSet<Link> open = undelivered();
    for (const Link &link : registeredLinks()) {
        QVERIFY2(!open.contains(link),
                 qPrintable(when + u": "_s + link.first + u' ' + link.second
                            + u" was registered but reads as unsent"_s));
    }
}

QSet<Link> TestDeliveryCrash::undelivered() const
{
    const QSet<Link> maybeSent = journalled();
    QSet<Link> out;
    for (const QStringList &row : links(m_dbPath)) {
        if (row[3] != u"1" && !maybeSent.contains({row[0], row[1]}))
            out.insert({row[0], row[1]});
    }
    return out;
}

QSet<Link> TestDeliveryCrash::journalled() const
{
    QSet<Link> out;
    for (const QStringList &row : Peek(m_dbPath).rows(u"SELECT order_id, photo_path FROM delivery_journal"_s)) {
        if (row.size() == 2)
            out.insert({row[0], row[1]});
    }
    return out;
}

QList<Link> TestDeliveryCrash::registeredLinks() const
{
    QHash<QByteArray, QString> pathOfBytes;
    for (const QFileInfo &file : QDir(m_dir.path()).entryInfoList({u"*.jpg"_s}, QDir::Files))
        pathOfBytes.insert(DeliveryPhotos::bytesOf(file.filePath()), file.filePath());
    QList<Link> out;
    for (const RegisteredPhoto &photo : m_backend.registeredPhotos()) {
        const QByteArray bytes = DeliveryPhotos::bytesOf(QDir(m_backend.bucketDir()).filePath(photo.originalKey));
        out.append({photo.orderId, pathOfBytes.value(bytes)});
    }
    return out;
}

void TestDeliveryCrash::killedDeliveryNeverClaimsAnUnregisteredPhoto()
{
    {
        LocalDbService db(m_dbPath);
        for (const QString &order : deliveredOrders) {
            const QStringList paths = DeliveryPhotos::writePhotos(m_dir.path(), photosPerOrder, m_nextPhoto);
            m_nextPhoto += photosPerOrder;
            for (const QString &path : paths)
                QVERIFY(db.upsertLink(order, path, 0).result());
        }
    }

    QRandomGenerator random(20260514);
    for (int kill = 1; kill <= 6; ++kill) {
        topUp();
        QProcess *child = startChild();
        QVERIFY(child->waitForStarted());
        // The backend answers from this thread, so the wait keeps events going.
        QTest::qWait(int(random.bounded(150, 1800)));
        // A child that already finished its delivery has nothing to kill.
        if (child->state() != QProcess::NotRunning) {
            child->kill();
            QVERIFY(child->waitForFinished(5'000));
        }
        delete child;
        const qsizetype linkCount = links(m_dbPath).size();
        qInfo("after kill %d: %d of %d links delivered", kill, int(linkCount - undelivered().size()), int(linkCount));
        checkDeliveredLinks(u"after kill %1"_s.arg(kill));
        if (QTest::currentTestFailed())
            return;
    }

    // Then at the moments that matter most: with the registration sent and
    // its answer still on the way, and right after the answer.
    for (const int answerDelayMs : {1500, 0, 0}) {
        topUp();
        if (answerDelayMs > 0)
            m_backend.setNextResponse(u"register"_s, {.delayMs = answerDelayMs});
        const qsizetype registrations = m_backend.requestsOf(u"register"_s).size();
        QProcess *child = startChild();
        QVERIFY(child->waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(m_backend.requestsOf(u"register"_s).size() > registrations
                                         || child->state() == QProcess::NotRunning,
                                 20'000);
        if (answerDelayMs == 0)
            QTest::qWait(int(random.bounded(0, 40)));
        if (child->state() != QProcess::NotRunning) {
            child->kill();
            QVERIFY(child->waitForFinished(5'000));
        }
        delete child;
        checkDeliveredLinks(u"after a kill around the registration (answer delayed %1 ms)"_s.arg(answerDelayMs));
        if (QTest::currentTestFailed())
            return;
    }
    // A real photographer would now say what the possibly sent photos are;
    // here they stay, and the last run must leave them alone.

    topUp();
    const QSet<Link> before = undelivered();
    const qsizetype registeredBefore = m_backend.registeredPhotos().size();
    QProcess *child = startChild();
    QVERIFY(child->waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(child->state() == QProcess::NotRunning, 15'000);
    QCOMPARE(child->exitStatus(), QProcess::NormalExit);
    QCOMPARE(child->exitCode(), 0);
    checkDeliveredLinks(u"after the last run"_s);
    if (QTest::currentTestFailed())
        return;

    // Exactly the photos that were still undelivered went up, once each.
    QHash<QString, QString> pathOfBytes;
    for (const QFileInfo &file : QDir(m_dir.path()).entryInfoList({u"*.jpg"_s}, QDir::Files))
        pathOfBytes.insert(QString::fromLatin1(DeliveryPhotos::bytesOf(file.filePath()).toBase64()), file.filePath());
    QList<Link> sent;
    for (const RegisteredPhoto &photo : m_backend.registeredPhotos().mid(registeredBefore)) {
        const QByteArray bytes = DeliveryPhotos::bytesOf(QDir(m_backend.bucketDir()).filePath(photo.originalKey));
        sent.append({photo.orderId, pathOfBytes.value(QString::fromLatin1(bytes.toBase64()))});
    }
    QCOMPARE(sent.size(), before.size());
    QCOMPARE(QSet<Link>(sent.begin(), sent.end()), before);
    QVERIFY(undelivered().isEmpty());

    // Over every run and every kill, no photo was registered twice.
    const QList<Link> all = registeredLinks();
    QCOMPARE(QSet<Link>(all.begin(), all.end()).size(), all.size());
}

QTEST_GUILESS_MAIN(TestDeliveryCrash)
#include "tst_delivery_crash.moc"
