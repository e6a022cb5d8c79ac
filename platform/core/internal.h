#pragma once
// Hooks between the parts of the platform core; not for the module.
#include "proglibs/interfaces/timeservice.h"

#include <functional>
#include <memory>
#include <thread>

namespace zell::platform::detail {

// A platform service's own thread. On Windows it is let go (detached) as soon as it
// starts: detaching a thread that has just finished, but has not yet been through its
// thread-detach notifications, lets the thread library hand that thread's record to the
// next new thread while the old one still writes to it. A joined thread (elsewhere) has
// no such window.
class ServiceThread {
public:
    explicit ServiceThread(std::function<void()> run);
    ServiceThread(const ServiceThread&) = delete;
    ServiceThread& operator=(const ServiceThread&) = delete;
    ~ServiceThread();

    std::thread::id id() const { return mId; }
    bool isCurrent() const { return std::this_thread::get_id() == mId; }

    // Once the owner has told the thread to stop. On the thread itself nothing is waited
    // for: it leaves its loop after the task that releases it. On Windows `waitLeft`
    // blocks until the thread has left its loop (never at process exit, where the thread
    // may have been ended inside it), and the thread is never waited for to end: static
    // destructors run under the loader lock, which a thread needs in order to end.
    // Elsewhere the thread is joined.
    void release(const std::function<void()>& waitLeft);

private:
    std::thread mThread;
    std::thread::id mId;
    void* mEnded = nullptr; // Windows: a handle of our own to the thread, until released
};

// Whether the process is already exiting (Windows: static destructors at process exit,
// where no other thread can be waited for). Always false elsewhere.
bool processExiting();

// The service the connector hands out: the installed one, else the default real one.
std::shared_ptr<zell::proglibs::timeservice::ITimeService> currentTimeService();

// Parts of resetPlatform owned by the other files.
void resetJournal(); // empty, enabled, default capacity
void clearConfirms();
void clearConnectorState(); // protocol handles, reported errors, local-engine override

} // namespace zell::platform::detail
