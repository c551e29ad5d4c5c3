#include "thread_priority.h"

#include <QtGlobal>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <sys/resource.h>
#endif

void yieldToTheUiThread()
{
    // Ten steps down leaves the UI thread most of a contended core.
#ifdef Q_OS_LINUX
    static thread_local bool lowered = false;
    if (!lowered) {
        lowered = true;
        errno = 0;
        const int current = getpriority(PRIO_PROCESS, 0);
        if (errno == 0 && current < 10)
            setpriority(PRIO_PROCESS, 0, 10);
    }
#endif
}
