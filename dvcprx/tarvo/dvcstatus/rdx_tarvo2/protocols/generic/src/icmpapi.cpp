#include "generic/icmpapi.h"

#include <cstdlib>

#if defined(_WIN32)
#include <cstdint>
#include <cstring>
#include <type_traits>
#endif

namespace zell::dvcprx::rdx_tarvo {
namespace {

// Plain wrappers: on Windows the system functions have their own calling convention.
#if !defined(_WIN32)
HANDLE createFile() {
    return ::IcmpCreateFile();
}
#endif

#if defined(_WIN32)

// The system's echo does not end when its handle is closed: a thread waiting in it would
// return, up to the echo's time-out later, into a library that may be unloaded by then.
// So the echo is asked asynchronously and waited for here, together with an event that a
// close from another thread sets: the waiting thread leaves at once, as with the Linux
// stand-in. What the system may still write (the reply, its completion event) is the
// process heap's and the system's, never the library's.
struct Echo {
    HANDLE icmp;
    HANDLE closed; // set by closeHandle while the echo is under way
    Echo* next;
};

// Trivially destructible: nothing of it ends with the library's statics.
SRWLOCK gEchoesLock = SRWLOCK_INIT;
Echo* gEchoes = nullptr;
// The handles closed last, while no echo was under way on them. A close may come between
// a check's start and its echo (the Ping let go meanwhile): that echo must not reach the
// system, whose handle of that value may be another object by then. A new handle of the
// same value leaves the list.
constexpr std::size_t kClosedKept = 16;
HANDLE gClosed[kClosedKept] = {};
std::size_t gClosedNext = 0;

// How long a closed echo waits for the system to confirm its cancel before it leaves the
// reply buffer and the event to the system (Wine never confirms it: the echo runs to its
// time-out, so both are left behind, once per echo a close ended).
constexpr DWORD kCancelWaitMs = 50;
// Echoes shorter than this end well within the 2 s an unload waits for a check to end.
constexpr DWORD kAsynchronousFromMs = 1000;

// Under the lock.
HANDLE* findClosed(HANDLE icmp) {
    for (HANDLE& closed : gClosed)
        if (closed == icmp) return &closed;
    return nullptr;
}

HANDLE createFile() {
    const HANDLE icmp = ::IcmpCreateFile();
    AcquireSRWLockExclusive(&gEchoesLock);
    if (HANDLE* closed = findClosed(icmp)) *closed = nullptr;
    ReleaseSRWLockExclusive(&gEchoesLock);
    return icmp;
}

// False when the handle was closed before its echo began.
bool enlist(Echo& echo) {
    AcquireSRWLockExclusive(&gEchoesLock);
    const bool open = findClosed(echo.icmp) == nullptr;
    if (open) {
        echo.next = gEchoes;
        gEchoes = &echo;
    }
    ReleaseSRWLockExclusive(&gEchoesLock);
    return open;
}

// True when a close came for the echo's handle: the handle is then the echo's to close.
bool unlist(const Echo& echo) {
    AcquireSRWLockExclusive(&gEchoesLock);
    for (Echo** at = &gEchoes; *at != nullptr; at = &(*at)->next) {
        if (*at == &echo) {
            *at = echo.next;
            break;
        }
    }
    const bool closed = echo.icmp == nullptr;
    ReleaseSRWLockExclusive(&gEchoesLock);
    return closed;
}

// The parsed replies point into `from`; their copies in `to` point into `to`.
void copyReplies(void* to, const void* from, DWORD size, DWORD replies) {
    std::memcpy(to, from, size);
    const auto base = reinterpret_cast<std::uintptr_t>(from);
    const auto rebase = [&](auto*& pointer) {
        const auto at = reinterpret_cast<std::uintptr_t>(pointer);
        if (at >= base && at < base + size)
            pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(
                reinterpret_cast<std::uintptr_t>(to) + (at - base));
    };
    auto* reply = static_cast<ICMP_ECHO_REPLY*>(to);
    for (DWORD i = 0; i < replies && (i + 1) * sizeof(ICMP_ECHO_REPLY) <= size; ++i) {
        rebase(reply[i].Data);
        rebase(reply[i].Options.OptionsData);
    }
}

DWORD sendEcho2Ex(HANDLE icmpHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                  IPAddr sourceAddress, IPAddr destinationAddress, LPVOID requestData, WORD requestSize,
                  PIP_OPTION_INFORMATION requestOptions, LPVOID replyBuffer, DWORD replySize, DWORD timeout) {
    // An echo that ends within the unload's own wait for its check is asked as it is: the
    // asynchronous form is needed only where a close must cut the echo short (and under Wine
    // short asynchronous echoes under load met a fault in its heap).
    if (event != nullptr || apcRoutine != nullptr || replyBuffer == nullptr || replySize == 0 ||
        timeout < kAsynchronousFromMs)
        return ::IcmpSendEcho2Ex(icmpHandle, event, apcRoutine, apcContext, sourceAddress, destinationAddress,
                                 requestData, requestSize, requestOptions, replyBuffer, replySize, timeout);
    void* buffer = HeapAlloc(GetProcessHeap(), 0, replySize);
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Echo echo{icmpHandle, CreateEventW(nullptr, TRUE, FALSE, nullptr), nullptr};
    const auto cleanUp = [&] {
        if (buffer != nullptr) HeapFree(GetProcessHeap(), 0, buffer);
        if (done != nullptr) CloseHandle(done);
        if (echo.closed != nullptr) CloseHandle(echo.closed);
    };
    if (buffer == nullptr || done == nullptr || echo.closed == nullptr) {
        cleanUp();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    if (!enlist(echo)) {
        cleanUp();
        SetLastError(ERROR_OPERATION_ABORTED);
        return 0;
    }
    DWORD replies = ::IcmpSendEcho2Ex(icmpHandle, done, nullptr, nullptr, sourceAddress, destinationAddress,
                                      requestData, requestSize, requestOptions, buffer, replySize, timeout);
    DWORD error = GetLastError();
    bool pending = replies == 0 && error == ERROR_IO_PENDING;
    if (pending) {
        const HANDLE both[] = {done, echo.closed};
        pending = WaitForMultipleObjects(2, both, FALSE, INFINITE) != WAIT_OBJECT_0;
        if (!pending) {
            replies = IcmpParseReplies(buffer, replySize);
            error = GetLastError();
        }
    }
    if (unlist(echo)) {
        if (pending) {
            CancelIoEx(icmpHandle, nullptr);
            // Not confirmed in time: the system may still write them, so they stay its own.
            if (WaitForSingleObject(done, kCancelWaitMs) != WAIT_OBJECT_0) buffer = done = nullptr;
            replies = 0;
            error = ERROR_OPERATION_ABORTED;
        }
        ::IcmpCloseHandle(icmpHandle); // the close that came meanwhile left it to us
        if (replies == 0) {
            cleanUp();
            SetLastError(error);
            return 0;
        }
    }
    if (replies != 0) copyReplies(replyBuffer, buffer, replySize, replies);
    cleanUp();
    SetLastError(error);
    return replies;
}

BOOL closeHandle(HANDLE icmpHandle) {
    bool underWay = false;
    AcquireSRWLockExclusive(&gEchoesLock);
    for (Echo* echo = gEchoes; echo != nullptr; echo = echo->next) {
        if (echo->icmp == icmpHandle) {
            echo->icmp = nullptr; // closed once, by the echo
            SetEvent(echo->closed);
            underWay = true;
            break;
        }
    }
    if (!underWay) {
        gClosed[gClosedNext] = icmpHandle;
        gClosedNext = (gClosedNext + 1) % kClosedKept;
    }
    ReleaseSRWLockExclusive(&gEchoesLock);
    return underWay ? TRUE : ::IcmpCloseHandle(icmpHandle);
}

#else

DWORD sendEcho2Ex(HANDLE icmpHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                  IPAddr sourceAddress, IPAddr destinationAddress, LPVOID requestData, WORD requestSize,
                  PIP_OPTION_INFORMATION requestOptions, LPVOID replyBuffer, DWORD replySize, DWORD timeout) {
    return ::IcmpSendEcho2Ex(icmpHandle, event, apcRoutine, apcContext, sourceAddress, destinationAddress,
                             requestData, requestSize, requestOptions, replyBuffer, replySize, timeout);
}

BOOL closeHandle(HANDLE icmpHandle) {
    return ::IcmpCloseHandle(icmpHandle);
}

#endif

int inetPton(int family, const char* text, void* address) {
    return ::inet_pton(family, text, address);
}

const char* inetNtop(int family, const void* address, char* text, std::size_t size) {
#if defined(_WIN32)
    return ::inet_ntop(family, address, text, size);
#else
    return ::inet_ntop(family, address, text, static_cast<socklen_t>(size));
#endif
}

void* allocate(std::size_t size) {
    return std::malloc(size);
}
void release(void* memory) {
    std::free(memory);
}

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
