// ICMP under the scheduler: an echo is out for a few scheduler steps, during which the
// module may go; a Ping that goes must end its echo at once (it closes the handle), never
// wait out the time-out.
#include "rdx-explore/run.h"

#include "generic/icmpapi.h"

#include <cstdlib>
#include <cstring>

namespace rdxexplore {
namespace {

HANDLE icmpCreate() {
    Run& run = *gRun;
    const std::uintptr_t h = run.newHandle();
    run.icmpHandles().insert(h);
    return reinterpret_cast<HANDLE>(h);
}

BOOL icmpClose(HANDLE handle) {
    Run& run = *gRun;
    if (run.icmpHandles().erase(reinterpret_cast<std::uintptr_t>(handle)) == 0) {
        run.fail("IcmpCloseHandle of a handle not open");
        return 0;
    }
    return 1;
}

DWORD icmpEcho(HANDLE handle, HANDLE, PIO_APC_ROUTINE, PVOID, IPAddr, IPAddr destination, LPVOID, WORD,
               PIP_OPTION_INFORMATION, LPVOID reply, DWORD replySize, DWORD) {
    Run& run = *gRun;
    const auto h = reinterpret_cast<std::uintptr_t>(handle);
    const std::uint32_t steps = run.rng().below(12);
    const std::uint32_t outcome = run.rng().below(4);
    for (std::uint32_t i = 0; i < steps; ++i) {
        if (!run.icmpHandles().count(h)) break;
        if (!run.stepOnce()) break;
        if (run.pingGone() && run.icmpHandles().count(h)) {
            run.fail("an echo waits on after its Ping was released");
            break;
        }
    }
    if (!run.icmpHandles().count(h)) {
        SetLastError(995); // aborted by the close
        return 0;
    }
    if (outcome == 3 || replySize < sizeof(ICMP_ECHO_REPLY)) {
        SetLastError(11010);
        return 0;
    }
    auto* first = static_cast<ICMP_ECHO_REPLY*>(reply);
    std::memset(first, 0, sizeof *first);
    first->Address = destination;
    first->Status = outcome == 0 ? IP_SUCCESS : outcome == 1 ? IP_REQ_TIMED_OUT : IP_DEST_HOST_UNREACHABLE;
    return 1;
}

void* icmpAllocate(std::size_t size) {
    return std::malloc(size);
}

void icmpRelease(void* p) {
    std::free(p);
}

} // namespace

void useIcmpStandIn() {
    zell::dvcprx::rdx_tarvo::IcmpApi api = zell::dvcprx::rdx_tarvo::systemIcmpApi();
    api.createFile = &icmpCreate;
    api.sendEcho2Ex = &icmpEcho;
    api.closeHandle = &icmpClose;
    api.allocate = &icmpAllocate;
    api.release = &icmpRelease;
    zell::dvcprx::rdx_tarvo::setIcmpApi(api);
}

} // namespace rdxexplore
