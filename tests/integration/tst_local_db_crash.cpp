// The link database under a hard crash: a separate writer process is killed
// while it ticks photos, and what it had been told was committed must be in
// the file.
#include "support/link_db_peek.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestLocalDbCrash : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A writer killed at a random moment: every write it had been told was
    // done is in the file, and the file is sound.
    void killedWriterLosesNoAnsweredWrite()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        for (int run = 1; run <= 5; ++run) {
            const QString path = dir.filePath(u"killed-%1.db"_s.arg(run));
            QProcess writer;
            writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            writer.start(QCoreApplication::applicationDirPath() + QStringLiteral("/" KVIRL_DB_WRITER), {path});
            QVERIFY(writer.waitForStarted());
            QByteArray output;
            while (!output.contains("done ")) {
                QVERIFY2(writer.waitForReadyRead(10'000), "the writer reported nothing");
                output += writer.readAllStandardOutput();
            }
            // QProcess keeps reading the writer's output meanwhile, so it
            // never stalls on a full pipe.
            QTest::qWait(QRandomGenerator::global()->bounded(20, 400));
            QCOMPARE(writer.state(), QProcess::Running);
            writer.kill();
            QVERIFY(writer.waitForFinished());
            output += writer.readAllStandardOutput();

            // A line cut off by the kill may be missing its end; only whole
            // lines count. Windows ends them with CR LF.
            QStringList reported;
            const QList<QByteArray> lines = output.split('\n');
            for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
                const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
                QVERIFY2(line.startsWith("done "), line.constData());
                reported << QString::fromUtf8(line.mid(5));
            }
            QVERIFY(!reported.isEmpty());

            QCOMPARE(Peek(path).rows(u"PRAGMA integrity_check"_s), Rows{{u"ok"_s}});
            QSet<QString> inFile;
            for (const QStringList &row : Peek(path).rows(u"SELECT photo_path FROM photo_order_links"_s))
                inFile << row.first();
            for (const QString &done : std::as_const(reported))
                QVERIFY2(inFile.contains(done), qPrintable(u"run %1 lost %2"_s.arg(run).arg(done)));
        }
    }
};

QTEST_GUILESS_MAIN(TestLocalDbCrash)
#include "tst_local_db_crash.moc"
