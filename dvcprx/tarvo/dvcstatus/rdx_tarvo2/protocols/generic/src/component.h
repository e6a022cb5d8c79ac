#pragma once
// What the module's components share: tasks on their own active object, bound to their
// weak handle; how the module ends them; and what a service is given in their place.

#include "interfaces/active_object.h"

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace zell::dvcprx::rdx_tarvo {

template <class Self> class ActiveComponent : public std::enable_shared_from_this<Self> {
protected:
    explicit ActiveComponent(const std::string& taskName)
        : mActiveObject(zell::iface::ao::IObjectFactory::GetObjectFactory()->createActiveObject(taskName)) {}
    // Our tasks hold a plain pointer to us: none may start once we are gone. Our members are
    // gone by now, but no task of ours was running (it would hold us) unless it is this
    // thread's, and one about to start finds our count at 0.
    ~ActiveComponent() { mActiveObject->stop(); }

    // A task of ours, run only on our object: it does nothing once we are going and holds us
    // while it runs. It carries a plain pointer, so that a stream of tasks does not move our
    // count between the poster's thread and ours for each. Work that hands back a callable
    // has that run after we are let go: long work (an echo) must not keep us, so it takes
    // what it needs and holds nothing of ours.
    template <class Work> zell::iface::ao::Task bound(Work work) {
        return [self = static_cast<Self*>(this), work = std::move(work)]() mutable {
            auto held = self->weak_from_this().lock();
            if (!held) return;
            if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
                work();
            } else {
                auto rest = work();
                held.reset();
                rest();
            }
        };
    }
    // Runs the work on our thread.
    template <class Work> void post(Work work) { mActiveObject->post(bound(std::move(work))); }

    const std::shared_ptr<zell::iface::ao::IActiveObject> mActiveObject;
};

// How the module ends a component it owns, before it lets go of it, on the thread that
// ends it (the disconnect phase, the unload), whoever else still holds the component.
class IComponentEnd {
public:
    // No task of the component runs or starts once this has returned (called from another
    // thread, it waits for the running one).
    virtual void endTasks() = 0;
    // After endTasks: what the component opened is closed here. Not from within a task of
    // the component, which would go on using it: its destructor closes it then.
    virtual void endSessions() = 0;

protected:
    ~IComponentEnd() = default;
};

// What a service is given in a component's place: it holds the component weakly, so that
// the two do not keep each other alive, and passes each callback on while holding it.
template <class Target> class WeakForwarder {
public:
    explicit WeakForwarder(std::weak_ptr<Target> target) : mTarget(std::move(target)) {}

protected:
    // False when the target is gone and the call was not made.
    template <class Call> bool with(Call&& call) const {
        const auto target = mTarget.lock();
        if (!target) return false;
        call(*target);
        return true;
    }

private:
    std::weak_ptr<Target> mTarget;
};

} // namespace zell::dvcprx::rdx_tarvo
