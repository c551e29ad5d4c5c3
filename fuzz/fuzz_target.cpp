#include "fuzz_target.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>

int FuzzTarget::start()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    static QGuiApplication application(argc, argv);
    return 0;
}

int FuzzTarget::run(QString (*entry)(const QByteArray &input), const std::uint8_t *data, std::size_t size)
{
    // The fuzzer's own buffer, exactly as long as the input: a read past its
    // end is a sanitizer report.
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString broken = entry(input);
    if (!broken.isEmpty()) {
        std::fprintf(stderr, "Rule broken: %s\n", qPrintable(broken));
        std::abort();
    }
    return 0;
}
