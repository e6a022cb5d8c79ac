// How the platform's service threads are let go when their owner goes.
#include "internal.h"

#include <new>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace zell::platform::detail {

bool processExiting() {
#if defined(_WIN32)
    // Asked of ntdll rather than tracked in our DllMain: this works in whichever image
    // the owner lives.
    using ShutdownInProgress = BOOLEAN(WINAPI*)();
    static const auto query = [] {
        HMODULE ntdll = GetModuleHandleA("ntdll.dll");
        FARPROC proc = ntdll != nullptr ? GetProcAddress(ntdll, "RtlDllShutdownInProgress") : nullptr;
        return reinterpret_cast<ShutdownInProgress>(reinterpret_cast<void*>(proc));
    }();
    return query != nullptr && query() != 0;
#else
    return false;
#endif
}

void abandonThread(std::thread& thread) {
    if (!thread.joinable()) return;
    // Moved into storage that is never destroyed (a joinable thread's destructor would end
    // the process), and not allocated: the heap's lock may be one of those held. Only the
    // exiting thread runs by now, so one place serves every call.
    alignas(std::thread) static unsigned char kept[sizeof(std::thread)];
    new (kept) std::thread(std::move(thread));
}

void releaseThread(std::thread& thread, const std::function<void()>& waitLeft) {
    if (!thread.joinable()) return;
    if (thread.get_id() == std::this_thread::get_id()) {
        // Released by one of its own tasks: it leaves its loop after that task.
        thread.detach();
        return;
    }
#if defined(_WIN32)
    // Static destructors run under the loader lock, where a join never returns. At
    // process exit nothing may be waited for at all; at unload the thread can still
    // leave its loop, and then it is let go.
    if (processExiting()) {
        abandonThread(thread);
        return;
    }
    waitLeft();
    thread.detach();
#else
    (void)waitLeft;
    thread.join();
#endif
}

} // namespace zell::platform::detail
