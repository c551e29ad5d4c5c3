// Ticks photos into a link database the way a photographer's quick clicks do,
// a burst every millisecond without waiting for answers, and prints
// "done <path>" for each write as soon as its answer says it succeeded. The
// crash test kills it midway and checks that every reported write survived.
#include "services/local_db_service.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: db_writer FILE\n");
        return 2;
    }
    // Far more than a test lets it write before killing it; the bound only
    // keeps a forgotten writer from running on.
    constexpr int limit = 1'000'000;
    constexpr int burst = 20;

    // From Qt's arguments: on Windows argv holds the path in the machine's
    // code page, which may lack its letters.
    LocalDbService db(QCoreApplication::arguments().at(1));
    int issued = 0;
    QTimer timer;
    timer.setInterval(1);
    QObject::connect(&timer, &QTimer::timeout, &app, [&] {
        for (int i = 0; i < burst && issued < limit; ++i, ++issued) {
            const QString path = u"/photos/IMG_%1.jpg"_s.arg(issued, 7, 10, QChar(u'0'));
            // Runs on the database thread right after the answer; printing
            // there, flushed, reports nothing before it is committed.
            db.upsertLink(u"12"_s, path, 0).then(QtFuture::Launch::Sync, [path](Status written) {
                if (written)
                    std::printf("done %s\n", qPrintable(path));
                else
                    std::fprintf(stderr, "failed %s: %s\n", qPrintable(path), qPrintable(written.error()));
                std::fflush(stdout);
            });
        }
        if (issued == limit) {
            timer.stop();
            QCoreApplication::quit();
        }
    });
    timer.start();
    return app.exec();
}
