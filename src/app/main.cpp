#include "app/application.h"
#include "common/log.h"
#include "common/log_file.h"
#include "common/start_task.h"

#include <QApplication>
#include <QTimer>

#include <qcoro/qcorotask.h>

namespace {

QCoro::Task<> startUp(Application &application)
{
    const Status started = co_await application.start();
    if (!started) {
        logLine(QStringLiteral("💥 Не удалось подготовить базу данных: ") + started.error());
        // Start-up may fail before the event loop runs, when exit() alone
        // would be lost: leave from inside the loop.
        QTimer::singleShot(0, qApp, [] { QCoreApplication::exit(1); });
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Application::prepareProcess();
    // Windows gives a window program no console: the file is where its
    // lines can be read. The names set just above place its folder.
    setLogFile(std::make_unique<LogFile>(LogFile::Options{.folder = LogFile::defaultFolder()}));

    Application application(Endpoints::defaults(), LocalDbService::defaultFilePath());
    startTask(startUp(application));
    return app.exec();
}
