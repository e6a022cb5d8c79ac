#pragma once
// A simulated service's own active object: made when first needed, ended with the
// platform's threads at the end of a process, and made again if needed after that.
#include "interfaces/active_object.h"
#include "platform/core/sync.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// The callbacks under way from a service's thread into a client's code, so that a close can
// wait for them: once the close returns, the client's code (a module's, which may be
// unloaded next) is not running. Unless the close comes from within such a callback, which
// cannot end while we wait. `Key` says whose callback it is. Every member is called with the
// owner's lock held.
template <class Key, class Mutex = platform::detail::Mutex, class Condition = platform::detail::Condition>
class CallUnderWay {
public:
    // Room for callbacks of several threads at once (the deterministic scheduler's) without
    // an allocation per callback.
    CallUnderWay() { mUnderWay.reserve(4); }

    void begin(Key key) { mUnderWay.push_back({key, std::this_thread::get_id()}); }
    // Ends this thread's innermost callback.
    void end() {
        const auto self = std::this_thread::get_id();
        for (auto it = mUnderWay.end(); it != mUnderWay.begin();) {
            if ((--it)->thread == self) {
                mUnderWay.erase(it);
                break;
            }
        }
        // Never a wake-up per callback when nobody waits: one is a kernel call on Windows.
        if (mWaiting > 0) mEnded.notify_all();
    }
    bool busy(const Key& key) const {
        const auto self = std::this_thread::get_id();
        return std::any_of(mUnderWay.begin(), mUnderWay.end(),
                           [&](const Entry& e) { return e.key == key && e.thread != self; });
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
    struct Entry {
        Key key;
        std::thread::id thread;
    };
    Condition mEnded;
    int mWaiting = 0;
    std::vector<Entry> mUnderWay;
};

// Every service's object, for the end of the process.
void endServiceObjects();

} // namespace zell::platform::sim::detail
