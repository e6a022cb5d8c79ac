#pragma once
// More of what hosts and tests use of our platform: the Linux ICMP stand-in's controls, and
// what the platform still holds of a module once the module is gone.
#include "interfaces/platform_api.h"

ZELL_PLATFORM_API_BEGIN

#include "interfaces/timeservice.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace zell::platform {

// ---- ICMP stand-in (Linux only) ------------------------------------------------------
// On Windows the module calls the system's own ICMP functions: these controls do nothing
// there and the counts are 0.

enum class IcmpMode {
    Normal,     // echoes go out on the loop-back and their replies are read
    Silent,     // nothing is sent and nothing answers: an echo waits out its time-out
    Unreachable // nothing is sent; one reply at once, IP_DEST_HOST_UNREACHABLE from the destination
};
// Read by each echo as it starts; resetPlatform sets Normal again.
ZELL_PLATFORM_API void setIcmpMode(IcmpMode mode);
ZELL_PLATFORM_API IcmpMode icmpMode();
// "normal", "silent" or "unreachable"; false for any other name.
ZELL_PLATFORM_API bool icmpModeFromName(const std::string& name, IcmpMode& mode);

// An IcmpCloseHandle from another thread aborts the handle's echo in flight: it returns 0
// with last error 995 (ERROR_OPERATION_ABORTED). The close does not wait for the echo to
// return; once it has returned, the echo touches none of the caller's buffers. The handle's
// sockets are closed when its last echo has returned. Handle values are never reused.
ZELL_PLATFORM_API std::size_t icmpHandlesOpen();
ZELL_PLATFORM_API std::size_t icmpEchoesInFlight();

// ---- what the platform holds of a module -----------------------------------------------

struct HeldCount {
    std::string what; // e.g. "accessor service clients"
    std::size_t count = 0;
};

// Everything of a module the platform may hold, each with how much it holds now: clients
// held by each simulated service, the connector's protocol handles, timers pending (with
// their notification objects) in the installed time service when it can count them (a
// manual clock, or one made by makeCountingTimeService), ICMP handles open and echoes in
// flight, and, given a module name, whether a module of that name is still registered.
// All 0 once a module has been released and nothing of it is kept. Wait for quiescence
// first: a service answer in flight still holds its client.
ZELL_PLATFORM_API std::vector<HeldCount> heldModuleObjects(const std::string& moduleName = {});
// "2 accessor service clients, 1 timer pending"; empty when nothing is held.
ZELL_PLATFORM_API std::string describeHeld(const std::vector<HeldCount>& counts);

// A time service that forwards to `inner` and counts the notification objects `inner`
// still holds, for heldModuleObjects when the service installed is a real one.
ZELL_PLATFORM_API std::shared_ptr<zell::proglibs::timeservice::ITimeService>
makeCountingTimeService(std::shared_ptr<zell::proglibs::timeservice::ITimeService> inner);

} // namespace zell::platform

ZELL_PLATFORM_API_END
