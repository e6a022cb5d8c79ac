#pragma once
// A component's task that holds the component while it runs, so that no destructor (a
// variant's first) runs under it; once the component is going away the task no longer
// starts. The handle is taken when the task starts, not when it is posted: the task keeps
// only the plain pointer, and a small work item stays small enough for the task not to
// allocate. The pointer stays valid while the task runs: the component's destructor stops
// its active object, which waits for a running task.
#include "proglibs/interfaces/active_object.h"

#include <utility>

namespace zell::dvcprx::rdx_tarvo {

template <class Component, class Work> zell::iface::ao::Task heldTask(Component* component, Work work) {
    return [component, work = std::move(work)]() mutable {
        if (const auto held = component->weak_from_this().lock()) work();
    };
}

} // namespace zell::dvcprx::rdx_tarvo
