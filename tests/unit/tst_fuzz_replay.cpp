// The inputs the fuzzers kept, replayed through the same entries the
// libFuzzer programs run (fuzz/fuzz_entries.h): the minimised corpus of each
// target and every input that once crashed, hung or broke a rule. Built like
// any test, so the normal and the sanitizer builds both run them.
#include "fuzz_entries.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace Qt::StringLiterals;

class FuzzReplay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyTargetHasACorpus_data();
    void everyTargetHasACorpus();
    void keptInput_data();
    void keptInput();
};

namespace {

const QDir fuzzFolder(QStringLiteral(KVIRL_FUZZ_DIR));

QStringList filesIn(const QString &folder)
{
    return QDir(fuzzFolder.filePath(folder)).entryList(QDir::Files, QDir::Name);
}

} // namespace

void FuzzReplay::everyTargetHasACorpus_data()
{
    QTest::addColumn<QString>("folder");
    for (const FuzzEntries::Target &target : FuzzEntries::targets)
        QTest::newRow(target.name) << u"corpus/"_s + QString::fromLatin1(target.name);
}

// A target whose corpus went missing would replay nothing and pass.
void FuzzReplay::everyTargetHasACorpus()
{
    QFETCH(QString, folder);
    QVERIFY2(!filesIn(folder).isEmpty(), qPrintable(u"nothing in fuzz/"_s + folder));
}

void FuzzReplay::keptInput_data()
{
    QTest::addColumn<int>("target");
    QTest::addColumn<QString>("path");
    for (int t = 0; t < int(std::size(FuzzEntries::targets)); ++t) {
        const QString name = QString::fromLatin1(FuzzEntries::targets[t].name);
        for (const QString &kind : {u"regressions"_s, u"corpus"_s}) {
            const QString folder = kind + u'/' + name;
            for (const QString &file : filesIn(folder)) {
                const QString row = folder + u'/' + file;
                QTest::newRow(qPrintable(row)) << t << fuzzFolder.filePath(row);
            }
        }
    }
}

void FuzzReplay::keptInput()
{
    QFETCH(int, target);
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    const QString broken = FuzzEntries::targets[target].entry(file.readAll());
    QVERIFY2(broken.isEmpty(), qPrintable(broken));
}

QTEST_MAIN(FuzzReplay)
#include "tst_fuzz_replay.moc"
