// How the platform's service threads are let go when their owner goes.
#include "internal.h"
#include "platform/platform.h"

#include <chrono>
#include <mutex>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <windows.h>

#include <pthread.h>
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

#if defined(_WIN32)
namespace {

// Handles of the threads let go and not yet seen to end. Never destroyed: threads are let
// go by static destructors too.
struct Released {
    std::mutex mutex;
    std::vector<HANDLE> handles;
};

Released& released() {
    static Released* r = new Released;
    return *r;
}

} // namespace
#endif

ServiceThread::ServiceThread(std::function<void()> run) : mThread(std::move(run)), mId(mThread.get_id()) {
#if defined(_WIN32)
    // Our own handle, so that a host can still wait for the thread to end once the thread
    // library has let go of its own.
    HANDLE own = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), pthread_gethandle(mThread.native_handle()), GetCurrentProcess(),
                        &own, SYNCHRONIZE, FALSE, 0))
        mEnded = own;
    mThread.detach();
#endif
}

ServiceThread::~ServiceThread() {
#if defined(_WIN32)
    if (mEnded != nullptr && !processExiting()) CloseHandle(static_cast<HANDLE>(mEnded));
#endif
}

void ServiceThread::release(const std::function<void()>& waitLeft) {
#if defined(_WIN32)
    if (processExiting()) return;
    if (!isCurrent()) waitLeft();
    if (mEnded != nullptr) {
        Released& r = released();
        std::lock_guard<std::mutex> lock(r.mutex);
        // Those seen to have ended already need no waiting for.
        std::erase_if(r.handles,
                      [](HANDLE h) { return WaitForSingleObject(h, 0) == WAIT_OBJECT_0 && CloseHandle(h); });
        r.handles.push_back(static_cast<HANDLE>(std::exchange(mEnded, nullptr)));
    }
#else
    (void)waitLeft;
    if (isCurrent())
        mThread.detach(); // released by one of its own tasks: it leaves its loop after that task
    else
        mThread.join();
#endif
}

} // namespace zell::platform::detail

namespace zell::platform {

bool waitReleasedThreadsEnded(std::chrono::milliseconds timeout) {
#if defined(_WIN32)
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    detail::Released& r = detail::released();
    std::vector<HANDLE> handles;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        handles.swap(r.handles);
    }
    bool all = true;
    for (HANDLE h : handles) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const DWORD ms = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
        if (WaitForSingleObject(h, ms) != WAIT_OBJECT_0) all = false;
        CloseHandle(h);
    }
    return all;
#else
    (void)timeout;
    return true;
#endif
}

} // namespace zell::platform
