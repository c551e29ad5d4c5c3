// Stand-in backend for tests, the demo and benchmarks: serves the backend's
// exchanges and the upload bucket on loopback until interrupted.

#include "demo_backend.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QUrl>

#include <csignal>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// Sets up and runs the backend from the command line: checks the port and the optional bucket URL,
// creates a DemoBackend on the data folder and starts it listening. Two handlers on
// requestAnswered print each answered request's method, path and status, and every photo
// registered since the last answer. SIGINT and SIGTERM end the event loop, so main prints a
// closing line and returns normally. printLine writes one UTF-8 line to stdout.
void printLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    // Flushed at once so a process reading a pipe sees each line as it is printed, not when a
    // buffer fills.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

#ifdef Q_OS_UNIX
// The signal handler writes to the second end; the notifier watches the first. Both stay -1 until
// quitOnSignals creates the pipe.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    // The handler only writes to the pipe, since it may interrupt the program anywhere; a failed
    // write is ignored.
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

// The handler only writes a byte; the quit happens in the event loop.
void quitOnSignals(QCoreApplication &app)
{
    // If no pipe can be made, no handlers are installed and the signals keep their default action,
    // ending the process without the closing line.
    if (::pipe(signalPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
}
#else
void onSignal(int)
{
    // Queued, so the quit is carried out by the event loop.
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

void quitOnSignals(QCoreApplication &)
{
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
}
#endif

QString defaultDataDir()
{
    const QString location = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    // Used when the platform gives no writable app-data location.
    return location.isEmpty() ? QDir::tempPath() + u"/kvirl-demo-backend"_s : location;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"kvirl-demo-backend"_s);

    QCommandLineParser parser;
    parser.setApplicationDescription(u"Заменитель сервера для тестов и демонстрации"_s);
    parser.addHelpOption();
    const QCommandLineOption portOption(u"port"_s, u"Порт (по умолчанию 8765)"_s, u"N"_s, u"8765"_s);
    const QCommandLineOption dataOption(u"data"_s, u"Папка данных"_s, u"DIR"_s, defaultDataDir());
    const QCommandLineOption bucketOption(
            u"bucket-url"_s,
            u"Адрес другого хранилища для ссылок загрузки (оно должно класть файлы в папку хранилища)"_s, u"URL"_s);
    parser.addOption(portOption);
    parser.addOption(dataOption);
    parser.addOption(bucketOption);
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    // toUInt accepts values far above a port: 70000 would parse and then wrap to 4464 as quint16.
    if (!portOk || port > 65535) {
        printLine(u"Неверный порт: "_s + parser.value(portOption));
        return 2;
    }

    const QUrl bucketUrl(parser.value(bucketOption), QUrl::StrictMode);
    // A bad bucket URL, like a bad port, exits with 2; a port that cannot be opened exits with 1.
    if (parser.isSet(bucketOption)
        && (!bucketUrl.isValid() || (bucketUrl.scheme() != u"http" && bucketUrl.scheme() != u"https")
            || bucketUrl.host().isEmpty() || bucketUrl.hasQuery() || bucketUrl.hasFragment())) {
        printLine(u"Неверный адрес хранилища: "_s + parser.value(bucketOption));
        return 2;
    }

    DemoBackend backend(parser.value(dataOption));
    if (parser.isSet(bucketOption))
        backend.setBucketBaseUrl(bucketUrl.toString());
    if (backend.listen(quint16(port)) == 0) {
        printLine(u"Не удалось открыть порт %1"_s.arg(port));
        return 1;
    }
    // Paths only: queries carry codes and upload signatures, headers carry tokens.
    QObject::connect(&backend, &DemoBackend::requestAnswered, &app,
                     [](const QByteArray &method, const QString &path, int status) {
                         printLine(QString::fromLatin1(method) + u' ' + path + u' ' + QString::number(status));
                     });
    // The keys each registration names, so that whoever reads the console
    // can tell registered objects in the bucket from left-over ones.
    qsizetype registeredShown = 0;
    // registeredShown counts the photos already printed; each answer prints only those past it.
    QObject::connect(&backend, &DemoBackend::requestAnswered, &app, [&backend, &registeredShown] {
        const QList<RegisteredPhoto> registered = backend.registeredPhotos();
        for (; registeredShown < registered.size(); ++registeredShown) {
            const RegisteredPhoto &photo = registered.at(registeredShown);
            printLine(u"Фото %1 заказа %2: %3 %4"_s.arg(photo.photoId)
                              .arg(photo.orderId, photo.originalKey, photo.demoKey));
        }
    });

    printLine(u"Сервер работает: "_s + backend.baseUrl());
    printLine(u"Код для входа: "_s + backend.signInCode());
    printLine(u"Папка хранилища: "_s + QDir::toNativeSeparators(backend.bucketDir()));

    quitOnSignals(app);
    const int result = app.exec();
    // Reached once exec returns after a signal's quit.
    printLine(u"Сервер остановлен"_s);
    return result;
}
