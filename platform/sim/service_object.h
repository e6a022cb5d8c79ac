#pragma once
// A simulated service's own active object: made when first needed, ended with the
// platform's threads at the end of a process, and made again if needed after that.
#include "interfaces/active_object.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace zell::platform::sim::detail {

class ServiceObject {
public:
    // Kept for the life of the process (endServiceObjects reaches every one).
    explicit ServiceObject(std::string name);

    std::shared_ptr<zell::iface::ao::IActiveObject> get();
    void post(zell::iface::ao::Task task) { get()->post(std::move(task)); }
    // Stops the object and lets its thread go; tasks still queued are dropped.
    void end();

private:
    const std::string mName;
    std::mutex mMutex;
    std::shared_ptr<zell::iface::ao::IActiveObject> mObject;
};

// Every service's object, for the end of the process.
void endServiceObjects();

} // namespace zell::platform::sim::detail
