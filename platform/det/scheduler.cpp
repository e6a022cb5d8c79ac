// Deterministic mode: seeded queues on one thread, and a clock that jumps.
#include "platform/det/scheduler.h"
#include "platform/core/internal.h"

#include "platform/platform.h"
#include "interfaces/logging.h"

#include <atomic>
#include <deque>
#include <exception>
#include <map>
#include <utility>
#include <vector>

namespace zell::platform::det {
namespace {

using zell::iface::ao::IActiveObject;
using zell::iface::ao::Task;
using zell::proglibs::timeservice::ITimeNotify;

// Set by enable and never cleared. While it is set, waitQuiet in quiescence.cpp takes one look at
// the counts and returns instead of blocking, since the waiting thread is the one that would have
// to run the queued tasks.
std::atomic<bool> gEnabled{false};

// The task queue of one active object, or of the timer answers. Tasks leave from the front in the
// order posted; the random choice is only between queues, never within one.
struct Queue {
    explicit Queue(std::string n) : name(std::move(n)) {}
    const std::string name;
    std::deque<Task> tasks;
    bool stopped = false;
    // True while a task of this queue executes. step and runnable pass such a queue over, so its
    // tasks never overlap even when a task itself drives the scheduler.
    bool running = false;
};

void journalTimer(const char* call, std::vector<JournalArg> args) {
    journal().record(call, std::move(args));
}

} // namespace

// Everything the scheduler, the active objects and the clock share. It has no lock and relies on
// all of them being used from one thread.
struct SchedulerState {
    Rng rng;
    std::vector<std::shared_ptr<Queue>> queues; // in the order made: picks depend on it
    const Queue* current = nullptr;
    std::uint64_t steps = 0;
    std::string lastQueue;
    // The clock.
    std::chrono::milliseconds now{0};
    int nextTimerId = 1;
    // Ordered by due time, then by id, so timers due at the same moment fire in the order they
    // were started.
    std::map<std::pair<std::chrono::milliseconds, int>, std::shared_ptr<ITimeNotify>> byDue;
    // The due time of each pending id, needed to build the key into byDue when cancelling. An
    // entry is in both maps or in neither.
    std::map<int, std::chrono::milliseconds> dueOf;
    std::uint32_t cancelWeights[3] = {1, 0, 0};
    std::shared_ptr<Queue> timerQueue;
};

namespace {

SchedulerState& state() {
    static SchedulerState* s = new SchedulerState; // outlives every static object
    return *s;
}

std::shared_ptr<Queue> addQueue(const std::string& name) {
    auto q = std::make_shared<Queue>(name);
    state().queues.push_back(q);
    return q;
}

// Taken out first, destroyed by the caller: a task's captures may release anything.
std::deque<Task> takeAll(Queue& q) {
    std::deque<Task> out = std::exchange(q.tasks, {});
    return out;
}

// The tasks are destroyed before their work is counted as ended, so what their destructors do
// still falls within work in flight. The count is taken first because clear loses it.
void drop(std::deque<Task> tasks) {
    const std::size_t n = tasks.size();
    tasks.clear();
    for (std::size_t i = 0; i < n; ++i)
        endWork();
}

// Timer answers come on a queue of their own, as from the timer thread of a real service.
const std::shared_ptr<Queue>& timerQueue() {
    SchedulerState& s = state();
    if (!s.timerQueue) s.timerQueue = addQueue("det.timer");
    return s.timerQueue;
}

void push(const std::shared_ptr<Queue>& q, Task task) {
    // Refused before beginWork, so a task that will never run leaves no work open.
    if (q->stopped) return;
    beginWork();
    q->tasks.push_back(std::move(task));
}

class DetActiveObject : public IActiveObject {
public:
    explicit DetActiveObject(const std::string& name) : mQueue(addQueue(name)) {}
    ~DetActiveObject() override { stop(); }
    DetActiveObject(const DetActiveObject&) = delete;
    DetActiveObject& operator=(const DetActiveObject&) = delete;

    void post(Task task) override { push(mQueue, std::move(task)); }
    bool isActiveObjectThread() const override { return state().current == mQueue.get(); }
    // A task of ours may wait at the platform while others run: stop cannot wait for it.
    bool taskUnderWay() const override { return mQueue->running; }
    void stop() override {
        // Marked stopped before the tasks are dropped: a capture that posts here again from its
        // destructor is then turned away by push.
        mQueue->stopped = true;
        drop(takeAll(*mQueue));
    }
    const std::string& name() const override { return mQueue->name; }

private:
    std::shared_ptr<Queue> mQueue;
};

class DetClock : public ManualTimeService {
public:
    int startTimer(const std::string& name, std::uint32_t delayMs, std::shared_ptr<ITimeNotify> notify,
                   int flags) override {
        journalTimer("timer.startTimer",
                     {name, static_cast<long long>(delayMs), static_cast<long long>(flags)});
        SchedulerState& s = state();
        const int id = s.nextTimerId++;
        // Without a notify nothing is scheduled, yet the caller still gets an id; cancelling that
        // id does nothing.
        if (notify) {
            const auto due = s.now + std::chrono::milliseconds(delayMs);
            s.byDue.emplace(std::pair{due, id}, std::move(notify));
            s.dueOf.emplace(id, due);
        }
        return id;
    }
    void cancelTimer(int id) override {
        journalTimer("timer.cancelTimer", {static_cast<long long>(id)});
        SchedulerState& s = state();
        auto it = s.dueOf.find(id);
        // Already fired, already cancelled or never scheduled: no answer is given and no random
        // number is drawn, so such a call leaves the seeded sequence as it was.
        if (it == s.dueOf.end()) return;
        // Out of both maps before the answer, so timerCancelled may itself start or cancel timers.
        auto node = s.byDue.extract(std::pair{it->second, id});
        s.dueOf.erase(it);
        std::shared_ptr<ITimeNotify> notify = std::move(node.mapped());
        const std::uint32_t total = s.cancelWeights[0] + s.cancelWeights[1] + s.cancelWeights[2];
        // One draw splits the total by weight. With weights 2, 1, 1 the total is 4: picks 0 and 1
        // answer inside the call, 2 queues the answer, 3 gives none.
        const std::uint32_t pick = s.rng.below(total);
        if (pick < s.cancelWeights[0]) {
            notify->timerCancelled(); // inside the call, as the manual clock's default
        } else if (pick < s.cancelWeights[0] + s.cancelWeights[1]) {
            push(timerQueue(), [notify] { notify->timerCancelled(); });
        }
        // Never: let go unsaid.
    }
    // Only queues the expiries; step runs them later. From 0 with timers due at 10 and 30,
    // advancing by 20 queues the first, moves the clock to 10 and then to 20, and leaves the
    // second pending.
    void advance(std::chrono::milliseconds delta) override {
        SchedulerState& s = state();
        const auto target = s.now + delta;
        while (!s.byDue.empty() && s.byDue.begin()->first.first <= target)
            scheduler().fireNextTimer();
        if (target > s.now) s.now = target;
    }
    std::size_t pendingTimers() const override { return state().byDue.size(); }
    std::chrono::milliseconds now() const override { return state().now; }
    // The manual controls have no effect here: cancel answers follow the scheduler's weights, and
    // expiries go straight to the timer queue, so nothing is ever held.
    void setCancelAnswer(CancelAnswer) override {}
    std::size_t releaseCancels() override { return 0; }
    std::size_t heldCancels() const override { return 0; }
    void setHoldExpiries(bool) override {}
    std::size_t releaseExpiries() override { return 0; }
    std::size_t heldExpiries() const override { return 0; }
};

} // namespace

void enable() {
    gEnabled.store(true);
}

bool enabled() {
    return gEnabled.load();
}

std::shared_ptr<IActiveObject> makeDetActiveObject(const std::string& name) {
    return std::make_shared<DetActiveObject>(name);
}

void Scheduler::reset(std::uint64_t seed) {
    SchedulerState& s = state();
    // Makes sure the timer queue exists, so that its place among the queues does not depend on
    // when the first timer fires.
    timerQueue();
    // Dropping may release objects whose destructors drop more: until nothing is left.
    for (bool more = true; more;) {
        more = false;
        // By index and with its own reference to the queue, because dropping tasks can add queues
        // and so move the vector's storage.
        for (std::size_t i = 0; i < s.queues.size(); ++i) {
            const std::shared_ptr<Queue> q = s.queues[i];
            if (q->tasks.empty()) continue;
            more = true;
            drop(takeAll(*q));
        }
    }
    // Both maps are emptied before the notifies are destroyed, so a destructor that cancels a
    // timer finds nothing. Timer ids keep counting up across resets, so an old id cannot match a
    // new timer.
    auto timers = std::exchange(s.byDue, {});
    s.dueOf.clear();
    timers.clear();
    std::erase_if(s.queues, [](const std::shared_ptr<Queue>& q) { return q.use_count() == 1; });
    s.rng = Rng(seed);
    s.steps = 0;
    s.now = std::chrono::milliseconds(0);
    s.lastQueue.clear();
}

Rng& Scheduler::rng() {
    return state().rng;
}

bool Scheduler::runnable() const {
    for (const auto& q : state().queues)
        if (!q->running && !q->stopped && !q->tasks.empty()) return true;
    return false;
}

bool Scheduler::step() {
    SchedulerState& s = state();
    std::vector<std::size_t> ready;
    for (std::size_t i = 0; i < s.queues.size(); ++i) {
        const Queue& q = *s.queues[i];
        if (!q.running && !q.stopped && !q.tasks.empty()) ready.push_back(i);
    }
    if (ready.empty()) return false;
    // The draw happens even when only one queue is ready. The same seed gives the same run only if
    // the queues were also made in the same order.
    const std::shared_ptr<Queue> q = s.queues[ready[s.rng.below(static_cast<std::uint32_t>(ready.size()))]];
    Task task = std::move(q->tasks.front());
    q->tasks.pop_front();
    // Remembered and put back afterwards, because a task may call step again and
    // isActiveObjectThread must be right for the outer task once the inner one returns.
    const Queue* previous = std::exchange(s.current, q.get());
    q->running = true;
    s.lastQueue = q->name;
    ++s.steps;
    try {
        const detail::ThreadNameScope named(q->name);
        task();
    } catch (const std::exception& e) {
        ZELL_FATAL(zell::log::kComponent, "zell::platform::det::Scheduler::step",
                   "Task of active object %s threw: %s", q->name.c_str(), e.what());
    } catch (...) {
        ZELL_FATAL(zell::log::kComponent, "zell::platform::det::Scheduler::step",
                   "Task of active object %s threw: %s", q->name.c_str(), "unknown exception");
    }
    q->running = false;
    task = nullptr; // captures go while the task's object still counts as current
    s.current = previous;
    endWork();
    // A use count of 1 means only this list holds the queue. The one just run is also held by q,
    // so it stays at least until a later step.
    if (s.queues.size() > 64) // objects come and go with every module: forget the gone ones
        std::erase_if(s.queues, [](const std::shared_ptr<Queue>& each) {
            return each.use_count() == 1 && each->tasks.empty();
        });
    return true;
}

bool Scheduler::fireNextTimer() {
    SchedulerState& s = state();
    if (s.byDue.empty()) return false;
    auto node = s.byDue.extract(s.byDue.begin());
    s.dueOf.erase(node.key().second);
    if (node.key().first > s.now) s.now = node.key().first;
    // The expiry is one more task to be picked at random among the ready queues, so other tasks
    // may run between the due time and the answer.
    push(timerQueue(), [notify = std::move(node.mapped())] { notify->timerExpired(); });
    return true;
}

// Time moves only when no task can run. Only tasks count towards maxSteps, not timer firings; when
// the limit is reached the result still tells whether anything is left.
bool Scheduler::runUntilQuiet(std::uint64_t maxSteps, const std::function<void()>& after) {
    for (std::uint64_t n = 0; n < maxSteps;) {
        if (step()) {
            ++n;
            if (after) after();
        } else if (!fireNextTimer()) {
            return true;
        }
    }
    return !runnable() && state().byDue.empty();
}

std::uint64_t Scheduler::steps() const {
    return state().steps;
}

const std::string& Scheduler::lastQueue() const {
    return state().lastQueue;
}

std::size_t Scheduler::pendingTimers() const {
    return state().byDue.size();
}

std::chrono::milliseconds Scheduler::now() const {
    return state().now;
}

void Scheduler::setCancelWeights(std::uint32_t atOnce, std::uint32_t late, std::uint32_t never) {
    SchedulerState& s = state();
    s.cancelWeights[0] = atOnce;
    s.cancelWeights[1] = late;
    s.cancelWeights[2] = never;
    // All zero would leave cancelTimer nothing to draw from, so it falls back to answering at
    // once.
    if (atOnce + late + never == 0) s.cancelWeights[0] = 1;
}

std::shared_ptr<zell::proglibs::timeservice::ITimeService> Scheduler::timeService() {
    static const auto* clock = new std::shared_ptr<DetClock>(std::make_shared<DetClock>());
    return *clock;
}

Scheduler& scheduler() {
    static Scheduler s;
    return s;
}

} // namespace zell::platform::det
