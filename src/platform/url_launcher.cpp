#include "url_launcher.h"

#include "common/start_task.h"

#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QHash>
#include <QSet>

#include <qcoro/qcorotimer.h>

#include <memory>

#if defined(Q_OS_WIN)
#include <qt_windows.h>

#include <optional>
#include <string>
#elif defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
#include <QProcess>
#include <QStandardPaths>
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

// Where registrations live: the user's over the machine's. HKEY_CLASSES_ROOT
// is Windows' merged view of the two; asked one by one, the answer is the same
// there and does not rest on the merge (which Wine, for one, lacks).
constexpr const wchar_t *classesKey = L"Software\\Classes\\";
const HKEY classesRoots[] = {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};

// The text of a value under a classes key, or none when the key or the value
// is missing. Read-only: asking leaves nothing behind, where opening the key
// as settings would create it for a scheme nobody registered.
std::optional<QString> registryText(HKEY root, const std::wstring &key, const wchar_t *valueName)
{
    // A command line; anything longer is not one to trust.
    constexpr DWORD maxBytes = 32 * 1024;
    const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    DWORD bytes = 0;
    if (RegGetValueW(root, key.c_str(), valueName, flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS
        || bytes > maxBytes)
        return std::nullopt;
    // Room for a terminator the stored text may lack.
    std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = DWORD(text.size() * sizeof(wchar_t));
    if (RegGetValueW(root, key.c_str(), valueName, flags, nullptr, text.data(), &bytes) != ERROR_SUCCESS)
        return std::nullopt;
    return QString::fromWCharArray(text.c_str());
}

bool keyExists(HKEY root, const std::wstring &key)
{
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    return true;
}

// An application that takes a scheme registers a key of the scheme's name,
// marked as a URL protocol, with the command that opens such links. The
// user's key, where there is one, stands for the scheme, as in the merged
// view. Registry reads are quick, so this answers at once.
bool hasRegisteredProtocol(const QString &scheme)
{
    const std::wstring key = classesKey + scheme.toStdWString();
    for (const HKEY root : classesRoots) {
        if (!keyExists(root, key))
            continue;
        const bool isProtocol = RegGetValueW(root, key.c_str(), L"URL Protocol", RRF_RT_ANY, nullptr, nullptr, nullptr)
                == ERROR_SUCCESS;
        if (!isProtocol)
            return false;
        // The key's default value is the command.
        const std::optional<QString> command = registryText(root, key + L"\\shell\\open\\command", nullptr);
        return command && !command->trimmed().isEmpty();
    }
    return false;
}

QCoro::Task<bool> askDesktop(QString scheme, std::chrono::milliseconds)
{
    co_return hasRegisteredProtocol(scheme);
}

bool openDetached(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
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

QCoro::Task<bool> askDesktop(QString scheme, std::chrono::milliseconds limit)
{
    // A scheme is letters, digits and "+-." only (QUrl refuses others), so it
    // cannot smuggle anything into the tool's arguments.
    co_return co_await hasSchemeHandler(scheme, limit);
}

// The desktop's opener, started on its own: some wait for the application
// they start, and the code dialog must not wait for them. As an argument
// list, never through a shell. Qt's way where the tool is missing.
bool openDetached(const QUrl &url)
{
    const QString opener = QStandardPaths::findExecutable(u"xdg-open"_s);
    if (opener.isEmpty())
        return QDesktopServices::openUrl(url);
    return QProcess::startDetached(opener, {QString::fromLatin1(url.toEncoded())});
}

#else

// No cheap way to ask here: only the web is certain, so an application link
// falls back to the web.
QCoro::Task<bool> askDesktop(QString, std::chrono::milliseconds)
{
    co_return false;
}

bool openDetached(const QUrl &url)
{
    return QDesktopServices::openUrl(url);
}

#endif

// What a launcher has learned about schemes. Lives on the UI thread.
struct SchemeAnswers
{
    QHash<QString, bool> known;
    QSet<QString> asking;
};

// The answer for a scheme, asked of the desktop once. A question already
// under way (asked ahead) is waited for rather than asked again.
QCoro::Task<Result<bool>> canOpenUrl(QUrl url, std::chrono::milliseconds limit, std::shared_ptr<SchemeAnswers> answers)
{
    const QString scheme = url.scheme().toLower();
    if (isWebScheme(scheme))
        co_return true;
    if (scheme.isEmpty())
        co_return false;
    const QDeadlineTimer deadline(limit + std::chrono::milliseconds(200));
    // Looked at every 10 ms rather than woken by a signal: with a QObject
    // announcing the answer, a question asked ahead that is still under way
    // when the program ends leaves the answers and the suspended question
    // holding each other, which LeakSanitizer reports in every test that
    // starts the application.
    while (answers->asking.contains(scheme) && !deadline.hasExpired())
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    if (const auto it = answers->known.constFind(scheme); it != answers->known.cend())
        co_return *it;
    answers->asking.insert(scheme);
    const bool found = co_await askDesktop(scheme, limit);
    answers->asking.remove(scheme);
    answers->known.insert(scheme, found);
    co_return found;
}

QCoro::Task<> askAheadOf(QString scheme, std::chrono::milliseconds limit, std::shared_ptr<SchemeAnswers> answers)
{
    QUrl url;
    url.setScheme(scheme);
    co_await canOpenUrl(url, limit, std::move(answers));
}

} // namespace

UrlLauncher systemUrlLauncher(std::chrono::milliseconds askLimit, const QStringList &askAhead)
{
    auto answers = std::make_shared<SchemeAnswers>();
    for (const QString &scheme : askAhead)
        startTask(askAheadOf(scheme.toLower(), askLimit, answers));
    // Plain lambdas, not coroutines: a coroutine lambda's captures would die
    // with the function object while the coroutine still runs.
    return UrlLauncher{
            [askLimit, answers](QUrl url) { return canOpenUrl(std::move(url), askLimit, answers); },
            [](QUrl url) { return openDetached(url); },
    };
}

