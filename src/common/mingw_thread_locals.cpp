// Built for MinGW only (see src/CMakeLists.txt), and linked into every program
// that links the core library.
//
// With MinGW's GCC a thread_local object lives in storage handed out by
// libgcc's emulated TLS, and its destructor is queued by libstdc++. Each frees
// its part when the thread ends through a winpthreads key, and winpthreads
// runs the keys in the order they were made. The storage key is made by the
// first thread_local touched, the destructor key a moment later, so a thread
// ends by freeing the storage and then running the destructors on it. Qt's
// regular expressions keep a JIT stack in such an object: a worker thread
// that matched one now and then read a freed pointer on its way out and
// crashed. On Windows that exception is swallowed inside the thread's
// detach, but the lock winpthreads held for it stays taken, and the program
// hangs for good in its last step, when libstdc++ deletes its key.
//
// Queuing one destructor here, while the program is being set up and before
// any thread_local is touched, makes the destructor key first, so every
// thread runs its destructors while their storage is still there.

#include <windows.h>

extern "C" {
// Named so that the link pulls this file in (src/CMakeLists.txt).
extern const int kvirl_thread_local_order = 0;
}

namespace {

void nothing(void *)
{
}

bool queueDestructorsFirst()
{
    // The one Qt's own thread_locals use: the shared C++ runtime's.
    const HMODULE runtime = GetModuleHandleW(L"libstdc++-6.dll");
    if (!runtime)
        return false;
    using Queue = int (*)(void (*)(void *), void *, void *);
    const auto queue =
            reinterpret_cast<Queue>(reinterpret_cast<void *>(GetProcAddress(runtime, "__cxa_thread_atexit")));
    if (!queue)
        return false;
    static char anchor = 0;
    return queue(&nothing, &anchor, nullptr) == 0;
}

[[maybe_unused]] const bool queued = queueDestructorsFirst();

} // namespace
