#pragma once
// More of what hosts and tests use of our platform: the Linux ICMP stand-in's controls.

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
// Read by each echo as it starts. Not reset by resetPlatform: tests set Normal again.
void setIcmpMode(IcmpMode mode);
IcmpMode icmpMode();
// "normal", "silent" or "unreachable"; false for any other name.
bool icmpModeFromName(const std::string& name, IcmpMode& mode);

// An IcmpCloseHandle from another thread aborts the handle's echo in flight: it returns 0
// with last error 995 (ERROR_OPERATION_ABORTED). The close does not wait for the echo to
// return; once it has returned, the echo touches none of the caller's buffers. The handle's
// sockets are closed when its last echo has returned. Handle values are never reused.
std::size_t icmpHandlesOpen();
std::size_t icmpEchoesInFlight();

} // namespace zell::platform
