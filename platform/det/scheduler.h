#pragma once
// Deterministic mode: every active object made by the platform is a queue under one seeded
// scheduler, run on the caller's thread; the clock jumps to the next timer when nothing is
// runnable. A run is then a pure function of its seed and of what the caller does.
#include "interfaces/platform_api.h"

ZELL_PLATFORM_API_BEGIN

#include "interfaces/active_object.h"
#include "interfaces/timeservice.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zell::platform::det {

// Small, fast and the same on every system (splitmix64).
class Rng {
public:
    explicit Rng(std::uint64_t seed = 0) : mState(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (mState += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // In [0, n); 0 when n is 0.
    std::uint32_t below(std::uint32_t n) { return n == 0 ? 0 : static_cast<std::uint32_t>(next() % n); }
    bool chance(std::uint32_t percent) { return below(100) < percent; }

private:
    std::uint64_t mState;
};

// Turns the mode on for the rest of the process, before anything makes an active object:
// the simulated services keep the objects they made first. Linux and Windows alike.
ZELL_PLATFORM_API void enable();
ZELL_PLATFORM_API bool enabled();

// What makeActiveObject makes in this mode.
ZELL_PLATFORM_API std::shared_ptr<zell::iface::ao::IActiveObject>
makeDetActiveObject(const std::string& name);

// How the deterministic clock answers a cancelTimer that finds its timer.
enum class CancelAnswer { AtOnce, Late, Never };

class ZELL_PLATFORM_API Scheduler {
public:
    // Drops every queued task and timer, and starts a new run from `seed`.
    void reset(std::uint64_t seed);
    Rng& rng();

    // Runs one task of a queue picked at random among the runnable ones. False when none is.
    bool step();
    bool runnable() const;
    // When nothing is runnable: moves the clock to the next timer and queues its expiry.
    // False when no timer is pending.
    bool fireNextTimer();
    // Steps and fires timers until nothing is left or `maxSteps` tasks ran; `after` is
    // called after each task. True when quiet.
    bool runUntilQuiet(std::uint64_t maxSteps, const std::function<void()>& after = {});

    std::uint64_t steps() const;
    // The name of the queue of the task that ran last, for readable schedules.
    const std::string& lastQueue() const;
    std::size_t pendingTimers() const;
    std::chrono::milliseconds now() const;

    // How the next cancels are answered: each picked at random with these weights.
    void setCancelWeights(std::uint32_t atOnce, std::uint32_t late, std::uint32_t never);
    // The time service of the mode; install it with setTimeService.
    std::shared_ptr<zell::proglibs::timeservice::ITimeService> timeService();
};
ZELL_PLATFORM_API Scheduler& scheduler();

} // namespace zell::platform::det

ZELL_PLATFORM_API_END
