#pragma once
// Hooks between the parts of the platform core; not for the module.
#include "interfaces/timeservice.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace zell::platform::detail {

#if defined(_WIN32)
struct Worker;
#endif

// A platform service's own thread. On Windows it is a thread of a pool that does not end
// while the process runs: let go, it parks and serves the next owner (a thread that starts
// or ends while the process exits can crash it under Wine). A new one is waited for until
// it runs; one asked for under the loader lock is put off until `start`.
class ServiceThread {
public:
    explicit ServiceThread(std::function<void()> run);
    ServiceThread(const ServiceThread&) = delete;
    ServiceThread& operator=(const ServiceThread&) = delete;
    ~ServiceThread();

    std::thread::id id() const;
    bool isCurrent() const;

    // Before the owner hands the thread work: makes a thread that was put off (Windows,
    // not while the process exits). Cheap once made.
    void start();

    // Once the owner has told its loop to stop: waits until the loop has returned (on
    // Windows, until the thread is parked again; elsewhere it is joined). On the thread
    // itself nothing is waited for: it leaves its loop after the task that releases it.
    // On Windows nothing is waited for at process exit (the thread may have been ended
    // inside its loop), nor for a thread made under the loader lock that the caller still
    // holds (it cannot have started; once it starts it finds its owner stopped).
    void release();

private:
#if defined(_WIN32)
    std::function<void()> mRun; // until a worker takes it
    std::atomic<bool> mStarted{false};
    std::atomic<std::thread::id> mId{};
    Worker* mWorker = nullptr;
    std::uint64_t mJob = 0; // which of the worker's jobs is ours
#else
    std::thread mThread;
    std::thread::id mId;
#endif
};

// Whether the process is already exiting (Windows: static destructors at process exit,
// where no other thread can be waited for). Always false elsewhere.
bool processExiting();

// Windows: ends the pool's parked threads and joins them, before a process ends (Wine can
// crash killing threads at exit, even parked ones). Threads asked for later are made anew.
// Nothing elsewhere.
void endParkedThreads();

// The service the connector hands out: the installed one, else the default real one.
std::shared_ptr<zell::proglibs::timeservice::ITimeService> currentTimeService();
// Lets the default one go (made again when asked for).
void endFallbackTimeService();

// Work an active object counts on lines of its own, so that neither a post nor the end of
// a task touches a count every thread shares: how many tasks it was handed and how many
// of those were run or dropped. Quiescence sums them with the shared count.
struct CountedWork {
    const std::atomic<std::size_t>* begun;
    const std::atomic<std::size_t>* ended;
};
void addCountedWork(CountedWork work);
void removeCountedWork(const std::atomic<std::size_t>* begun);
// After `ended` grew: wakes whoever waits for quiescence.
void countedWorkEnded();

// The name trace lines give the calling thread while the scope lasts: an active object's
// thread carries its object's name (in deterministic mode, while one of its tasks runs).
class ThreadNameScope {
public:
    explicit ThreadNameScope(const std::string& name);
    ThreadNameScope(const ThreadNameScope&) = delete;
    ThreadNameScope& operator=(const ThreadNameScope&) = delete;
    ~ThreadNameScope();

private:
    const std::string* mPrevious;
};

// The time of the clock the platform runs on, in milliseconds since 1970 (UTC): the
// installed manual clock's or the deterministic one's simulated time, else the system's.
std::chrono::milliseconds clockTime();

// Parts of resetPlatform owned by the other files.
void resetJournal(); // empty, enabled, default capacity
void clearConfirms();
void clearConnectorState(); // protocol handles, reported errors, local-engine override

} // namespace zell::platform::detail
