#pragma once
// The lock and condition variable the platform's threads wait with.
//
// On Windows the slim reader/writer lock and the native condition variable, not the C++
// library's: mingw's (winpthread) wake a thread through kernel objects, which under Wine is
// a round trip to the Wine server for every wake-up (some 60 us here, against some 7 us for
// the native ones, which wait on addresses). Elsewhere the C++ library's.
#include <mutex>

#if defined(_WIN32)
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
