#include "generic/icmpapi.h"

#include <cstdlib>

#if defined(_WIN32)
#include <cstdint>
#include <cstring>
#include <initializer_list>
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

// The system's echo does not end when its handle is closed, and under Wine even the call
// may not return for a long while (it waits for Wine's echo service, which a few busy
// processes keep busy for tens of seconds). A thread of the library waiting in it would
// return into the library after the library's unload. So an echo of 1 s or longer is asked
// by a thread of its own that runs no code of the library: it starts in IcmpSendEcho2Ex and returns from
// there into a chain of system functions laid out on its stack, which keep the result,
// set the caller's event, wait until the caller has read the result, close what is left
// to close, free the block and end the thread. The caller waits for its event or for a
// close of its handle: a close lets it leave at once, and the unload waits for nothing
// more. The caller never waits for the thread itself, whose start and end take the loader
// lock. Asked as it is on that thread, the echo is never an asynchronous one (short
// asynchronous echoes under load met a fault in Wine's heap).
static_assert(sizeof(void*) == 4, "the echo's chain is laid out for 32-bit x86");

// Where a system function begins (the import table's address, never a stub of the library's).
template <class F> std::uintptr_t entry(F* function) {
    return reinterpret_cast<std::uintptr_t>(reinterpret_cast<void (*)()>(function));
}

// Taken while the library loads: looking them up later takes the loader lock, which an
// unload may hold while it waits for the checking thread.
struct SystemFunctions {
    std::uintptr_t sendEcho = 0;
    std::uintptr_t closeIcmp = 0;
};
SystemFunctions lookUpSystemFunctions() {
    SystemFunctions functions;
    // Pinned: the library is its only user, and its unload would take it along while an
    // echo's thread still runs in it.
    HMODULE iphlpapi = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, L"iphlpapi.dll", &iphlpapi)) {
        functions.sendEcho = entry(GetProcAddress(iphlpapi, "IcmpSendEcho2Ex"));
        functions.closeIcmp = entry(GetProcAddress(iphlpapi, "IcmpCloseHandle"));
    }
    return functions;
}
const SystemFunctions kSystem = lookUpSystemFunctions();

std::uintptr_t word(const void* pointer) {
    return reinterpret_cast<std::uintptr_t>(pointer);
}

// What the echo's thread shares with its caller: in the process heap, freed by the thread.
struct EchoBlock {
    CONTEXT afterCall;  // its Eax: the call's replies
    CONTEXT afterError; // its Eax: the call's last error
    // The request and the reply buffer follow.
};

// The words of the chain, from the thread's first stack pointer up. Each function finds its
// return address (the next function) and its arguments there, and pops them.
enum Word : std::size_t {
    kSendReturn,
    kSendArgs, // 12 arguments
    kCaptureCallReturn = kSendArgs + 12,
    kCaptureCallContext,
    kLastErrorReturn,
    kCaptureErrorReturn,
    kCaptureErrorContext,
    kSetDoneReturn,
    kSetDoneEvent,
    kWaitReadReturn, // IcmpCloseHandle for a handle closed meanwhile, else SetLastError (Wine's
                     // IcmpCloseHandle does not take a null handle)
    kWaitReadEvent,
    kWaitReadTimeout,
    kCloseIcmpReturn,
    kCloseIcmpHandle, // its argument
    kCloseDoneReturn,
    kCloseDoneEvent,
    kCloseReadReturn,
    kCloseReadEvent,
    kFreeReturn,
    kFreeHeap,
    kFreeFlags,
    kFreeBlock,
    kExitReturn,
    kExitCode,
    // A frame for the thread's frame pointer: Wine's RtlCaptureContext reads its caller's
    // frame through it.
    kFrame,
    kFrameReturn,
    kWords
};

// The echo under way on a handle, on its caller's stack.
struct Echo {
    HANDLE icmp;
    HANDLE closed; // set by closeHandle while the echo is under way
    Echo* next;
};

// Echoes shorter than this are asked as they are, on the caller's thread: they end within
// the 2 s an unload waits for a check to end, unless Wine's echo service is busy. (Asked
// by their own threads, such echoes met calls that Wine's echo service left unanswered for
// seconds in the explorer's real-thread schedules under Wine; the cause is not known.)
constexpr DWORD kOwnThreadFromMs = 1000;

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

// The echo's thread, suspended, its chain laid out: null when the system refused a step
// (a thread already made then ends at once when resumed: it starts in ExitThread).
HANDLE startEchoThread(std::uintptr_t (&words)[kWords], std::uintptr_t*& chain) {
    const auto exitAtOnce =
        reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<void (*)()>(&ExitThread));
    const HANDLE thread = CreateThread(nullptr, 0, exitAtOnce, nullptr, CREATE_SUSPENDED, nullptr);
    if (thread == nullptr) return nullptr;
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL | CONTEXT_INTEGER;
    if (GetThreadContext(thread, &context)) {
        // Below where the thread would have started, aligned as after a call; what the
        // system runs before the chain goes below it.
        chain = reinterpret_cast<std::uintptr_t*>(((context.Esp - 256) & ~std::uintptr_t{15}) - 4);
        std::memcpy(chain, words, sizeof words);
        context.Eip = static_cast<DWORD>(kSystem.sendEcho);
        context.Esp = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(chain));
        context.Ebp = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(&chain[kFrame]));
        if (SetThreadContext(thread, &context)) return thread;
    }
    ResumeThread(thread);
    CloseHandle(thread);
    return nullptr;
}

// The chain for one echo: the call's 12 arguments, then what the thread does after it.
void layOutChain(std::uintptr_t (&words)[kWords], const std::uintptr_t (&send)[12], HANDLE heap,
                 EchoBlock* block, HANDLE done, HANDLE read) {
    std::memcpy(&words[kSendArgs], send, sizeof send);
    words[kSendReturn] = entry(&RtlCaptureContext);
    words[kCaptureCallReturn] = entry(&GetLastError);
    words[kCaptureCallContext] = word(&block->afterCall);
    words[kLastErrorReturn] = entry(&RtlCaptureContext);
    words[kCaptureErrorReturn] = entry(&SetEvent);
    words[kCaptureErrorContext] = word(&block->afterError);
    words[kSetDoneReturn] = entry(&WaitForSingleObject);
    words[kSetDoneEvent] = word(done);
    words[kWaitReadReturn] = entry(&SetLastError); // the caller keeps its handle
    words[kWaitReadEvent] = word(read);
    words[kWaitReadTimeout] = INFINITE;
    words[kCloseIcmpReturn] = entry(&CloseHandle);
    words[kCloseIcmpHandle] = ERROR_SUCCESS;
    words[kCloseDoneReturn] = entry(&CloseHandle);
    words[kCloseDoneEvent] = word(done);
    words[kCloseReadReturn] = entry(&HeapFree);
    words[kCloseReadEvent] = word(read);
    words[kFreeReturn] = entry(&ExitThread);
    words[kFreeHeap] = word(heap);
    words[kFreeFlags] = 0;
    words[kFreeBlock] = word(block);
}

// Once the echo's thread is made: waits for it to say its call returned, or for a close of
// the handle, takes the result, then leaves the block, the events and the chain to it.
DWORD awaitEcho(Echo& echo, HANDLE icmpHandle, HANDLE thread, std::uintptr_t* chain, const EchoBlock& block,
                const unsigned char* reply, HANDLE done, HANDLE read, LPVOID replyBuffer, DWORD replySize) {
    ResumeThread(thread);
    CloseHandle(thread);
    const HANDLE both[] = {done, echo.closed};
    const bool returned = WaitForMultipleObjects(2, both, FALSE, INFINITE) == WAIT_OBJECT_0;
    DWORD replies = 0;
    DWORD error = ERROR_OPERATION_ABORTED;
    if (returned) {
        replies = block.afterCall.Eax;
        error = block.afterError.Eax;
        if (replies != 0) copyReplies(replyBuffer, reply, replySize, replies);
    }
    // A close that came meanwhile left the handle to us: the thread closes it once its call
    // has returned, which may be after we have gone.
    if (unlist(echo)) {
        chain[kWaitReadReturn] = kSystem.closeIcmp;
        chain[kCloseIcmpHandle] = word(icmpHandle);
    }
    CloseHandle(echo.closed);
    SetEvent(read); // from here the block, the events and the chain are the thread's
    SetLastError(error);
    return replies;
}

DWORD sendEcho2Ex(HANDLE icmpHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                  IPAddr sourceAddress, IPAddr destinationAddress, LPVOID requestData, WORD requestSize,
                  PIP_OPTION_INFORMATION requestOptions, LPVOID replyBuffer, DWORD replySize, DWORD timeout) {
    // Asked as it is when short, or asked by the caller as the system takes it; so are
    // options, which point at the caller's.
    if (event != nullptr || apcRoutine != nullptr || requestOptions != nullptr || replyBuffer == nullptr ||
        replySize == 0 || timeout < kOwnThreadFromMs || kSystem.sendEcho == 0 || kSystem.closeIcmp == 0)
        return ::IcmpSendEcho2Ex(icmpHandle, event, apcRoutine, apcContext, sourceAddress, destinationAddress,
                                 requestData, requestSize, requestOptions, replyBuffer, replySize, timeout);
    const HANDLE heap = GetProcessHeap();
    auto* block = static_cast<EchoBlock*>(
        HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(EchoBlock) + requestSize + replySize));
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE read = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Echo echo{icmpHandle, CreateEventW(nullptr, TRUE, FALSE, nullptr), nullptr};
    // Until the thread runs, all of it is ours to let go.
    const auto cleanUp = [&] {
        if (block != nullptr) HeapFree(heap, 0, block);
        for (HANDLE handle : {done, read, echo.closed})
            if (handle != nullptr) CloseHandle(handle);
    };
    if (block == nullptr || done == nullptr || read == nullptr || echo.closed == nullptr) {
        cleanUp();
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    auto* request = reinterpret_cast<unsigned char*>(block + 1);
    unsigned char* reply = request + requestSize;
    if (requestSize != 0) std::memcpy(request, requestData, requestSize);
    std::uintptr_t words[kWords] = {};
    layOutChain(words,
                {word(icmpHandle), 0, 0, 0, sourceAddress, destinationAddress, word(request), requestSize, 0,
                 word(reply), replySize, timeout},
                heap, block, done, read);
    if (!enlist(echo)) {
        cleanUp();
        SetLastError(ERROR_OPERATION_ABORTED);
        return 0;
    }
    std::uintptr_t* chain = nullptr;
    const HANDLE thread = startEchoThread(words, chain);
    if (thread == nullptr) {
        const DWORD error = GetLastError();
        if (unlist(echo)) ::IcmpCloseHandle(icmpHandle);
        cleanUp();
        SetLastError(error != 0 ? error : ERROR_NOT_ENOUGH_MEMORY);
        return 0;
    }
    return awaitEcho(echo, icmpHandle, thread, chain, *block, reply, done, read, replyBuffer, replySize);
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
