// Real active objects: one thread each, FIFO queue, post never blocks.
#include "platform/core/internal.h"
#include "platform/det/scheduler.h"
#include "platform/platform.h"
#include "interfaces/logging.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zell::platform {
namespace {

using zell::iface::ao::IActiveObject;
using zell::iface::ao::IObjectFactory;
using zell::iface::ao::Task;

// Claimed by stop: every index of `taken` from here on.
constexpr std::size_t kAllClaimed = static_cast<std::size_t>(-1) / 2;

// How long a thread whose tasks have been coming in quick succession looks for the next
// one before it sleeps. A task caught while it looks starts within a microsecond; one
// posted to a sleeping thread waits for the thread to be woken (several microseconds, more
// in a virtual machine), and both threads spend about as long in the system. A thread
// whose last wait was longer than this sleeps at once, so sporadic work costs no spinning.
constexpr auto kLookWindow = std::chrono::microseconds(20);

using LoopClock = std::chrono::steady_clock;

inline void relax() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

// Everything the thread touches. The thread holds only this, never the object, so the
// last handle may be dropped inside one of its own tasks.
struct Queue {
    explicit Queue(std::string n) : name(std::move(n)) {}
    const std::string name;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Task> tasks; // posted, not taken yet
    // Taken by the thread in one go, to run without the mutex. Resized only under the
    // mutex; each task is claimed through `next` by the thread (to run it) or by stop (to
    // drop it), never by both.
    std::vector<Task> taken;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stopped{false};
    std::atomic<std::size_t> posts{0}; // counted under the mutex, looked at without it
    bool running = false;              // the thread runs what it has taken
    bool sleeping = false;             // the thread waits for work: a post must wake it
    bool left = false;                 // the thread has left its loop

    // Marks the queue stopped and takes what is still queued or taken but not started;
    // the caller drops it outside the lock (a task's captures may do anything when
    // destroyed).
    std::vector<Task> stop() {
        std::lock_guard<std::mutex> lock(mutex);
        stopped.store(true);
        changed.notify_all();
        std::vector<Task> out = std::exchange(tasks, {});
        for (std::size_t i = next.exchange(kAllClaimed); i < taken.size(); ++i)
            out.push_back(std::move(taken[i]));
        return out;
    }
};

void drop(std::vector<Task> tasks) {
    const std::size_t n = tasks.size();
    tasks.clear();
    for (std::size_t i = 0; i < n; ++i)
        endWork();
}

void runTask(const Queue& queue, Task& task) {
    try {
        task();
    } catch (const std::exception& e) {
        ZELL_FATAL(zell::log::kComponent, "zell::platform::ActiveObject::run",
                   "Task of active object %s threw: %s", queue.name.c_str(), e.what());
    } catch (...) {
        ZELL_FATAL(zell::log::kComponent, "zell::platform::ActiveObject::run",
                   "Task of active object %s threw: %s", queue.name.c_str(), "unknown exception");
    }
}

// Looks, without the mutex, until a post after `seen` or a stop, at most until `until`.
void lookForWork(const Queue& queue, std::size_t seen, LoopClock::time_point until) {
    for (unsigned n = 1;; ++n) {
        if (queue.posts.load(std::memory_order_relaxed) != seen || queue.stopped.load()) return;
        relax();
        if (n % 32 == 0 && LoopClock::now() >= until) return;
    }
}

void loop(const std::shared_ptr<Queue>& queue) {
    // Everything queued is taken at once: one lock per batch rather than one per task, so
    // a busy producer and this thread seldom meet at the mutex.
    std::unique_lock<std::mutex> lock(queue->mutex);
    bool look = false; // the last wait was shorter than the window
    for (;;) {
        if (!queue->stopped.load() && queue->tasks.empty()) {
            const LoopClock::time_point idle = LoopClock::now();
            if (look) {
                const std::size_t seen = queue->posts.load(std::memory_order_relaxed);
                lock.unlock();
                lookForWork(*queue, seen, idle + kLookWindow);
                lock.lock();
            }
            if (!queue->stopped.load() && queue->tasks.empty()) {
                queue->sleeping = true;
                queue->changed.wait(lock, [&] { return queue->stopped.load() || !queue->tasks.empty(); });
                queue->sleeping = false;
            }
            look = LoopClock::now() - idle < kLookWindow;
        }
        if (queue->stopped.load()) break;
        queue->taken.swap(queue->tasks); // both keep their capacity
        queue->next.store(0);
        queue->running = true;
        lock.unlock();
        for (std::size_t i = queue->next.fetch_add(1); i < queue->taken.size();
             i = queue->next.fetch_add(1)) {
            runTask(*queue, queue->taken[i]);
            queue->taken[i] = nullptr; // captures go before the work counts as done
            endWork();
        }
        lock.lock();
        queue->taken.clear(); // empty: each task was run or moved out by stop
        queue->running = false;
        queue->changed.notify_all();
    }
    queue->left = true;
    queue->changed.notify_all();
    lock.unlock();
}

class ActiveObject : public IActiveObject {
public:
    explicit ActiveObject(const std::string& name)
        : mQueue(std::make_shared<Queue>(name)), mThread([queue = mQueue] { loop(queue); }) {}

    ~ActiveObject() override {
        if (detail::processExiting()) {
            // Nothing can be waited for, not even our own mutex: other threads are gone.
            mQueue->stopped.store(true);
            mQueue->next.store(kAllClaimed);
            return;
        }
        drop(mQueue->stop());
        mThread.release();
    }

    ActiveObject(const ActiveObject&) = delete;
    ActiveObject& operator=(const ActiveObject&) = delete;

    void post(Task task) override {
        bool wake = false;
        {
            std::lock_guard<std::mutex> lock(mQueue->mutex);
            // Once stopped the task is dropped, and destroyed outside the lock.
            if (mQueue->stopped.load()) return;
            beginWork();
            mQueue->tasks.push_back(std::move(task));
            mQueue->posts.store(mQueue->posts.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            // A busy thread looks at the queue again before it sleeps: only a sleeping one
            // is woken, and outside the lock, so that it does not wake into a held mutex.
            wake = mQueue->sleeping;
        }
        mThread.start();
        if (wake) mQueue->changed.notify_all();
    }

    bool isActiveObjectThread() const override { return mThread.isCurrent(); }

    void stop() override {
        if (detail::processExiting()) {
            // The thread may have been ended inside a task; neither lock nor wait.
            mQueue->stopped.store(true);
            mQueue->next.store(kAllClaimed);
            return;
        }
        drop(mQueue->stop());
        if (isActiveObjectThread()) return;
        std::unique_lock<std::mutex> lock(mQueue->mutex);
        mQueue->changed.wait(lock, [&] { return !mQueue->running || mQueue->left; });
    }

    const std::string& name() const override { return mQueue->name; }

private:
    std::shared_ptr<Queue> mQueue;
    detail::ServiceThread mThread;
};

class DefaultObjectFactory : public IObjectFactory {
public:
    std::shared_ptr<IActiveObject> createActiveObject(const std::string& name) override {
        return makeActiveObject(name);
    }
};

struct FactoryState {
    std::mutex mutex;
    std::shared_ptr<IObjectFactory> installed;
};

FactoryState& factoryState() {
    static FactoryState* s = new FactoryState;
    return *s;
}

} // namespace

std::shared_ptr<IActiveObject> makeActiveObject(const std::string& name) {
    if (det::enabled()) return det::makeDetActiveObject(name);
    return std::make_shared<ActiveObject>(name);
}

void setObjectFactory(std::shared_ptr<IObjectFactory> factory) {
    FactoryState& s = factoryState();
    std::shared_ptr<IObjectFactory> previous; // released outside the lock
    std::lock_guard<std::mutex> lock(s.mutex);
    previous = std::exchange(s.installed, std::move(factory));
}

} // namespace zell::platform

namespace zell::iface::ao {

std::shared_ptr<IObjectFactory> IObjectFactory::GetObjectFactory() {
    static const std::shared_ptr<IObjectFactory> defaultFactory =
        std::make_shared<zell::platform::DefaultObjectFactory>();
    auto& s = zell::platform::factoryState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.installed ? s.installed : defaultFactory;
}

} // namespace zell::iface::ao
