#include "app/application.h"
#include "common/log.h"
#include "common/start_task.h"

#include <QApplication>
#include <QLocale>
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
    // These make the application-data folder <roaming>/Vornel/kvirl on
    // Windows, where the link database lives.
    QCoreApplication::setOrganizationName(QStringLiteral("Vornel"));
    QCoreApplication::setApplicationName(QStringLiteral("kvirl"));
    QGuiApplication::setApplicationDisplayName(QString::fromUtf8(Application::title));
    // The toolkit's own texts stay in US English; every text of the program
    // itself is Russian.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Application::applyTheme();

    Application application(Endpoints::defaults(), LocalDbService::defaultFilePath());
    startTask(startUp(application));
    return app.exec();
}
