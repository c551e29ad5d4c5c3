#include "url_launcher.h"

#include <QDesktopServices>

#if defined(Q_OS_WIN)
#include <qt_windows.h>

#include <optional>
#include <string>
#elif defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
#include <QDeadlineTimer>
#include <QProcess>
#include <qcoro/qcoroprocess.h>
#endif

using namespace Qt::StringLiterals;

namespace {

bool isWebScheme(const QString &scheme)
{
    // Every desktop has a browser; asking would only cost time.
    return scheme == u"https" || scheme == u"http";
}

#if defined(Q_OS_WIN)

// The text of a value under HKEY_CLASSES_ROOT (the user's registrations over
// the machine's), or none when the key or the value is missing. Read-only:
// asking leaves nothing behind, where opening the key as settings would create
// it for a scheme nobody registered.
std::optional<QString> classesRootText(const QString &subKey, const wchar_t *valueName)
{
    // A command line; anything longer is not one to trust.
    constexpr DWORD maxBytes = 32 * 1024;
    const std::wstring key = subKey.toStdWString();
    const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    DWORD bytes = 0;
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), valueName, flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS
        || bytes > maxBytes)
        return std::nullopt;
    // Room for a terminator the stored text may lack.
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = DWORD(text.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), valueName, flags, nullptr, text.data(), &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    return QString::fromWCharArray(text.c_str());
}

// An application that takes a scheme registers a key of the scheme's name,
// marked as a URL protocol, with the command that opens such links. Registry
// reads are quick, so this answers at once.
bool hasRegisteredProtocol(const QString &scheme)
{
    const bool isProtocol = RegGetValueW(HKEY_CLASSES_ROOT, scheme.toStdWString().c_str(), L"URL Protocol",
                                         RRF_RT_ANY, nullptr, nullptr, nullptr)
                            == ERROR_SUCCESS;
    if (!isProtocol)
        return false;
    // The key's default value is the command.
    const std::optional<QString> command = classesRootText(scheme + u"\\shell\\open\\command"_s, nullptr);
    return command && !command->trimmed().isEmpty();
}

QCoro::Task<Result<bool>> canOpenUrl(QUrl url, std::chrono::milliseconds)
{
    const QString scheme = url.scheme().toLower();
    co_return isWebScheme(scheme) || (!scheme.isEmpty() && hasRegisteredProtocol(scheme));
}

#elif defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)

std::chrono::milliseconds remainingOf(const QDeadlineTimer &deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
    return std::max(left, std::chrono::milliseconds(1));
}

// The free desktops keep the application for a scheme as the default handler
// of the type "x-scheme-handler/<scheme>"; their own tool names its desktop
// entry, or nothing when there is none. A tool that is missing, fails, or
// takes longer than the limit counts as nothing.
QCoro::Task<bool> hasSchemeHandler(QString scheme, std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    const QStringList arguments{u"query"_s, u"default"_s, u"x-scheme-handler/"_s + scheme};
    const bool started = co_await qCoro(process).start(u"xdg-mime"_s, arguments, QIODevice::ReadOnly, limit);
    if (!started)
        co_return false;
    const bool finished = co_await qCoro(process).waitForFinished(remainingOf(deadline));
    if (!finished) {
        process.kill();
        // Reaped here, so that the process object does not wait for it as it goes.
        co_await qCoro(process).waitForFinished(std::chrono::milliseconds(1000));
        co_return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        co_return false;
    // A desktop entry's name; anything longer is not an answer to trust.
    const QByteArray answer = process.read(4096).trimmed();
    co_return !answer.isEmpty();
}

QCoro::Task<Result<bool>> canOpenUrl(QUrl url, std::chrono::milliseconds limit)
{
    // A scheme is letters, digits and "+-." only (QUrl refuses others), so it
    // cannot smuggle anything into the tool's arguments.
    const QString scheme = url.scheme().toLower();
    if (isWebScheme(scheme))
        co_return true;
    if (scheme.isEmpty())
        co_return false;
    co_return co_await hasSchemeHandler(scheme, limit);
}

#else

// No cheap way to ask here: only the web is certain, so an application link
// falls back to the web.
QCoro::Task<Result<bool>> canOpenUrl(QUrl url, std::chrono::milliseconds)
{
    co_return isWebScheme(url.scheme().toLower());
}

#endif

} // namespace

UrlLauncher systemUrlLauncher(std::chrono::milliseconds askLimit)
{
    // Plain lambdas, not coroutines: a coroutine lambda's captures would die
    // with the function object while the coroutine still runs.
    return UrlLauncher{
        [askLimit](QUrl url) { return canOpenUrl(std::move(url), askLimit); },
        [](QUrl url) { return QDesktopServices::openUrl(url); },
    };
}
