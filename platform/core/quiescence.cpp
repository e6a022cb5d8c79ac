// Work in flight, so tests and the host can wait until everything has settled.
#include "platform/platform.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace zell::platform {
namespace {

struct WorkState {
    std::atomic<long long> inFlight{0};
    // Bumped by every beginWork: a stable count of 0 is only trusted when no work
    // came and went between two looks.
    std::atomic<std::uint64_t> started{0};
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
    s.started.fetch_add(1);
    s.inFlight.fetch_add(1);
}

void endWork() {
    WorkState& s = state();
    if (s.inFlight.fetch_sub(1) <= 1) {
        // Lock so a waiter between its check and its wait cannot miss the signal.
        std::lock_guard<std::mutex> lock(s.mutex);
        s.idle.notify_all();
    }
}

bool waitQuiescent(std::chrono::milliseconds timeout) {
    WorkState& s = state();
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            if (!s.idle.wait_until(lock, deadline, [&] { return s.inFlight.load() <= 0; })) return false;
        }
        // Work may hand over to other work; look again a few times before trusting it.
        const std::uint64_t seen = s.started.load();
        bool stable = true;
        for (int i = 0; i < kStableChecks && stable; ++i) {
            std::this_thread::yield();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            stable = s.inFlight.load() <= 0 && s.started.load() == seen;
        }
        if (stable) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
    }
}

} // namespace zell::platform
