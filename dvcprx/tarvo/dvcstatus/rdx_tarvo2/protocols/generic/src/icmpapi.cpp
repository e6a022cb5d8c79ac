/*
 * Keeps the table of ICMP, address and memory functions that the echo check calls. The table in
 * use starts as a copy of the constant system table; setIcmpApi overwrites it whole and
 * resetIcmpApi copies the system table back. No lock guards it, and icmpApi returns a reference to
 * the live table, so a swap takes effect even for a caller that already holds the reference.
 */
#include "generic/icmpapi.h"

#include <cstdlib>

namespace zell::dvcprx::rdx_tarvo {
namespace {

// Plain wrappers: on Windows the system functions have their own calling convention.
HANDLE createFile() {
    return ::IcmpCreateFile();
}

DWORD sendEcho2Ex(HANDLE icmpHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                  IPAddr sourceAddress, IPAddr destinationAddress, LPVOID requestData, WORD requestSize,
                  PIP_OPTION_INFORMATION requestOptions, LPVOID replyBuffer, DWORD replySize, DWORD timeout) {
    return ::IcmpSendEcho2Ex(icmpHandle, event, apcRoutine, apcContext, sourceAddress, destinationAddress,
                             requestData, requestSize, requestOptions, replyBuffer, replySize, timeout);
}

BOOL closeHandle(HANDLE icmpHandle) {
    return ::IcmpCloseHandle(icmpHandle);
}

int inetPton(int family, const char* text, void* address) {
    return ::inet_pton(family, text, address);
}

const char* inetNtop(int family, const void* address, char* text, std::size_t size) {
#if defined(_WIN32)
    return ::inet_ntop(family, address, text, size);
#else
    // POSIX takes the size as socklen_t, so the cast makes the conversion explicit.
    return ::inet_ntop(family, address, text, static_cast<socklen_t>(size));
#endif
}

void* allocate(std::size_t size) {
    return std::malloc(size);
}
void release(void* memory) {
    std::free(memory);
}

// Filled by position: the order has to follow the fields of IcmpApi.
constexpr IcmpApi kSystemApi{createFile, sendEcho2Ex, closeHandle, inetPton, inetNtop, allocate, release};

IcmpApi gApi = kSystemApi;

} // namespace

const IcmpApi& systemIcmpApi() {
    return kSystemApi;
}
const IcmpApi& icmpApi() {
    return gApi;
}
void setIcmpApi(const IcmpApi& api) {
    gApi = api;
}
void resetIcmpApi() {
    gApi = kSystemApi;
}

} // namespace zell::dvcprx::rdx_tarvo
