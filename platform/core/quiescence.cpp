// Work in flight, so tests and the host can wait until everything has settled.
#include "platform/det/scheduler.h"
#include "platform/platform.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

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
    std::mutex mutex;
    std::condition_variable idle;
};

WorkState& state() {
    static WorkState* s = new WorkState; // outlives every static service
    return *s;
}

constexpr int kStableChecks = 5;

} // namespace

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
    if (det::enabled()) return inFlightOf(s.work.load()) <= 0;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            if (!s.idle.wait_until(lock, deadline, [&] { return inFlightOf(s.work.load()) <= 0; }))
                return false;
        }
        // Work may hand over to other work; look again a few times before trusting it.
        const std::uint32_t seen = startedOf(s.work.load());
        bool stable = true;
        for (int i = 0; i < kStableChecks && stable; ++i) {
            std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            const std::uint64_t now = s.work.load();
            stable = inFlightOf(now) <= 0 && startedOf(now) == seen;
        }
        if (stable) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
}

} // namespace zell::platform
