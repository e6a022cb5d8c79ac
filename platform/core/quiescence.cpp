// Work in flight, so tests and the host can wait until everything has settled.
#include "platform/core/internal.h"
#include "platform/core/sync.h"
#include "platform/det/scheduler.h"
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zell::platform {
namespace {

// The shared count, on cache lines apart: threads that begin and end work all day (the
// overflow of a busy object, timers, services) would otherwise take turns at one line for
// every task. A thread keeps to one slot; work may end in another slot than it began in.
struct alignas(64) Slot {
    std::atomic<std::uint64_t> started{0};
    std::atomic<std::uint64_t> ended{0};
};
constexpr std::size_t kSlots = 64;

struct WorkState {
    Slot slots[kSlots];
    std::atomic<std::size_t> nextSlot{0};
    alignas(64) std::atomic<int> waiters{0}; // waiting for quiescence: ends wake them
    // The platform's own: every end of work wakes a waiter here, and on Windows the C++
    // library's would make each of those a kernel call (under Wine a server round trip).
    detail::Mutex mutex;
    detail::Condition idle;
    std::mutex countedMutex;
    std::vector<detail::CountedWork> counted;
};

WorkState& state() {
    static WorkState* s = new WorkState; // outlives every static service
    return *s;
}

Slot& slotOfThisThread(WorkState& s) {
    thread_local std::size_t slot = s.nextSlot.fetch_add(1, std::memory_order_relaxed) % kSlots;
    return s.slots[slot];
}

void wakeWaiters(WorkState& s) {
    // Ordered after the count that grew; a waiter counts itself before it looks.
    if (s.waiters.load() > 0) {
        std::lock_guard<detail::Mutex> lock(s.mutex);
        s.idle.notify_all();
    }
}

constexpr int kStableChecks = 5;

// One look at all the counts: whether nothing is in flight, and how much work has begun
// so far (equal in two looks: nothing came and went between them).
struct Look {
    bool quiet = true;
    std::uint64_t begun = 0;
};

Look look(WorkState& s, const std::function<std::size_t()>* excused) {
    Look out;
    // Taken before and after the counts, the smaller: work that stopped waiting meanwhile
    // is not excused.
    std::size_t excuse = excused != nullptr ? (*excused)() : 0;
    // Ends first: work seen ended was seen begun, so the count in flight is never short.
    std::uint64_t ended = 0;
    for (const Slot& slot : s.slots)
        ended += slot.ended.load();
    for (const Slot& slot : s.slots)
        out.begun += slot.started.load();
    std::uint64_t inFlight = out.begun - ended;
    {
        std::lock_guard<std::mutex> lock(s.countedMutex);
        for (const detail::CountedWork& counted : s.counted) {
            const std::size_t done = counted.ended->load();
            const std::size_t begun = counted.begun->load();
            inFlight += begun - done;
            out.begun += begun;
        }
    }
    if (excused != nullptr) excuse = std::min(excuse, (*excused)());
    out.quiet = inFlight <= excuse;
    return out;
}

} // namespace

namespace detail {

void addCountedWork(CountedWork work) {
    WorkState& s = state();
    std::lock_guard<std::mutex> lock(s.countedMutex);
    s.counted.push_back(work);
}

void removeCountedWork(const std::atomic<std::size_t>* begun) {
    // Another thread, ended while it held the lock, may have left it locked.
    if (processExiting()) return;
    WorkState& s = state();
    {
        std::lock_guard<std::mutex> lock(s.countedMutex);
        std::erase_if(s.counted, [begun](const CountedWork& w) { return w.begun == begun; });
    }
    countedWorkEnded(); // what it had in flight is gone with it
}

void countedWorkEnded() {
    wakeWaiters(state());
}

} // namespace detail

void beginWork() {
    WorkState& s = state();
    slotOfThisThread(s).started.fetch_add(1);
}

void endWork() {
    WorkState& s = state();
    slotOfThisThread(s).ended.fetch_add(1);
    wakeWaiters(s);
}

namespace {

bool waitQuiet(const std::function<std::size_t()>* excused, std::chrono::milliseconds timeout) {
    WorkState& s = state();
    // One thread runs everything: what is queued stays queued until the scheduler runs it.
    if (det::enabled()) return look(s, excused).quiet;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        Look seen;
        {
            std::unique_lock<detail::Mutex> lock(s.mutex);
            ++s.waiters;
            const bool quiet = s.idle.wait_until(lock, deadline, [&] {
                seen = look(s, excused);
                return seen.quiet;
            });
            --s.waiters;
            if (!quiet) return false;
        }
        // Work may hand over to other work; look again a few times before trusting it.
        bool stable = true;
        for (int i = 0; i < kStableChecks && stable; ++i) {
            std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            const Look now = look(s, excused);
            stable = now.quiet && now.begun == seen.begun;
        }
        if (stable) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
}

} // namespace

bool waitQuiescent(std::chrono::milliseconds timeout) {
    return waitQuiet(nullptr, timeout);
}

bool waitQuiescentExcept(const std::function<std::size_t()>& excused, std::chrono::milliseconds timeout) {
    return waitQuiet(&excused, timeout);
}

} // namespace zell::platform
