// The platform's service threads, and how they are let go when their owner goes.
#include "platform/core/internal.h"

#include <utility>

#if defined(_WIN32)
#include <windows.h>
#include <winternl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>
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

// A thread of the pool. Neither the record nor its thread ends while the process runs: a
// process that exits while one of its threads starts or ends can crash inside Wine (a
// termination signal that meets the thread half set up or half torn down). Parked threads
// are ended, and waited for, only by endParkedThreads at the end of a process.
struct Worker {
    std::condition_variable changed;
    std::function<void()> job; // the owner's loop, until it returns
    std::thread::id id;
    std::uint64_t given = 0; // jobs given to this worker
    std::uint64_t done = 0;  // of those, returned and released
    bool started = false;
    bool ending = false;
    std::thread thread;
};

namespace {

struct Pool {
    std::mutex mutex;
    std::vector<Worker*> idle;
};

Pool& pool() {
    static Pool* p = new Pool; // never destroyed, like its threads
    return *p;
}

// The thread's environment block, read from its self pointer. Not NtCurrentTeb(): GCC 12
// takes that intrinsic's constant segment offset for an access out of bounds (-Warray-bounds
// at -O2), which breaks the Release build.
const TEB* currentTeb() {
    void* teb = nullptr;
#if defined(__x86_64__)
    asm("movq %%gs:0x30, %0" : "=r"(teb));
#else
    asm("movl %%fs:0x18, %0" : "=r"(teb));
#endif
    return static_cast<const TEB*>(teb);
}

// Whether the calling thread holds the loader lock (a library's static initialisation or
// destruction), under which a new thread cannot get going.
// The thread that holds the loader lock, 0 when none does.
std::uintptr_t loaderLockOwner() {
    // The critical section the process environment block points to, at this offset there.
    constexpr std::size_t kLoaderLockOffset = sizeof(void*) == 8 ? 0x110 : 0xa0;
    const auto* peb = reinterpret_cast<const unsigned char*>(currentTeb()->ProcessEnvironmentBlock);
    const auto* lock = *reinterpret_cast<const CRITICAL_SECTION* const*>(peb + kLoaderLockOffset);
    if (lock == nullptr) return 0;
    return reinterpret_cast<std::uintptr_t>(
        reinterpret_cast<const volatile CRITICAL_SECTION*>(lock)->OwningThread);
}

bool holdsLoaderLock() {
    return loaderLockOwner() == static_cast<std::uintptr_t>(GetCurrentThreadId());
}

// Until the worker runs; false when another thread has held the loader lock all along for
// a while. A new thread cannot get going before that lock is let go, and its holder may be
// a library's unload waiting for the very task that asks (its component's tasks are
// waited for there): the worker starts once the lock is let go, and finds its owner's
// loop as the owner left it (stopped, if the unload ended the owner).
bool waitUntilRunning(std::unique_lock<std::mutex>& lock, Worker* w) {
    constexpr auto kLook = std::chrono::milliseconds(1);
    constexpr int kLooksHeldElsewhere = 20;
    const auto self = static_cast<std::uintptr_t>(GetCurrentThreadId());
    int heldElsewhere = 0;
    while (!w->changed.wait_for(lock, kLook, [&] { return w->started; })) {
        const std::uintptr_t owner = loaderLockOwner();
        heldElsewhere = owner != 0 && owner != self ? heldElsewhere + 1 : 0;
        if (heldElsewhere >= kLooksHeldElsewhere) return false;
    }
    return true;
}

void work(Worker* w) {
    Pool& p = pool();
    std::unique_lock<std::mutex> lock(p.mutex);
    w->id = std::this_thread::get_id();
    w->started = true;
    w->changed.notify_all();
    for (;;) {
        w->changed.wait(lock, [&] { return w->given > w->done || w->ending; });
        if (w->given == w->done) return; // ended while parked
        std::function<void()> job = std::exchange(w->job, nullptr);
        lock.unlock();
        job();
        job = nullptr; // its captures go before the owner learns the job is done
        lock.lock();
        ++w->done;
        p.idle.push_back(w);
        w->changed.notify_all();
    }
}

} // namespace

ServiceThread::ServiceThread(std::function<void()> run) : mRun(std::move(run)) {
    // Under the loader lock (a library's static initialisation) a new thread could not
    // start before the lock is let go, and a host that ended its process then would meet
    // it starting: the thread is put off until the owner first needs it.
    if (!holdsLoaderLock()) start();
}

ServiceThread::~ServiceThread() = default;

std::thread::id ServiceThread::id() const {
    return mId.load();
}

bool ServiceThread::isCurrent() const {
    return std::this_thread::get_id() == mId.load();
}

void ServiceThread::start() {
    if (mStarted.load(std::memory_order_acquire)) return;
    // Nothing starts while the process exits.
    if (processExiting()) return;
    Pool& p = pool();
    std::unique_lock<std::mutex> lock(p.mutex);
    if (mStarted.load()) return;
    if (!p.idle.empty()) {
        mWorker = p.idle.back();
        p.idle.pop_back();
        mWorker->job = std::exchange(mRun, nullptr);
        mJob = ++mWorker->given;
        mId.store(mWorker->id);
        mStarted.store(true, std::memory_order_release);
        mWorker->changed.notify_all();
        return;
    }
    auto worker = std::make_unique<Worker>();
    worker->job = std::exchange(mRun, nullptr);
    mJob = worker->given = 1;
    worker->thread = std::thread(work, worker.get());
    mWorker = worker.release();
    mId.store(mWorker->thread.get_id());
    mStarted.store(true, std::memory_order_release);
    // Until it runs, so that no host ends its process while the thread is still starting;
    // but never for a start the loader lock holds up.
    if (!holdsLoaderLock()) waitUntilRunning(lock, mWorker);
}

void ServiceThread::release() {
    // At process exit the thread may have been ended inside the job; on the thread itself
    // the job returns after the task that lets it go.
    if (processExiting() || isCurrent()) return;
    Pool& p = pool();
    std::unique_lock<std::mutex> lock(p.mutex);
    // Never needed: no thread was made; the job goes with this object.
    if (!mStarted.load()) return;
    // Made under the loader lock this thread still holds: it finds its owner stopped once
    // it starts, and parks.
    if (!mWorker->started && holdsLoaderLock()) return;
    // Held up at its start by another thread's loader lock: it parks once it starts.
    if (!waitUntilRunning(lock, mWorker)) return;
    mWorker->changed.wait(lock, [&] { return mWorker->done >= mJob; });
}

void endParkedThreads() {
    if (processExiting()) return;
    Pool& p = pool();
    std::vector<Worker*> ending;
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        ending.swap(p.idle);
        for (Worker* w : ending) {
            w->ending = true;
            w->changed.notify_all();
        }
    }
    // Only parked threads are here, so none holds what we hold. The records stay: a
    // released owner may still look at its worker's counts.
    for (Worker* w : ending)
        w->thread.join();
}

#else

void endParkedThreads() {}

ServiceThread::ServiceThread(std::function<void()> run) : mThread(std::move(run)), mId(mThread.get_id()) {}

ServiceThread::~ServiceThread() = default;

std::thread::id ServiceThread::id() const {
    return mId;
}

bool ServiceThread::isCurrent() const {
    return std::this_thread::get_id() == mId;
}

void ServiceThread::start() {}

void ServiceThread::release() {
    if (isCurrent())
        mThread.detach(); // released by one of its own tasks: it leaves its loop after that task
    else
        mThread.join();
}

#endif

} // namespace zell::platform::detail
