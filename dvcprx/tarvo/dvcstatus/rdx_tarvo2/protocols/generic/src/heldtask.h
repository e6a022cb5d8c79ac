#pragma once
// A component's task that holds the component while it runs, so that no destructor (a
// variant's first) runs under it; once the component is going away the task no longer
// starts. Built around the work before it becomes a task: one allocation, not two.
#include "proglibs/interfaces/active_object.h"

#include <memory>
#include <utility>

namespace zell::dvcprx::rdx_tarvo {

template <class Component, class Work>
zell::iface::ao::Task heldTask(std::weak_ptr<Component> component, Work work) {
    return [component = std::move(component), work = std::move(work)]() mutable {
        if (const auto held = component.lock()) work();
    };
}

} // namespace zell::dvcprx::rdx_tarvo
