// Work in flight, so tests and the host can wait until everything has settled.
#include "platform/core/internal.h"
#include "platform/det/scheduler.h"
#include "platform/platform.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace zell::platform {
namespace {

// One word, so that beginning work is one atomic step on one cache line: the high half
// counts every beginWork (a stable count of 0 is only trusted when no work came and went
// between two looks), the low half the work in flight.
constexpr std::uint64_t kOneStarted = std::uint64_t{1} << 32;

std::int32_t inFlightOf(std::uint64_t word) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(word));
}

std::uint32_t startedOf(std::uint64_t word) {
    return static_cast<std::uint32_t>(word >> 32);
}

struct WorkState {
    std::atomic<std::uint64_t> work{0};
    std::atomic<int> waiters{0}; // waiting for quiescence: counted ends wake them
    std::mutex mutex;
    std::condition_variable idle;
    std::mutex countedMutex;
    std::vector<detail::CountedWork> counted;
};

WorkState& state() {
    static WorkState* s = new WorkState; // outlives every static service
    return *s;
}

constexpr int kStableChecks = 5;

// One look at all the counts: whether nothing is in flight, and how much work has begun
// so far (equal in two looks: nothing came and went between them).
struct Look {
    bool quiet = true;
    std::uint64_t begun = 0;
};

Look look(WorkState& s) {
    Look out;
    const std::uint64_t word = s.work.load();
    out.quiet = inFlightOf(word) <= 0;
    out.begun = startedOf(word);
    std::lock_guard<std::mutex> lock(s.countedMutex);
    for (const detail::CountedWork& counted : s.counted) {
        const std::size_t begun = counted.begun->load();
        out.quiet = out.quiet && counted.ended->load() == begun;
        out.begun += begun;
    }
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
    WorkState& s = state();
    // Ordered after the count that grew; a waiter counts itself before it looks.
    if (s.waiters.load() > 0) {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.idle.notify_all();
    }
}

} // namespace detail

void beginWork() {
    WorkState& s = state();
    s.work.fetch_add(kOneStarted + 1);
}

void endWork() {
    WorkState& s = state();
    if (inFlightOf(s.work.fetch_sub(1)) <= 1) {
        // Lock so a waiter between its check and its wait cannot miss the signal.
        std::lock_guard<std::mutex> lock(s.mutex);
        s.idle.notify_all();
    }
}

bool waitQuiescent(std::chrono::milliseconds timeout) {
    WorkState& s = state();
    // One thread runs everything: what is queued stays queued until the scheduler runs it.
    if (det::enabled()) return look(s).quiet;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        Look seen;
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            ++s.waiters;
            const bool quiet = s.idle.wait_until(lock, deadline, [&] {
                seen = look(s);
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
            const Look now = look(s);
            stable = now.quiet && now.begun == seen.begun;
        }
        if (stable) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
}

} // namespace zell::platform
