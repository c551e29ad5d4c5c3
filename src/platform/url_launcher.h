#pragma once

#include "common/result.h"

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
// at most `askLimit`; an answer that does not come in time means no.
UrlLauncher systemUrlLauncher(std::chrono::milliseconds askLimit = std::chrono::seconds(3));
