#pragma once
// A simulated service's own active object: made when first needed, ended with the
// platform's threads at the end of a process, and made again if needed after that.
#include "interfaces/active_object.h"
#include "platform/core/sync.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace zell::platform::sim::detail {

class ServiceObject {
public:
    // Kept for the life of the process (endServiceObjects reaches every one).
    explicit ServiceObject(std::string name);

    std::shared_ptr<zell::iface::ao::IActiveObject> get();
    void post(zell::iface::ao::Task task) { get()->post(std::move(task)); }
    // Stops the object and lets its thread go; tasks still queued are dropped.
    void end();

private:
    const std::string mName;
    std::mutex mMutex;
    std::shared_ptr<zell::iface::ao::IActiveObject> mObject;
};

// The callback under way from a service's thread into a client's code, so that a close can
// wait for it: once the close returns, the client's code (a module's, which may be unloaded
// next) is not running. Unless the close comes from within that callback, which cannot end
// while we wait. A service calls back one at a time, on its own thread; `Key` says whose
// callback it is. Every member is called with the owner's lock held.
template <class Key, class Mutex = platform::detail::Mutex, class Condition = platform::detail::Condition>
class CallUnderWay {
public:
    void begin(Key key) {
        ++mDepth;
        mKey = key;
        mThread = std::this_thread::get_id();
    }
    void end() {
        --mDepth;
        // Never a wake-up per callback when nobody waits: one is a kernel call on Windows.
        if (mWaiting > 0) mEnded.notify_all();
    }
    bool busy(const Key& key) const {
        return mDepth > 0 && mKey == key && mThread != std::this_thread::get_id();
    }

    // Until `key` has no callback under way and `ready` holds; ready is asked again after each.
    template <class Ready> void wait(std::unique_lock<Mutex>& lock, const Key& key, Ready ready) {
        ++mWaiting;
        mEnded.wait(lock, [&] { return !busy(key) && ready(); });
        --mWaiting;
    }
    void wait(std::unique_lock<Mutex>& lock, const Key& key) {
        wait(lock, key, [] { return true; });
    }
    // False when the time ran out first.
    template <class Ready>
    bool waitFor(std::unique_lock<Mutex>& lock, const Key& key, std::chrono::milliseconds limit,
                 Ready ready) {
        ++mWaiting;
        const bool done = mEnded.wait_until(lock, std::chrono::steady_clock::now() + limit,
                                            [&] { return !busy(key) && ready(); });
        --mWaiting;
        return done;
    }

private:
    Condition mEnded;
    int mWaiting = 0;
    int mDepth = 0;
    Key mKey{};
    std::thread::id mThread;
};

// Every service's object, for the end of the process.
void endServiceObjects();

} // namespace zell::platform::sim::detail
