#pragma once
// The ICMP and address functions the echo check calls, reached through one table so that
// the call sites are the same on every system and tests can stand in for each of them.

#include "interfaces/win32.h"

#include <cstddef>

namespace zell::dvcprx::rdx_tarvo {

struct IcmpApi {
    HANDLE (*createFile)();
    DWORD(*sendEcho2Ex)
    (HANDLE icmpHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext, IPAddr sourceAddress,
     IPAddr destinationAddress, LPVOID requestData, WORD requestSize, PIP_OPTION_INFORMATION requestOptions,
     LPVOID replyBuffer, DWORD replySize, DWORD timeout);
    BOOL (*closeHandle)(HANDLE icmpHandle);
    int (*inetPton)(int family, const char* text, void* address);
    const char* (*inetNtop)(int family, const void* address, char* text, std::size_t size);
    void* (*allocate)(std::size_t size);
    void (*release)(void* memory);
};

// The system's own functions.
const IcmpApi& systemIcmpApi();
// What the echo check calls now.
const IcmpApi& icmpApi();
// Swap in other functions; change it only while no check runs.
void setIcmpApi(const IcmpApi& api);
void resetIcmpApi();

} // namespace zell::dvcprx::rdx_tarvo
