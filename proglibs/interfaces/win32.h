/*
 * Gives the ICMP echo, library loading and last-error calls one spelling on both platforms, so the
 * calling code needs no conditionals of its own. With _WIN32 defined the names come from the
 * system headers plus one extra declaration; otherwise the types, constants and functions are
 * declared here with C linkage.
 */
#pragma once
// The few Windows functions the module calls. On Windows the real ones; on Linux the
// platform's stand-ins with the same signatures.
#include "interfaces/platform_api.h"

ZELL_PLATFORM_API_BEGIN

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <icmpapi.h>

// iphlpapi exports IcmpSendEcho2Ex, but the mingw headers do not declare it. The APC
// routine type is spelled as winternl.h spells it, so both may be included.
extern "C" {
#if !defined(PIO_APC_ROUTINE_DEFINED)
typedef VOID(NTAPI* PIO_APC_ROUTINE)(PVOID ApcContext, struct _IO_STATUS_BLOCK* IoStatusBlock,
                                     ULONG Reserved);
#define PIO_APC_ROUTINE_DEFINED
#endif
DWORD WINAPI IcmpSendEcho2Ex(HANDLE IcmpHandle, HANDLE Event, PIO_APC_ROUTINE ApcRoutine, PVOID ApcContext,
                             IPAddr SourceAddress, IPAddr DestinationAddress, LPVOID RequestData,
                             WORD RequestSize, PIP_OPTION_INFORMATION RequestOptions, LPVOID ReplyBuffer,
                             DWORD ReplySize, DWORD Timeout);
}
#else
#include <arpa/inet.h>
#include <cstdint>

extern "C" {
typedef void* HANDLE;
typedef void* HMODULE;
typedef void* PVOID;
typedef void* LPVOID;
// Fixed width on purpose: unsigned long has 64 bits on 64-bit Linux, while the Windows type has
// 32.
typedef std::uint32_t DWORD;
typedef std::uint16_t WORD;
typedef int BOOL;
typedef unsigned char UCHAR;
typedef std::uint32_t ULONG;
// An IPv4 address in network byte order, the same form in_addr holds.
typedef std::uint32_t IPAddr;
// Carries no parameter list, so a caller has to cast the pointer to the real signature before
// calling through it.
typedef void (*FARPROC)();
typedef void (*PIO_APC_ROUTINE)(PVOID, void*, ULONG);

// All bits set, not null: a failed IcmpCreateFile has to be tested against this value, since a
// null check would let it pass.
#define INVALID_HANDLE_VALUE ((HANDLE)(intptr_t)-1)

typedef struct ip_option_information {
    UCHAR Ttl;
    UCHAR Tos;
    UCHAR Flags;
    UCHAR OptionsSize;
    UCHAR* OptionsData;
} IP_OPTION_INFORMATION, *PIP_OPTION_INFORMATION;

// The caller's reply buffer starts with this structure, so it must have room for it and for the
// echoed data as well.
typedef struct icmp_echo_reply {
    IPAddr Address;
    ULONG Status;
    ULONG RoundTripTime;
    WORD DataSize;
    WORD Reserved;
    PVOID Data;
    IP_OPTION_INFORMATION Options;
} ICMP_ECHO_REPLY, *PICMP_ECHO_REPLY;

// The same numbers as in the Windows headers, so code that compares or prints a status behaves
// alike on both platforms.
#define IP_SUCCESS 0
#define IP_DEST_NET_UNREACHABLE 11002
#define IP_DEST_HOST_UNREACHABLE 11003
#define IP_REQ_TIMED_OUT 11010

HANDLE IcmpCreateFile(void);
BOOL IcmpCloseHandle(HANDLE icmpHandle);
DWORD IcmpSendEcho2Ex(HANDLE icmpHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                      IPAddr sourceAddress, IPAddr destinationAddress, LPVOID requestData, WORD requestSize,
                      PIP_OPTION_INFORMATION requestOptions, LPVOID replyBuffer, DWORD replySize,
                      DWORD timeout);

HMODULE LoadLibraryA(const char* fileName);
FARPROC GetProcAddress(HMODULE module, const char* procName);
DWORD GetLastError(void);
void SetLastError(DWORD code);
}
#endif

ZELL_PLATFORM_API_END
