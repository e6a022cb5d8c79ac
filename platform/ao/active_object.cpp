// Real active objects: one thread each, FIFO queue, post never blocks.
#include "platform/core/internal.h"
#include "platform/platform.h"
#include "proglibs/interfaces/logging.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace zell::platform {
namespace {

using zell::iface::ao::IActiveObject;
using zell::iface::ao::IObjectFactory;
using zell::iface::ao::Task;

// Everything the thread touches. The thread holds only this, never the object, so the
// last handle may be dropped inside one of its own tasks.
struct Queue {
    explicit Queue(std::string n) : name(std::move(n)) {}
    const std::string name;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Task> tasks;
    std::atomic<bool> stopped{false};
    bool running = false; // a task is running
    bool left = false;    // the thread has left its loop

    // Marks the queue stopped and takes what is still queued; the caller drops it
    // outside the lock (a task's captures may do anything when destroyed).
    std::deque<Task> stop() {
        std::lock_guard<std::mutex> lock(mutex);
        stopped.store(true);
        changed.notify_all();
        return std::exchange(tasks, {});
    }
};

void drop(std::deque<Task> tasks) {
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

void loop(const std::shared_ptr<Queue>& queue) {
    std::unique_lock<std::mutex> lock(queue->mutex);
    for (;;) {
        queue->changed.wait(lock, [&] { return queue->stopped.load() || !queue->tasks.empty(); });
        if (queue->stopped.load()) break;
        Task task = std::move(queue->tasks.front());
        queue->tasks.pop_front();
        queue->running = true;
        lock.unlock();
        runTask(*queue, task);
        task = nullptr; // captures go before the work counts as done
        endWork();
        lock.lock();
        queue->running = false;
        queue->changed.notify_all();
    }
    queue->left = true;
    queue->changed.notify_all();
    lock.unlock();
}

class ActiveObject : public IActiveObject {
public:
    explicit ActiveObject(const std::string& name) : mQueue(std::make_shared<Queue>(name)) {
        mThread = std::thread([queue = mQueue] { loop(queue); });
        mThreadId = mThread.get_id();
    }

    ~ActiveObject() override {
        if (detail::processExiting()) {
            // Nothing can be waited for, not even our own mutex: other threads are gone.
            mQueue->stopped.store(true);
            mThread.detach();
            return;
        }
        drop(mQueue->stop());
        // Where the thread is let go rather than joined (Windows), only a running task is
        // waited for: under the loader lock a thread made while the library loaded may not
        // have started yet and cannot start, so it would never leave its loop. Once it
        // starts it finds the queue stopped and touches nothing but the queue.
        detail::releaseThread(mThread, [queue = mQueue] {
            std::unique_lock<std::mutex> lock(queue->mutex);
            queue->changed.wait(lock, [&] { return !queue->running || queue->left; });
        });
    }

    ActiveObject(const ActiveObject&) = delete;
    ActiveObject& operator=(const ActiveObject&) = delete;

    void post(Task task) override {
        {
            std::lock_guard<std::mutex> lock(mQueue->mutex);
            if (!mQueue->stopped.load()) {
                beginWork();
                mQueue->tasks.push_back(std::move(task));
                mQueue->changed.notify_all();
                return;
            }
        }
        // Dropped: the task is destroyed outside the lock.
    }

    bool isActiveObjectThread() const override { return std::this_thread::get_id() == mThreadId; }

    void stop() override {
        if (detail::processExiting()) {
            // The thread may have been ended inside a task; neither lock nor wait.
            mQueue->stopped.store(true);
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
    std::thread mThread;
    std::thread::id mThreadId;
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
