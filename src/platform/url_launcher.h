#pragma once

#include "common/result.h"

#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

// Hands a URL to whichever application the desktop has for it. Two parts, so
// that tests can put a recording stand-in in place of the desktop. The task
// canOpen gives must not rely on the function object staying alive: a
// coroutine lambda's captures would not.
struct UrlLauncher
{
    // Whether some application takes URLs of this one's scheme. Never keeps
    // the window waiting; a failure to find out travels as a value.
    std::function<QCoro::Task<Result<bool>>(QUrl)> canOpen;
    // Hands the URL over; false when the platform refused it at once.
    std::function<bool(QUrl)> open;
};

// The desktop's own launcher. Asking about a scheme other than the web's takes
// at most `askLimit`; an answer that does not come in time means no. Each
// scheme is asked about once per launcher and the answer kept; the schemes in
// `askAhead` are asked about at once, so the first click finds the answer
// waiting. Opening hands the URL to the desktop's opener without waiting for
// it (on the free desktops its tool is started detached).
UrlLauncher systemUrlLauncher(std::chrono::milliseconds askLimit = std::chrono::milliseconds(800),
                              const QStringList &askAhead = {});
