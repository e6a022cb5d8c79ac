#pragma once
// The lock and condition variable the platform's threads wait with.
//
// On Windows the slim reader/writer lock and the native condition variable, not the C++
// library's: mingw's (winpthread) wake a thread through kernel objects, which under Wine is
// a round trip to the Wine server for every wake-up (some 60 us here, against some 7 us for
// the native ones, which wait on addresses). Elsewhere the C++ library's.
#include <mutex>

#if defined(_WIN32)
#include <algorithm>
#include <chrono>
#include <windows.h>
#else
#include <condition_variable>
#endif

namespace zell::platform::detail {

#if defined(_WIN32)

class Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;
    void lock() { AcquireSRWLockExclusive(&mLock); }
    bool try_lock() { return TryAcquireSRWLockExclusive(&mLock) != 0; }
    void unlock() { ReleaseSRWLockExclusive(&mLock); }
    SRWLOCK* native() { return &mLock; }

private:
    SRWLOCK mLock = SRWLOCK_INIT;
};

class Condition {
public:
    Condition() = default;
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;
    template <class Predicate> void wait(std::unique_lock<Mutex>& lock, Predicate ready) {
        while (!ready())
            SleepConditionVariableSRW(&mCondition, lock.mutex()->native(), INFINITE, 0);
    }
    // False when the deadline passed and `ready` still says no.
    template <class Clock, class Duration, class Predicate>
    bool wait_until(std::unique_lock<Mutex>& lock, const std::chrono::time_point<Clock, Duration>& deadline,
                    Predicate ready) {
        while (!ready()) {
            const auto left = deadline - Clock::now();
            if (left <= Clock::duration::zero()) return ready();
            // Rounded up: a wait never ends just before its deadline.
            const long long ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            SleepConditionVariableSRW(&mCondition, lock.mutex()->native(),
                                      static_cast<DWORD>(std::min<long long>(ms, INFINITE - 1)), 0);
        }
        return true;
    }
    void notify_one() { WakeConditionVariable(&mCondition); }
    void notify_all() { WakeAllConditionVariable(&mCondition); }

private:
    CONDITION_VARIABLE mCondition = CONDITION_VARIABLE_INIT;
};

#else

using Mutex = std::mutex;
using Condition = std::condition_variable;

#endif

} // namespace zell::platform::detail
