// The module host: the module registry, phase confirms and the phase driver.
#include "platform/core/internal.h"
#include "platform/core/listeners.h"
#include "platform/platform.h"
#include "interfaces/vel2.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

namespace zell::platform {
namespace {

using zell::iface::vel2::IModule;
using zell::iface::vel2::Module;

// Keeps a table of modules by name and drives a module through one lifecycle phase at a time,
// waiting until that phase is confirmed. Constructing a module enters it in the table and
// destroying it takes it out. A phase operation, or the module's own later task, ends in a
// confirm, which is recorded, counted by call name and signalled. The phase driver reads that
// count before it starts the operation and then waits for it to grow, so the confirm may come from
// the same thread or another.
struct Registry {
    std::mutex mutex;
    std::map<std::string, Module*> modules;
};

Registry& registry() {
    static Registry* r = new Registry; // modules of other images outlive our statics
    return *r;
}

struct ConfirmState {
    std::mutex mutex;
    std::condition_variable confirmed;
    std::deque<ConfirmRecord> records;           // the last kConfirmRecords: a host loads again and again
    std::map<std::string, std::uint64_t> counts; // per call, never cleared: runPhase waits on it
    detail::Listeners<ConfirmRecord> listeners;
};

ConfirmState& confirmState() {
    static ConfirmState* s = new ConfirmState;
    return *s;
}

// The count goes up under the same mutex the waiter in runPhase holds while it tests it, so a
// wakeup cannot fall between its test and its sleep.
void confirm(const char* call) {
    ConfirmState& s = confirmState();
    ConfirmRecord record{call, std::this_thread::get_id()};
    s.listeners.publish(record, [&] {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.records.push_back(record);
        // One record is added per call, so dropping one is enough: 1025 becomes 1024.
        if (s.records.size() > kConfirmRecords) s.records.pop_front();
        ++s.counts[record.call];
        s.confirmed.notify_all();
    });
}

// These texts must equal the ones the operations below pass to confirm; with a differing text
// runPhase would wait on a count that never moves.
const char* confirmCall(Phase phase) {
    switch (phase) {
    case Phase::Register:
        return "confirmRegisterModule";
    case Phase::Connect:
        return "confirmConnectModule";
    case Phase::Disconnect:
        return "confirmDisconnectModule";
    case Phase::Terminate:
        return "confirmTerminateModule";
    }
    return "";
}

} // namespace

const char* toString(Phase phase) {
    switch (phase) {
    case Phase::Register:
        return "register";
    case Phase::Connect:
        return "connect";
    case Phase::Disconnect:
        return "disconnect";
    case Phase::Terminate:
        return "terminate";
    }
    return "unknown";
}

bool runPhase(IModule& module, Phase phase, std::chrono::milliseconds timeout) {
    ConfirmState& s = confirmState();
    const std::string call = confirmCall(phase);
    std::uint64_t before = 0;
    {
        // Read before the operation starts, because a default operation confirms inside the call.
        // A call never confirmed yet starts at 0.
        std::lock_guard<std::mutex> lock(s.mutex);
        before = s.counts[call];
    }
    // Runs with the mutex released: confirm takes it, possibly on this very thread.
    switch (phase) {
    case Phase::Register:
        module.registerModule();
        break;
    case Phase::Connect:
        module.connectModule();
        break;
    case Phase::Disconnect:
        module.disconnectModule();
        break;
    case Phase::Terminate:
        module.terminateModule();
        break;
    }
    // The module may be gone once it has confirmed; only the confirm is looked at.
    std::unique_lock<std::mutex> lock(s.mutex);
    // With 3 confirms before, the wait ends at 4. The condition is tested before sleeping, so a
    // confirm already given returns true at once. The timeout starts only after the operation has
    // returned, and the count is per call name, whichever module confirmed.
    return s.confirmed.wait_for(lock, timeout, [&] { return s.counts[call] > before; });
}

std::vector<ConfirmRecord> confirms() {
    ConfirmState& s = confirmState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return {s.records.begin(), s.records.end()};
}

int addConfirmListener(std::function<void(const ConfirmRecord&)> listener) {
    return confirmState().listeners.add(std::move(listener));
}

void removeConfirmListener(int id) {
    confirmState().listeners.remove(id);
}

namespace detail {
// The counts stay: were a 3 reset to 0 during a wait, the next confirm would give 1, which is not
// above 3, and runPhase would time out.
void clearConfirms() {
    ConfirmState& s = confirmState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.records.clear();
}
} // namespace detail

} // namespace zell::platform

namespace zell::iface::vel2 {

// A later module of the same name replaces the earlier one in the table.
Module::Module(const std::string& name) : mName(name) {
    auto& r = zell::platform::registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.modules[mName] = this;
}

Module::~Module() {
    auto& r = zell::platform::registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.modules.find(mName);
    // If a second module took over the name, destroying the first must leave the second's entry in
    // place.
    if (it != r.modules.end() && it->second == this) r.modules.erase(it);
}

// Gives null for an unknown name. The lock covers the lookup only, so the caller must make sure
// the module outlives its use of the pointer.
IModule* Module::GetModule(const std::string& name) {
    auto& r = zell::platform::registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.modules.find(name);
    return it != r.modules.end() ? it->second : nullptr;
}

// Phases a module leaves to the host confirm at once.
#define ZELL_HOST_CONFIRMS(operation, call)                                                                  \
    void Module::operation() {                                                                               \
        zell::platform::confirm(call);                                                                       \
    }

// A module that does its own work in a phase has to call the matching confirm operation when done;
// both pass the same text, so either one ends the wait in runPhase.
ZELL_HOST_CONFIRMS(initModule, "confirmInitModule")
ZELL_HOST_CONFIRMS(infraRegisterModule, "confirmInfraRegisterModule")
ZELL_HOST_CONFIRMS(registerModule, "confirmRegisterModule")
ZELL_HOST_CONFIRMS(connectModule, "confirmConnectModule")
ZELL_HOST_CONFIRMS(recoverInternalModule, "confirmRecoverInternalModule")
ZELL_HOST_CONFIRMS(recoverSynchronizeModule, "confirmRecoverSynchronizeModule")
ZELL_HOST_CONFIRMS(recoverCleanupModule, "confirmRecoverCleanupModule")
ZELL_HOST_CONFIRMS(startupExternalModule, "confirmStartupExternalModule")
ZELL_HOST_CONFIRMS(prepareModule, "confirmPrepareModule")
ZELL_HOST_CONFIRMS(startModule, "confirmStartModule")
ZELL_HOST_CONFIRMS(stopModule, "confirmStopModule")
ZELL_HOST_CONFIRMS(infraStopModule, "confirmInfraStopModule")
ZELL_HOST_CONFIRMS(disconnectModule, "confirmDisconnectModule")
ZELL_HOST_CONFIRMS(terminateModule, "confirmTerminateModule")

// The confirms a module's own phase tasks end with.
ZELL_HOST_CONFIRMS(confirmRegisterModule, "confirmRegisterModule")
ZELL_HOST_CONFIRMS(confirmConnectModule, "confirmConnectModule")
ZELL_HOST_CONFIRMS(confirmDisconnectModule, "confirmDisconnectModule")
ZELL_HOST_CONFIRMS(confirmTerminateModule, "confirmTerminateModule")

#undef ZELL_HOST_CONFIRMS

} // namespace zell::iface::vel2
