#pragma once
// Active objects: one thread each, tasks in FIFO order, post never blocks.

#include "ireference.h"
#include "logging.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace zell::iface::ao {

using Task = std::function<void()>;

class IActiveObject : public IReference {
public:
    // Queues a copy of the task; returns at once. Dropped once the object is stopped.
    virtual void post(Task task) = 0;
    virtual bool isActiveObjectThread() const = 0;
    // Platform extension: no queued task starts after this; a running task is waited
    // for unless called from the object's own thread. Components call it first thing
    // in their destructor, because their tasks hold plain pointers to them.
    virtual void stop() = 0;
    virtual const std::string& name() const = 0;
};

class IObjectFactory : public IReference {
public:
    static std::shared_ptr<IObjectFactory> GetObjectFactory();
    virtual std::shared_ptr<IActiveObject> createActiveObject(const std::string& name) = 0;
};

// A component's private state, handed out only on its active object's thread.
template <class Data>
class Inner {
public:
    Inner() = default;
    explicit Inner(std::shared_ptr<IActiveObject> activeObject) : mActiveObject(std::move(activeObject)) {}
    template <class... Args>
    explicit Inner(std::shared_ptr<IActiveObject> activeObject, Args&&... args)
        : mActiveObject(std::move(activeObject)), mData(std::forward<Args>(args)...) {}

    Data& get() {
        if (!mActiveObject) {
            ZELL_FATAL(::zell::log::kComponent, "zell::iface::ao::Inner::get",
                       "The inner data is not associated with an active object.");
        } else if (!mActiveObject->isActiveObjectThread()) {
            ZELL_FATAL(::zell::log::kComponent, "zell::iface::ao::Inner::get",
                       "Illegal access: active object thread required");
        }
        return mData;
    }
    Data* operator->() { return &get(); }

    const std::shared_ptr<IActiveObject>& activeObject() const { return mActiveObject; }
    void reset() { mActiveObject.reset(); }

private:
    std::shared_ptr<IActiveObject> mActiveObject;
    Data mData{};
};

} // namespace zell::iface::ao
