// Time services: a real one with one timer thread, and a manual clock for tests.
#include "platform/core/internal.h"
#include "platform/core/sync.h"
#include "platform/det/scheduler.h"
#include "platform/platform.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace zell::platform {
namespace {

using zell::proglibs::timeservice::ITimeNotify;
using zell::proglibs::timeservice::ITimeService;

// Used by both clocks, so a start leaves the same kind of entry whichever one is installed.
void journalStart(const std::string& name, std::uint32_t delayMs, int flags) {
    journal().record("timer.startTimer",
                     {name, static_cast<long long>(delayMs), static_cast<long long>(flags)});
}

void journalCancel(int id) {
    journal().record("timer.cancelTimer", {static_cast<long long>(id)});
}

// Pending timers in due order; equal due times in the order they were started.
template <class Clock> struct TimerTable {
    using Key = std::pair<Clock, int>;
    // Two maps kept in step: dueOf supplies the due time needed to build a byDue key from an id.
    // Ids only rise, so id 1 due at 50, id 2 at 20 and id 3 at 50 come out as 2, 1, 3. The table
    // does no locking; its owner's mutex must be held.
    std::map<Key, std::shared_ptr<ITimeNotify>> byDue;
    std::map<int, Clock> dueOf;

    void add(int id, Clock due, std::shared_ptr<ITimeNotify> notify) {
        byDue.emplace(Key{due, id}, std::move(notify));
        dueOf.emplace(id, due);
    }
    // Null for an id that is unknown, fired or already cancelled. A timer leaves the table just
    // once, so it gets at most one of the two callbacks.
    std::shared_ptr<ITimeNotify> take(int id) {
        auto it = dueOf.find(id);
        if (it == dueOf.end()) return nullptr;
        auto node = byDue.extract(Key{it->second, id});
        dueOf.erase(it);
        return std::move(node.mapped());
    }
    // The earliest timer due at or before `now`, taken out of the table.
    std::shared_ptr<ITimeNotify> takeDue(Clock now, Clock* due = nullptr) {
        if (byDue.empty() || byDue.begin()->first.first > now) return nullptr;
        auto node = byDue.extract(byDue.begin());
        dueOf.erase(node.key().second);
        if (due != nullptr) *due = node.key().first;
        return std::move(node.mapped());
    }
};

// ---- real --------------------------------------------------------------------------

using SteadyTime = std::chrono::steady_clock::time_point;

// Owned jointly by the service and the loop, so it lasts as long as either uses it.
struct TimerThreadState {
    std::mutex mutex;
    std::condition_variable changed;
    TimerTable<SteadyTime> timers;
    std::deque<std::shared_ptr<ITimeNotify>> cancelled; // told on the timer thread
    int nextId = 1;
    // Atomic because the destructor sets it without the mutex at process exit.
    std::atomic<bool> stopped{false};
};

void timerLoop(const std::shared_ptr<TimerThreadState>& s) {
    std::unique_lock<std::mutex> lock(s->mutex);
    // Each pass looks again at the flag, the cancellations and the due timers, in that order,
    // since all may have changed during a callback or a wait. A spurious wake-up therefore costs
    // only an extra pass.
    while (!s->stopped.load()) {
        if (!s->cancelled.empty()) {
            auto notify = std::move(s->cancelled.front());
            s->cancelled.pop_front();
            // Callbacks run unlocked because they may start or cancel timers, which takes this
            // mutex.
            lock.unlock();
            notify->timerCancelled();
            // Dropped before endWork, so a destructor that runs here still counts as work.
            notify.reset();
            endWork(); // begun by cancelTimer
            lock.lock();
            continue;
        }
        if (auto notify = s->timers.takeDue(std::chrono::steady_clock::now())) {
            // Begun before the unlock, so no other thread can take the mutex and find the timer
            // gone from the table but not yet counted as work.
            beginWork();
            lock.unlock();
            notify->timerExpired();
            notify.reset();
            endWork();
            lock.lock();
            continue;
        }
        if (s->timers.byDue.empty()) {
            s->changed.wait(lock);
        } else {
            // A copy: the timer may be cancelled while we wait.
            const SteadyTime due = s->timers.byDue.begin()->first.first;
            // Wakes early when startTimer signals, and the next pass then picks the new earliest
            // timer.
            s->changed.wait_until(lock, due);
        }
    }
    // cancelTimer began work for each of these, so it is ended here although their timerCancelled
    // is not called.
    for (std::size_t i = 0; i < s->cancelled.size(); ++i)
        endWork();
    s->cancelled.clear();
}

class RealTimeService : public ITimeService {
public:
    RealTimeService()
        : mState(std::make_shared<TimerThreadState>()), mThread([s = mState] { timerLoop(s); }) {}
    ~RealTimeService() override {
        // At process exit the mutex could be held by a thread that is already gone, so only the
        // flag is set.
        if (detail::processExiting()) {
            mState->stopped.store(true);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mState->mutex);
            // Set under the mutex, so the loop cannot test the flag and then miss the signal just
            // before it starts to wait.
            mState->stopped.store(true);
            mState->changed.notify_all();
        }
        // Comes after the unlock, as the loop must take the mutex to see the flag and return.
        mThread.release();
    }
    RealTimeService(const RealTimeService&) = delete;
    RealTimeService& operator=(const RealTimeService&) = delete;

    int startTimer(const std::string& name, std::uint32_t delayMs, std::shared_ptr<ITimeNotify> notify,
                   int flags) override {
        journalStart(name, delayMs, flags);
        mThread.start();
        std::lock_guard<std::mutex> lock(mState->mutex);
        const int id = mState->nextId++;
        // A null notify uses up an id but adds no timer, so cancelling that id finds nothing.
        if (notify) {
            mState->timers.add(id, std::chrono::steady_clock::now() + std::chrono::milliseconds(delayMs),
                               std::move(notify));
            mState->changed.notify_all();
        }
        return id;
    }

    void cancelTimer(int id) override {
        journalCancel(id);
        std::lock_guard<std::mutex> lock(mState->mutex);
        // Once stopped, the loop may be past its final clean-up, and work begun here would not be
        // ended.
        if (mState->stopped.load()) return;
        if (auto notify = mState->timers.take(id)) {
            // Begun here and not on the timer thread, so the cancellation counts as work from this
            // call until it has been told.
            beginWork();
            mState->cancelled.push_back(std::move(notify));
            mState->changed.notify_all();
        }
    }

private:
    // Declared before mThread, whose initialiser copies it.
    std::shared_ptr<TimerThreadState> mState;
    detail::ServiceThread mThread;
};

// ---- manual ------------------------------------------------------------------------

class ManualClock : public ManualTimeService {
public:
    int startTimer(const std::string& name, std::uint32_t delayMs, std::shared_ptr<ITimeNotify> notify,
                   int flags) override {
        journalStart(name, delayMs, flags);
        std::lock_guard<std::mutex> lock(mMutex);
        const int id = mNextId++;
        if (notify)
            mTimers.add(id, nowFor(std::this_thread::get_id()) + std::chrono::milliseconds(delayMs),
                        std::move(notify));
        return id;
    }

    // An unknown or fired id brings no callback. AtOnce tells the notifier on the caller's thread
    // before returning; Held queues it for releaseCancels.
    void cancelTimer(int id) override {
        journalCancel(id);
        std::shared_ptr<ITimeNotify> notify;
        CancelAnswer answer = CancelAnswer::AtOnce;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            notify = mTimers.take(id);
            if (!notify) return;
            answer = mCancelAnswer;
            if (answer == CancelAnswer::Held) {
                mHeldCancels.push_back(std::move(notify));
                return;
            }
        }
        if (answer == CancelAnswer::AtOnce) notify->timerCancelled();
        // Never: released here, outside the lock, unsaid.
    }

    void advance(std::chrono::milliseconds delta) override {
        std::unique_lock<std::mutex> lock(mMutex);
        const auto target = mNow + delta;
        const auto outer = std::exchange(mAdvancing, Advance{std::this_thread::get_id(), target});
        // A callback may start or cancel timers; those due by the target fire too.
        std::chrono::milliseconds due{};
        while (auto notify = mTimers.takeDue(target, &due)) {
            if (due > mNow) mNow = due;
            if (mHoldExpiries) {
                mHeldExpiries.push_back(std::move(notify));
                continue;
            }
            lock.unlock();
            notify->timerExpired();
            notify.reset();
            lock.lock();
        }
        if (target > mNow) mNow = target;
        mAdvancing = outer;
    }

    std::size_t pendingTimers() const override {
        std::lock_guard<std::mutex> lock(mMutex);
        return mTimers.byDue.size();
    }

    std::chrono::milliseconds now() const override {
        std::lock_guard<std::mutex> lock(mMutex);
        return nowFor(std::this_thread::get_id());
    }

    void setCancelAnswer(CancelAnswer answer) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mCancelAnswer = answer;
    }
    std::size_t releaseCancels() override {
        return release(mHeldCancels, [](ITimeNotify& notify) { notify.timerCancelled(); });
    }
    std::size_t heldCancels() const override {
        std::lock_guard<std::mutex> lock(mMutex);
        return mHeldCancels.size();
    }

    // Turning this off does not tell the expiries already held; they wait for releaseExpiries.
    void setHoldExpiries(bool hold) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mHoldExpiries = hold;
    }
    std::size_t releaseExpiries() override {
        return release(mHeldExpiries, [](ITimeNotify& notify) { notify.timerExpired(); });
    }
    std::size_t heldExpiries() const override {
        std::lock_guard<std::mutex> lock(mMutex);
        return mHeldExpiries.size();
    }

private:
    using Held = std::deque<std::shared_ptr<ITimeNotify>>;

    struct Advance {
        std::thread::id thread;
        std::chrono::milliseconds target;
    };

    // Under the lock. A callback sees the time it is due at; any other thread sees an advance
    // under way as done: otherwise what a task that an expiry posted starts would be due from
    // the expiry or from the target, whichever its thread happened to reach first.
    std::chrono::milliseconds nowFor(std::thread::id thread) const {
        return mAdvancing && mAdvancing->thread != thread ? mAdvancing->target : mNow;
    }

    // Taken out under the lock, told outside it: a callback may start, cancel or hold more.
    template <class Tell> std::size_t release(Held& from, Tell tell) {
        Held held;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            // Whatever is held during the callbacks lands in the emptied queue and waits for the
            // next release.
            held.swap(from);
        }
        for (auto& notify : held) {
            tell(*notify);
            notify.reset();
        }
        // Reset entries keep their places, so this is still the number told.
        return held.size();
    }

    mutable std::mutex mMutex;
    TimerTable<std::chrono::milliseconds> mTimers;
    CancelAnswer mCancelAnswer = CancelAnswer::AtOnce;
    bool mHoldExpiries = false;
    Held mHeldCancels;
    Held mHeldExpiries;
    std::chrono::milliseconds mNow{0};
    std::optional<Advance> mAdvancing;
    int mNextId = 1;
};

struct InstalledService {
    // Taken by every trace line for its time stamp, from every thread.
    detail::Mutex mutex;
    std::shared_ptr<ITimeService> installed;
    std::shared_ptr<ITimeService> fallback; // made on first use, kept until the process ends
};

InstalledService& installedService() {
    // Never destroyed: a real time service would wait for its thread at process exit.
    static InstalledService* s = new InstalledService;
    return *s;
}

} // namespace

std::shared_ptr<ManualTimeService> makeManualTimeService() {
    return std::make_shared<ManualClock>();
}

std::shared_ptr<ITimeService> makeRealTimeService() {
    return std::make_shared<RealTimeService>();
}

void setTimeService(std::shared_ptr<ITimeService> service) {
    InstalledService& s = installedService();
    std::shared_ptr<ITimeService> previous; // released outside the lock
    std::lock_guard<detail::Mutex> lock(s.mutex);
    previous = std::exchange(s.installed, std::move(service));
}

namespace detail {
std::shared_ptr<ITimeService> currentTimeService() {
    InstalledService& s = installedService();
    std::lock_guard<detail::Mutex> lock(s.mutex);
    if (s.installed) return s.installed;
    // No timer thread in deterministic mode, not even for a module left from a run before.
    if (det::enabled()) return det::scheduler().timeService();
    if (!s.fallback) s.fallback = makeRealTimeService();
    return s.fallback;
}

std::chrono::milliseconds clockTime() {
    std::shared_ptr<ITimeService> installed;
    {
        InstalledService& s = installedService();
        std::lock_guard<detail::Mutex> lock(s.mutex);
        installed = s.installed;
    }
    if (const auto* manual = dynamic_cast<const ManualTimeService*>(installed.get())) return manual->now();
    if (det::enabled()) return det::scheduler().now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
}

void endFallbackTimeService() {
    InstalledService& s = installedService();
    std::shared_ptr<ITimeService> fallback; // its thread is let go outside the lock
    std::lock_guard<detail::Mutex> lock(s.mutex);
    fallback = std::move(s.fallback);
}
} // namespace detail

} // namespace zell::platform
