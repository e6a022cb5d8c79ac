#include "rdxhost/module_tasks.h"

#include "platform/platform.h"
#include "common/forwarding_active_object.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

namespace rdxhost {

struct ModuleTasks::State {
    std::mutex mutex;
    std::condition_variable drained;
    std::uint64_t inFlight = 0;
    // Of inFlight, the tasks queued behind one that waits for the engine.
    std::uint64_t behindTheEngine = 0;
    // Running tasks that wait for the engine (counted in the platform, not in inFlight).
    std::uint64_t atTheEngine = 0;
    // Of inFlight, running checks whose echo the platform does not see (on Windows the
    // module calls the system's): their echo is sent, so the request is carried out.
    std::uint64_t checking = 0;
    // Counts the times the tasks in flight came down to those behind the engine: a waiter
    // that missed such a moment (the module posted again at once) still sees that the tasks
    // it waited for are done.
    std::uint64_t drains = 0;

    // Under the mutex.
    bool carriedOut() const { return inFlight == behindTheEngine + checking; }
    void settleIfDrained() {
        if (carriedOut()) {
            ++drains;
            drained.notify_all();
        }
    }
};

// One active object's tasks: how many wait in its queue, and whether the one it runs waits
// for the engine. Shared with its tasks, which a stopped object may drop after it is gone.
struct ModuleTasks::Queue {
    std::uint64_t queued = 0;
    bool atTheEngine = false;
};

namespace {

using zell::iface::ao::IActiveObject;
using zell::iface::ao::Task;

// A task's count: queued until it starts, in flight until it has run (or reached the
// engine), or until a stopped object drops it.
class Counted {
public:
    Counted(ModuleTasks::State& state, std::shared_ptr<ModuleTasks::Queue> queue)
        : mState(&state), mQueue(std::move(queue)) {
        std::lock_guard<std::mutex> lock(mState->mutex);
        ++mState->inFlight;
        ++mQueue->queued;
        if (mQueue->atTheEngine) ++mState->behindTheEngine;
    }
    Counted(Counted&& other) noexcept
        : mState(std::exchange(other.mState, nullptr)), mQueue(std::move(other.mQueue)),
          mStarted(other.mStarted), mAtTheEngine(other.mAtTheEngine), mChecking(other.mChecking) {}
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    Counted& operator=(Counted&&) = delete;
    ~Counted() { done(); }

    void started() {
        std::lock_guard<std::mutex> lock(mState->mutex);
        unqueue(*mState);
        mStarted = true;
    }
    // The running task is a check whose echo the platform does not see.
    void startedCheck() {
        std::lock_guard<std::mutex> lock(mState->mutex);
        mChecking = true;
        ++mState->checking;
        mState->settleIfDrained();
    }
    // The running task waits for the engine: what is queued behind it waits too.
    void reachedTheEngine() {
        if (mState == nullptr || mAtTheEngine) return;
        std::lock_guard<std::mutex> lock(mState->mutex);
        mAtTheEngine = true;
        mQueue->atTheEngine = true;
        ++mState->atTheEngine;
        mState->behindTheEngine += mQueue->queued;
        --mState->inFlight;
        mState->settleIfDrained();
    }
    void done() {
        if (mState == nullptr) return;
        ModuleTasks::State& state = *std::exchange(mState, nullptr);
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!mStarted) unqueue(state);
        if (mChecking) --state.checking;
        if (mAtTheEngine) {
            mQueue->atTheEngine = false;
            --state.atTheEngine;
            state.behindTheEngine -= mQueue->queued;
        } else {
            --state.inFlight;
        }
        state.settleIfDrained();
    }

private:
    // Under the mutex.
    void unqueue(ModuleTasks::State& state) {
        --mQueue->queued;
        if (mQueue->atTheEngine) --state.behindTheEngine;
    }

    ModuleTasks::State* mState;
    std::shared_ptr<ModuleTasks::Queue> mQueue;
    bool mStarted = false;
    bool mAtTheEngine = false;
    bool mChecking = false;
};

// The count of the module's task running on this thread.
thread_local Counted* tRunning = nullptr;

class CountingActiveObject : public rdxclients::ForwardingActiveObject {
public:
    CountingActiveObject(std::shared_ptr<IActiveObject> inner, ModuleTasks::State& state)
        : ForwardingActiveObject(std::move(inner)), mState(state),
          mQueue(std::make_shared<ModuleTasks::Queue>()), mEchoes(echoesUnseen(name())) {}

    void post(Task task) override {
        real().post([count = Counted(mState, mQueue), task = std::move(task), echoes = mEchoes]() mutable {
            count.started();
            if (echoes) count.startedCheck();
            tRunning = &count;
            try {
                task();
            } catch (...) {
                tRunning = nullptr;
                throw;
            }
            tRunning = nullptr;
            // What the task captured goes before the count does.
            task.reset();
            count.done();
        });
    }

private:
    // On Windows the module's echo is the system's, which the platform does not journal:
    // a task of the Ping's object is a check, its echo sent from its start. A command waits
    // for no such check (`wait` still does, there being no telling whether it is answered).
    static bool echoesUnseen([[maybe_unused]] const std::string& name) {
#if defined(_WIN32)
        return name == "RDX Ping";
#else
        return false;
#endif
    }

    ModuleTasks::State& mState;
    std::shared_ptr<ModuleTasks::Queue> mQueue;
    bool mEchoes;
};

class CountingFactory : public zell::iface::ao::IObjectFactory {
public:
    explicit CountingFactory(ModuleTasks::State& state) : mState(state) {}
    std::shared_ptr<IActiveObject> createActiveObject(const std::string& name) override {
        return std::make_shared<CountingActiveObject>(zell::platform::makeActiveObject(name), mState);
    }

private:
    ModuleTasks::State& mState;
};

} // namespace

ModuleTasks& ModuleTasks::install() {
    // Never destroyed: the module's objects may drop tasks while static destructors run.
    static ModuleTasks* tasks = [] {
        auto* made = new ModuleTasks;
        made->mState = new State;
        return made;
    }();
    zell::platform::setObjectFactory(std::make_shared<CountingFactory>(*tasks->mState));
    return *tasks;
}

void ModuleTasks::waitsForTheEngine() {
    if (tRunning != nullptr) tRunning->reachedTheEngine();
}

std::size_t ModuleTasks::waitingForTheEngine() const {
    std::lock_guard<std::mutex> lock(mState->mutex);
    return static_cast<std::size_t>(mState->atTheEngine + mState->behindTheEngine);
}

bool ModuleTasks::waitDrained(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mState->mutex);
    const std::uint64_t drains = mState->drains;
    return mState->drained.wait_for(lock, timeout,
                                    [&] { return mState->carriedOut() || mState->drains != drains; });
}

} // namespace rdxhost
