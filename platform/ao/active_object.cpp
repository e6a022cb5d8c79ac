// Real active objects: one thread each, FIFO queue, post never blocks.
#include "platform/core/internal.h"
#include "platform/core/sync.h"
#include "platform/det/scheduler.h"
#include "platform/platform.h"
#include "interfaces/logging.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <sched.h>
#endif

namespace zell::platform {
namespace {

using zell::iface::ao::IActiveObject;
using zell::iface::ao::IObjectFactory;
using zell::iface::ao::Task;

// How long a thread whose tasks have been coming in quick succession looks for the next
// one before it sleeps. A task caught while it looks starts within a microsecond; one
// posted to a sleeping thread waits for the thread to be woken (several microseconds, more
// in a virtual machine), and both threads spend about as long in the system. A thread
// looks only once its last two waits were shorter than this, and sleeps at once
// otherwise, so sporadic work costs no spinning, nor does work that comes in pairs (a
// request and its answer a moment later, then a long pause). A wait lasts until the post
// that ends it: the wake-up that follows is not counted, or a thread whose wake-ups take
// longer than the window would never look again. (Counting waits of up to twice the window
// as short lets threads that hand work round in a circle, once all asleep, look again; but
// a thread fed every 30 us then spins two thirds of the time instead of a tenth.)
constexpr auto kLookWindow = std::chrono::microseconds(20);
constexpr unsigned kShortWaitsBeforeLooking = 2;

// Claimed by stop: every task of the batch from here on.
constexpr std::size_t kAllClaimed = static_cast<std::size_t>(-1) / 2;

// Tasks waiting in the ring before posts go to the overflow list.
constexpr std::size_t kRingSize = 256;
static_assert((kRingSize & (kRingSize - 1)) == 0, "a power of two");

// Kept apart from what other threads write, so that a hand-off moves the fewest lines.
constexpr std::size_t kLine = 64;

using LoopClock = std::chrono::steady_clock;

inline void relax() {
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

// Whether the process may run on one core only (an affinity mask or a taskset counts): a
// thread looking for work there only keeps the poster from running.
bool oneCoreOnly() {
#if defined(_WIN32)
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) == 0) return false;
    return process != 0 && (process & (process - 1)) == 0;
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) == 1;
#endif
}

// One task's place in the ring. Its sequence number says whose turn it is: equal to the
// position a poster may fill it at, one more once filled, a lap more once taken.
struct alignas(kLine) Cell {
    Task task;
    std::atomic<std::size_t> sequence{0};
};
static_assert(sizeof(Cell) == kLine, "a hand-off moves one line");

// Everything the thread touches. The thread holds only this, never the object, so the
// last handle may be dropped inside one of its own tasks.
//
// A post fills the next cell of the ring and the thread, looking at that one cell, takes
// it: a hand-off moves the cell's lines and nothing else, no mutex changes hands. Stop
// takes cells as the thread does, so each task is taken once, to run or to drop. When the
// ring is full posts go to the overflow list under the mutex, and keep going there until
// the thread has emptied it; the thread takes the list only once the ring is empty, every
// cell taken before it filled and run. So no task overtakes one posted before it.
//
// The ring's tasks count as work in flight from the position they take (`tail`) until
// `ended` counts them, run or dropped; overflow tasks from `overflowBegun` until
// `overflowEnded`. Quiescence reads them, and a hand-off writes no count shared with other
// threads. The thread tells those waiting for quiescence of what it ended before it
// sleeps, not after every task: while it finds work, within its look window or without
// one, its queue is not idle, and a wake-up per task would cost a flood a system call per
// task (under Wine a round trip to its server, for the waker and the waiter).
struct Queue {
    explicit Queue(std::string n) : name(std::move(n)) {
        for (std::size_t i = 0; i < kRingSize; ++i)
            ring[i].sequence.store(i, std::memory_order_relaxed);
        detail::addCountedWork({&tail, &ended});
        detail::addCountedWork({&overflowBegun, &overflowEnded});
    }
    ~Queue() {
        detail::removeCountedWork(&overflowBegun);
        detail::removeCountedWork(&tail);
    }
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;
    const std::string name;
    const bool oneCore = oneCoreOnly(); // looking for work yields to the posters

    alignas(kLine) std::atomic<std::size_t> tail{0}; // the next position to fill
    alignas(kLine) std::atomic<std::size_t> head{0}; // the next position to take
    // Read by every post, written seldom.
    alignas(kLine) std::atomic<bool> stopped{false};
    std::atomic<bool> overflowing{false}; // posts go to `overflow` until the thread empties it
    std::atomic<bool> sleeping{false};    // the thread waits on `changed`: the post that clears it wakes it
    // Written by the thread for every task.
    alignas(kLine) std::atomic<bool> running{false}; // the thread takes a task or runs it
    std::atomic<int> stopWaiters{0};                 // stops waiting for the running task
    std::atomic<std::size_t> ended{0};               // ring tasks run or dropped
    std::atomic<std::size_t> overflowEnded{0};       // overflow tasks run or dropped
    std::atomic<std::size_t> batchNext{0};           // the next task of `batch` to claim
    // The overflow list as the thread took it, all at once: posters and the thread seldom
    // meet at the mutex while posts come faster than the thread runs them. Swapped only
    // under the mutex; each task is claimed through `batchNext` by the thread (to run it)
    // or by stop (to drop it), never by both. Apart from the list, which posters write.
    std::vector<Task> batch;

    alignas(kLine) detail::Mutex mutex; // the overflow list, sleeping and stopping
    detail::Condition changed;
    std::vector<Task> overflow;
    std::atomic<std::size_t> overflowBegun{0}; // tasks put in `overflow`
    LoopClock::time_point wokenBy{};           // when the post that wakes the sleeping thread came
    bool left = false;                         // the thread has left its loop

    Cell ring[kRingSize];

    // Fills the next cell; false when the ring is full.
    bool push(Task& task) {
        std::size_t position = tail.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = ring[position & (kRingSize - 1)];
            const std::size_t sequence = cell.sequence.load(std::memory_order_acquire);
            const auto ahead = static_cast<std::ptrdiff_t>(sequence - position);
            if (ahead == 0) {
                if (tail.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                    cell.task = std::move(task);
                    // Ordered before the poster's look at `stopped` and `sleeping`, as the
                    // thread's and stop's stores to those are before their looks at the cell.
                    cell.sequence.store(position + 1, std::memory_order_seq_cst);
                    return true;
                }
            } else if (ahead < 0) {
                return false;
            } else {
                position = tail.load(std::memory_order_relaxed);
            }
        }
    }

    // True for the one post that finds the thread asleep and clears `sleeping`: it wakes the
    // thread. The posts after it find the thread awake and neither take the mutex, which the
    // waking thread takes again, nor make a system call, which would only make it run later.
    bool claimWake() { return sleeping.load() && sleeping.exchange(false); }

    // Takes the next filled cell; false when there is none (yet).
    bool pop(Task& out) {
        std::size_t position = head.load(std::memory_order_relaxed);
        for (;;) {
            Cell& cell = ring[position & (kRingSize - 1)];
            const std::size_t sequence = cell.sequence.load(std::memory_order_seq_cst);
            const auto ahead = static_cast<std::ptrdiff_t>(sequence - (position + 1));
            if (ahead == 0) {
                if (head.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                    out = std::move(cell.task);
                    cell.sequence.store(position + kRingSize, std::memory_order_release);
                    return true;
                }
            } else if (ahead < 0) {
                return false;
            } else {
                position = head.load(std::memory_order_relaxed);
            }
        }
    }

    bool ringHasWork() const {
        const std::size_t position = head.load(std::memory_order_relaxed);
        return ring[position & (kRingSize - 1)].sequence.load(std::memory_order_seq_cst) == position + 1;
    }
    bool hasWork() const { return ringHasWork() || overflowing.load(); }

    // The thread's next task: what is left of the batch, which is older than anything
    // posted to the ring since it was taken; then the ring, whose tasks are older than any
    // in the overflow list; then the list (`fromOverflow` for the batch and the list).
    bool take(Task& out, bool& fromOverflow) {
        fromOverflow = true;
        if (claim(out)) return true;
        fromOverflow = false;
        if (pop(out)) return true;
        if (!overflowing.load()) return false;
        bool filling = false;
        {
            std::lock_guard<detail::Mutex> lock(mutex);
            if (pop(out)) return true; // filled before the list began
            if (stopped.load() || overflow.empty()) return false;
            // A cell taken before the list began but not filled yet: its task, and those
            // in the cells after it, are older than the list's. The list waits for them.
            // (The poster's take of the cell is before its posts to the list, whose lock
            // this thread holds now, so `tail` shows it.)
            filling = tail.load() != head.load();
            if (!filling) {
                batch.clear(); // each task was claimed: run, or moved out by stop
                batch.swap(overflow);
                batchNext.store(0);
                overflowing.store(false);
            }
        }
        if (filling) {
            // The poster is between taking its cell and filling it; let it go on.
            std::this_thread::yield();
            return false;
        }
        fromOverflow = true;
        return claim(out);
    }

    bool claim(Task& out) {
        if (batchNext.load(std::memory_order_relaxed) >= batch.size()) return false;
        const std::size_t i = batchNext.fetch_add(1);
        if (i >= batch.size()) return false;
        out = std::move(batch[i]);
        return true;
    }

    // Marks the queue stopped and drops what is still queued, outside the lock (a task's
    // captures may do anything when destroyed).
    void stop() {
        std::vector<Task> overflowed;
        {
            std::lock_guard<detail::Mutex> lock(mutex);
            stopped.store(true);
            changed.notify_all();
            for (std::size_t i = batchNext.exchange(kAllClaimed); i < batch.size(); ++i)
                overflowed.push_back(std::move(batch[i]));
            for (Task& task : overflow)
                overflowed.push_back(std::move(task));
            overflow.clear();
            overflowing.store(false);
        }
        const std::size_t n = overflowed.size();
        overflowed.clear();
        if (n > 0) {
            overflowEnded.fetch_add(n);
            detail::countedWorkEnded();
        }
        dropRing();
    }

    // Drops what the ring holds.
    void dropRing() {
        std::vector<Task> tasks;
        Task task;
        while (pop(task))
            tasks.push_back(std::move(task));
        if (tasks.empty()) return;
        const std::size_t n = tasks.size();
        tasks.clear();
        endRingTasks(n);
    }

    void endRingTasks(std::size_t n) {
        ended.fetch_add(n);
        detail::countedWorkEnded();
    }

    // After the thread's task: a stop waiting for it learns it is over.
    void notRunning() {
        running.store(false);
        if (stopWaiters.load() > 0) {
            std::lock_guard<detail::Mutex> lock(mutex);
            changed.notify_all();
        }
    }
};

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

// Looks, without the mutex, until a task is there or a stop, at most until `until`.
void lookForWork(const Queue& queue, LoopClock::time_point until) {
    for (unsigned n = 1;; ++n) {
        if (queue.hasWork() || queue.stopped.load()) return;
        if (queue.oneCore) {
            std::this_thread::yield();
            if (LoopClock::now() >= until) return;
            continue;
        }
        relax();
        if (n % 32 == 0 && LoopClock::now() >= until) return;
    }
}

// Tells those waiting for quiescence of the tasks the thread ended since it last did.
void tellEnded(bool& untold) {
    if (std::exchange(untold, false)) detail::countedWorkEnded();
}

// Until a task is there or a stop: looking first when the last waits were short, else
// asleep at once; the tasks ended are told of before the thread sleeps. Returns how many
// waits in a row were short, this one included.
unsigned waitForWork(Queue& queue, unsigned shortWaits, bool& untold) {
    const LoopClock::time_point idle = LoopClock::now();
    if (shortWaits >= kShortWaitsBeforeLooking) lookForWork(queue, idle + kLookWindow);
    LoopClock::time_point workCame{};
    if (!queue.hasWork() && !queue.stopped.load()) {
        tellEnded(untold);
        std::unique_lock<detail::Mutex> lock(queue.mutex);
        queue.wokenBy = {};
        // Stored before the thread looks again; a post fills its cell before it looks here.
        queue.sleeping.store(true);
        queue.changed.wait(lock, [&] {
            if (queue.stopped.load() || !queue.sleeping.load() || queue.hasWork()) return true;
            // Woken by a notify meant for a stop, or by a post whose wake-up came late.
            queue.wokenBy = {};
            return false;
        });
        // Woken with nothing to take yet (a poster filled a later cell before another filled
        // this one), the thread sleeps again, and the next poster that finds it so wakes it.
        queue.sleeping.store(false);
        workCame = queue.wokenBy;
    }
    if (workCame == LoopClock::time_point{}) workCame = LoopClock::now();
    if (workCame - idle >= kLookWindow) return 0;
    return std::min(shortWaits + 1, kShortWaitsBeforeLooking);
}

void loop(const std::shared_ptr<Queue>& queue) {
    const detail::ThreadNameScope named(queue->name);
    unsigned shortWaits = 0; // in a row, the last one included
    bool untold = false;     // tasks ended that quiescence's waiters were not told of
    for (;;) {
        Task task;
        bool fromOverflow = false;
        // Before the task is taken: a stop either sees the thread running and waits until
        // the task is run or dropped, or is seen here first.
        queue->running.store(true);
        if (!queue->take(task, fromOverflow)) {
            queue->notRunning();
            if (queue->stopped.load()) break;
            shortWaits = waitForWork(*queue, shortWaits, untold);
            continue;
        }
        const bool stopped = queue->stopped.load();
        if (!stopped) runTask(*queue, task);
        task = nullptr; // captures go before the work counts as done
        (fromOverflow ? queue->overflowEnded : queue->ended).fetch_add(1);
        untold = true;
        queue->notRunning();
        if (stopped) break;
    }
    tellEnded(untold);
    std::lock_guard<detail::Mutex> lock(queue->mutex);
    queue->left = true;
    queue->changed.notify_all();
}

class ActiveObject : public IActiveObject {
public:
    explicit ActiveObject(const std::string& name)
        : mQueue(std::make_shared<Queue>(name)), mThread([queue = mQueue] { loop(queue); }) {}

    ~ActiveObject() override {
        if (detail::processExiting()) {
            // Nothing can be waited for, not even our own mutex: other threads are gone.
            mQueue->stopped.store(true);
            return;
        }
        mQueue->stop();
        mThread.release();
    }

    ActiveObject(const ActiveObject&) = delete;
    ActiveObject& operator=(const ActiveObject&) = delete;

    void post(Task task) override {
        // Once stopped the task is dropped: destroyed here, outside any lock.
        if (mQueue->stopped.load()) return;
        mThread.start();
        // Once the task is in, the thread may run it and the task drop this object's last
        // handle before post returns: from here on post touches only the queue, and keeps it.
        const std::shared_ptr<Queue> kept = mQueue;
        Queue& queue = *kept;
        bool wake = false;
        if (!queue.overflowing.load() && queue.push(task)) {
            if (queue.stopped.load()) {
                // A stop came meanwhile and may have looked at the ring before the cell was
                // filled: what it left is dropped here.
                queue.dropRing();
                return;
            }
            // A looking thread finds the cell; only a sleeping one is woken, after the
            // mutex (which it holds from its last look until it waits) is let go.
            if (queue.claimWake()) {
                std::lock_guard<detail::Mutex> lock(queue.mutex);
                queue.wokenBy = LoopClock::now();
                wake = true;
            }
        } else {
            std::lock_guard<detail::Mutex> lock(queue.mutex);
            if (queue.stopped.load()) return;
            queue.overflowBegun.fetch_add(1);
            queue.overflow.push_back(std::move(task));
            // Written once a burst: every post and the thread read it.
            if (!queue.overflowing.load(std::memory_order_relaxed)) queue.overflowing.store(true);
            wake = queue.claimWake();
            if (wake) queue.wokenBy = LoopClock::now();
        }
        if (wake) queue.changed.notify_all();
    }

    bool isActiveObjectThread() const override { return mThread.isCurrent(); }

    void stop() override {
        if (detail::processExiting()) {
            // The thread may have been ended inside a task; neither lock nor wait.
            mQueue->stopped.store(true);
            return;
        }
        mQueue->stop();
        if (isActiveObjectThread()) return;
        std::unique_lock<detail::Mutex> lock(mQueue->mutex);
        ++mQueue->stopWaiters;
        mQueue->changed.wait(lock, [&] { return !mQueue->running.load() || mQueue->left; });
        --mQueue->stopWaiters;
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
