#include "rdxhost/module_tasks.h"

#include "platform/platform.h"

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
    // Counts the times inFlight came down to 0: a waiter that missed such a moment (the
    // module posted again at once) still sees that the tasks it waited for are done.
    std::uint64_t drains = 0;
};

namespace {

using zell::iface::ao::IActiveObject;
using zell::iface::ao::Task;

// Finishes its count once: when the task has run, or when a stopped object drops it.
class Counted {
public:
    explicit Counted(ModuleTasks& tasks) : mTasks(&tasks) { mTasks->posted(); }
    Counted(Counted&& other) noexcept : mTasks(std::exchange(other.mTasks, nullptr)) {}
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    Counted& operator=(Counted&&) = delete;
    ~Counted() { done(); }
    void done() {
        if (mTasks != nullptr) std::exchange(mTasks, nullptr)->finished();
    }

private:
    ModuleTasks* mTasks;
};

// The count of the module's task running on this thread.
thread_local Counted* tRunning = nullptr;

class CountingActiveObject : public IActiveObject {
public:
    CountingActiveObject(std::shared_ptr<IActiveObject> inner, ModuleTasks& tasks)
        : mInner(std::move(inner)), mTasks(tasks) {}

    void post(Task task) override {
        mInner->post([count = Counted(mTasks), task = std::move(task)]() mutable {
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
    bool isActiveObjectThread() const override { return mInner->isActiveObjectThread(); }
    void stop() override { mInner->stop(); }
    const std::string& name() const override { return mInner->name(); }

private:
    std::shared_ptr<IActiveObject> mInner;
    ModuleTasks& mTasks;
};

class CountingFactory : public zell::iface::ao::IObjectFactory {
public:
    explicit CountingFactory(ModuleTasks& tasks) : mTasks(tasks) {}
    std::shared_ptr<IActiveObject> createActiveObject(const std::string& name) override {
        return std::make_shared<CountingActiveObject>(zell::platform::makeActiveObject(name), mTasks);
    }

private:
    ModuleTasks& mTasks;
};

} // namespace

ModuleTasks& ModuleTasks::install() {
    // Never destroyed: the module's objects may drop tasks while static destructors run.
    static ModuleTasks* tasks = [] {
        auto* made = new ModuleTasks;
        made->mState = new State;
        return made;
    }();
    zell::platform::setObjectFactory(std::make_shared<CountingFactory>(*tasks));
    return *tasks;
}

void ModuleTasks::waitsForTheEngine() {
    if (tRunning != nullptr) tRunning->done();
}

void ModuleTasks::posted() {
    std::lock_guard<std::mutex> lock(mState->mutex);
    ++mState->inFlight;
}

void ModuleTasks::finished() {
    std::lock_guard<std::mutex> lock(mState->mutex);
    if (--mState->inFlight == 0) {
        ++mState->drains;
        mState->drained.notify_all();
    }
}

bool ModuleTasks::waitDrained(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mState->mutex);
    const std::uint64_t drains = mState->drains;
    return mState->drained.wait_for(lock, timeout,
                                    [&] { return mState->inFlight == 0 || mState->drains != drains; });
}

} // namespace rdxhost
