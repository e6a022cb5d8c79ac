/*
 * Makes a service's active object on first use, hands out the same one until it is ended, and
 * makes a fresh one if asked again later. Each instance enters itself in a process-wide registry,
 * through which endServiceObjects ends them all.
 */
#include "platform/sim/service_object.h"

#include "platform/platform.h"

#include <vector>

namespace zell::platform::sim::detail {
namespace {

struct Registry {
    std::mutex mutex;
    // Nothing removes these raw pointers, so a ServiceObject must outlive every use of the
    // registry.
    std::vector<ServiceObject*> objects;
};

Registry& registry() {
    static auto* r = new Registry; // never destroyed, like the services' objects
    return *r;
}

} // namespace

ServiceObject::ServiceObject(std::string name) : mName(std::move(name)) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.objects.push_back(this);
}

std::shared_ptr<zell::iface::ao::IActiveObject> ServiceObject::get() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mObject) mObject = makeActiveObject(mName);
    return mObject;
}

void ServiceObject::end() {
    std::shared_ptr<zell::iface::ao::IActiveObject> object;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        object = std::move(mObject);
    }
    // Outside the lock: a task that is still running may post again.
    if (object) object->stop();
}

void endServiceObjects() {
    std::vector<ServiceObject*> objects;
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> lock(r.mutex);
        // Copied so that end runs without the registry lock, which a ServiceObject constructor
        // also takes.
        objects = r.objects;
    }
    for (ServiceObject* object : objects)
        object->end();
}

} // namespace zell::platform::sim::detail
