// Linux stand-ins for the Windows ICMP functions: an echo over a datagram ICMP socket
// where the system allows it, a raw one otherwise. Failures leave a Windows error code
// as the last error, as the real functions do. A mode lets tests and the host play an
// engine that never answers or cannot be reached, without sending anything.
#include "platform/controls.h"

#include <atomic>

namespace {
std::atomic<zell::platform::IcmpMode> gMode{zell::platform::IcmpMode::Normal};
} // namespace

namespace zell::platform {

void setIcmpMode(IcmpMode mode) {
    gMode.store(mode);
}

IcmpMode icmpMode() {
    return gMode.load();
}

bool icmpModeFromName(const std::string& name, IcmpMode& mode) {
    if (name == "normal")
        mode = IcmpMode::Normal;
    else if (name == "silent")
        mode = IcmpMode::Silent;
    else if (name == "unreachable")
        mode = IcmpMode::Unreachable;
    else
        return false;
    return true;
}

} // namespace zell::platform

#if defined(_WIN32)

namespace zell::platform {
// The system's functions hold what they hold; nothing of it is seen here.
std::size_t icmpHandlesOpen() {
    return 0;
}
std::size_t icmpEchoesInFlight() {
    return 0;
}
} // namespace zell::platform

#else

#include "platform/platform.h"
#include "interfaces/win32.h"

#include <arpa/inet.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string>

namespace {

constexpr DWORD kErrorAccessDenied = 5;
constexpr DWORD kErrorInvalidHandle = 6;
constexpr DWORD kErrorNotEnoughMemory = 8;
constexpr DWORD kErrorNotSupported = 50;
constexpr DWORD kErrorNetworkAccessDenied = 65;
constexpr DWORD kErrorInvalidParameter = 87;
constexpr DWORD kErrorInsufficientBuffer = 122;
constexpr DWORD kErrorOperationAborted = 995;
constexpr DWORD kWsaeAddrNotAvail = 10049;
constexpr DWORD kIpDestProtUnreachable = 11004;
constexpr DWORD kIpDestPortUnreachable = 11005;
constexpr DWORD kIpTtlExpiredTransit = 11013;
constexpr DWORD kIpGeneralFailure = 11050;

constexpr std::uint8_t kEchoReply = 0;
constexpr std::uint8_t kDestinationUnreachable = 3;
constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kTimeExceeded = 11;
constexpr std::size_t kIcmpHeaderSize = 8;

// One handle. Its echoes share it with the table of open handles, so a close from another
// thread can end the handle while an echo waits: the close shuts the socket down, which
// wakes a waiting echo at once, and the socket goes with the last echo.
struct IcmpFile {
    IcmpFile() = default;
    IcmpFile(const IcmpFile&) = delete;
    IcmpFile& operator=(const IcmpFile&) = delete;
    ~IcmpFile() {
        if (fd >= 0) close(fd);
    }

    int fd = -1;
    bool datagram = false;
    // Raw sockets only, network order, as it stands in the packet. A datagram socket's
    // identifier is the kernel's, which hands it only the answers that carry it.
    std::uint16_t id = 0;

    std::mutex mutex; // the binding, the options and a reply being written
    bool bound = false;
    IPAddr boundSource = 0;
    std::atomic<bool> closed{false};
    // Echoes under way. Each counts itself before it looks at `closed`, and the close sets
    // `closed` before it looks here: one of the two always sees the other.
    std::atomic<int> echoes{0};
};

struct Files {
    std::mutex mutex;
    std::map<std::uintptr_t, std::shared_ptr<IcmpFile>> open;
    // Handles are numbers never given twice, so a late second close cannot end a newer
    // handle that happens to sit at the old one's address.
    std::uintptr_t next = 0x10000;
};

Files& files() {
    static Files* f = new Files; // echoes on other threads may outlive our statics
    return *f;
}

std::atomic<std::uint16_t> gNextId{0};
std::atomic<std::uint16_t> gNextSequence{0};
// Set once the system refused us a datagram ICMP socket (its ping group leaves us out):
// later handles go straight to a raw one instead of asking again for every echo.
std::atomic<bool> gDatagramRefused{false};

// A datagram ICMP socket where the system allows it, else a raw one; -1 with errno set
// by the raw one's refusal.
int openIcmpSocket(bool& datagram) {
    datagram = false;
    const bool refusedBefore = gDatagramRefused.load(std::memory_order_relaxed);
    if (!refusedBefore) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (fd >= 0) {
            datagram = true;
            return fd;
        }
        if (errno == EACCES || errno == EPERM) gDatagramRefused.store(true, std::memory_order_relaxed);
    }
    const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd >= 0 || !refusedBefore) return fd;
    // Refused a raw one too: the ping group may have changed since the datagram refusal.
    const int rawError = errno;
    const int retried = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (retried >= 0) {
        gDatagramRefused.store(false, std::memory_order_relaxed);
        datagram = true;
        return retried;
    }
    errno = rawError;
    return -1;
}
std::atomic<std::size_t> gEchoesInFlight{0};

std::shared_ptr<IcmpFile> findFile(HANDLE handle) {
    Files& f = files();
    std::lock_guard<std::mutex> lock(f.mutex);
    auto it = f.open.find(reinterpret_cast<std::uintptr_t>(handle));
    return it == f.open.end() ? nullptr : it->second;
}

class InFlight {
public:
    explicit InFlight(IcmpFile* file) : mFile(file) {
        ++gEchoesInFlight;
        if (mFile != nullptr) ++mFile->echoes;
    }
    ~InFlight() {
        if (mFile != nullptr) --mFile->echoes;
        --gEchoesInFlight;
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

private:
    IcmpFile* mFile;
};

DWORD errorFromErrno(int error) {
    switch (error) {
    case EACCES:
    case EPERM:
        return kErrorAccessDenied;
    case EADDRNOTAVAIL:
        return kWsaeAddrNotAvail;
    case ENETUNREACH:
        return IP_DEST_NET_UNREACHABLE;
    case EHOSTUNREACH:
        return IP_DEST_HOST_UNREACHABLE;
    case ENOMEM:
    case ENOBUFS:
        return kErrorNotEnoughMemory;
    default:
        return kIpGeneralFailure;
    }
}

DWORD fail(DWORD error) {
    SetLastError(error);
    return 0;
}

std::string addressText(IPAddr address) {
    in_addr in{};
    in.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    return inet_ntop(AF_INET, &in, text, sizeof text) != nullptr ? std::string(text) : std::string();
}

bool isLoopback(IPAddr address) {
    return (ntohl(address) >> 24) == 127;
}

bool externalAllowed() {
    const char* allow = zell::platform::getSetting("RDX_ALLOW_EXTERNAL_ICMP");
    return allow != nullptr && std::strcmp(allow, "1") == 0;
}

std::uint16_t checksum(const std::uint8_t* data, std::size_t size) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (size % 2 != 0) sum += static_cast<std::uint32_t>(data[size - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

std::uint16_t read16(const std::uint8_t* at) {
    std::uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Binds once to the source.
bool bindSource(IcmpFile& file, IPAddr source) {
    if (file.bound) {
        if (file.boundSource == source) return true;
        SetLastError(kErrorInvalidParameter);
        return false;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = source;
    if (bind(file.fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        SetLastError(errorFromErrno(errno));
        return false;
    }
    file.bound = true;
    file.boundSource = source;
    return true;
}

struct Answer {
    IPAddr from = 0;
    DWORD status = IP_SUCCESS;
    std::uint8_t ttl = 0;
    const std::uint8_t* data = nullptr;
    std::size_t dataSize = 0;
};

bool sameEcho(const std::uint8_t* icmp, const IcmpFile& file, std::uint16_t sequence) {
    return (file.datagram || read16(icmp + 4) == file.id) && read16(icmp + 6) == sequence;
}

DWORD unreachableStatus(std::uint8_t code) {
    switch (code) {
    case 0:
        return IP_DEST_NET_UNREACHABLE;
    case 2:
        return kIpDestProtUnreachable;
    case 3:
        return kIpDestPortUnreachable;
    default:
        return IP_DEST_HOST_UNREACHABLE;
    }
}

// Whether the packet answers our request; anything else (our own request seen on the
// loop-back, another process's echo traffic) is passed over.
bool parseAnswer(const IcmpFile& file, const std::uint8_t* packet, std::size_t size, std::uint16_t sequence,
                 IPAddr destination, const std::uint8_t* request, std::size_t requestSize, Answer& answer) {
    const std::uint8_t* icmp = packet;
    if (!file.datagram) {
        if (size < 20) return false;
        const std::size_t headerSize = static_cast<std::size_t>(packet[0] & 0x0f) * 4;
        if (size < headerSize + kIcmpHeaderSize) return false;
        answer.ttl = packet[8];
        icmp = packet + headerSize;
        size -= headerSize;
    }
    if (size < kIcmpHeaderSize) return false;
    if (icmp[0] == kEchoReply) {
        const std::size_t dataSize = size - kIcmpHeaderSize;
        if (!sameEcho(icmp, file, sequence) || dataSize != requestSize) return false;
        if (requestSize != 0 && std::memcmp(icmp + kIcmpHeaderSize, request, requestSize) != 0) return false;
        answer.status = IP_SUCCESS;
        answer.data = icmp + kIcmpHeaderSize;
        answer.dataSize = dataSize;
        return true;
    }
    if (file.datagram || (icmp[0] != kDestinationUnreachable && icmp[0] != kTimeExceeded)) return false;
    // The error quotes our request's IP header and the first 8 bytes of its ICMP part.
    const std::uint8_t* quoted = icmp + kIcmpHeaderSize;
    const std::size_t quotedSize = size - kIcmpHeaderSize;
    if (quotedSize < 20) return false;
    const std::size_t quotedHeaderSize = static_cast<std::size_t>(quoted[0] & 0x0f) * 4;
    if (quotedSize < quotedHeaderSize + kIcmpHeaderSize) return false;
    IPAddr quotedDestination;
    std::memcpy(&quotedDestination, quoted + 16, sizeof quotedDestination);
    const std::uint8_t* quotedIcmp = quoted + quotedHeaderSize;
    if (quotedDestination != destination || quotedIcmp[0] != kEchoRequest ||
        !sameEcho(quotedIcmp, file, sequence))
        return false;
    answer.status = icmp[0] == kTimeExceeded ? kIpTtlExpiredTransit : unreachableStatus(icmp[1]);
    return true;
}

void applyOptions(const IcmpFile& file, const IP_OPTION_INFORMATION* options) {
    if (options == nullptr) return;
    if (options->Ttl != 0) {
        const int ttl = options->Ttl;
        (void)setsockopt(file.fd, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
    }
    const int tos = options->Tos;
    (void)setsockopt(file.fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
}

// Writes the one reply, unless the handle was closed meanwhile: once a close has returned,
// nothing of the caller's is touched.
DWORD reply(IcmpFile& file, LPVOID replyBuffer, IPAddr from, DWORD status, std::uint8_t ttl,
            std::chrono::milliseconds roundTrip, const std::uint8_t* data, std::size_t dataSize) {
    std::lock_guard<std::mutex> lock(file.mutex);
    if (file.closed.load()) return fail(kErrorOperationAborted);
    auto* first = static_cast<ICMP_ECHO_REPLY*>(replyBuffer);
    std::memset(first, 0, sizeof *first);
    first->Address = from;
    first->Status = status;
    first->RoundTripTime = static_cast<ULONG>(roundTrip.count());
    first->DataSize = static_cast<WORD>(dataSize);
    first->Options.Ttl = ttl;
    auto* copy = static_cast<std::uint8_t*>(replyBuffer) + sizeof *first;
    if (dataSize != 0) std::memcpy(copy, data, dataSize);
    first->Data = copy;
    return 1;
}

// poll takes an int of milliseconds: a longer wait goes in slices.
constexpr long long kLongestPollMs = std::numeric_limits<int>::max();

} // namespace

namespace zell::platform {

std::size_t icmpHandlesOpen() {
    Files& f = files();
    std::lock_guard<std::mutex> lock(f.mutex);
    return f.open.size();
}

std::size_t icmpEchoesInFlight() {
    return gEchoesInFlight.load();
}

} // namespace zell::platform

extern "C" {

HANDLE IcmpCreateFile(void) {
    if (zell::platform::journal().recording()) zell::platform::journal().record("icmp.IcmpCreateFile");
    auto file = std::make_shared<IcmpFile>();
    file->fd = openIcmpSocket(file->datagram);
    if (file->fd < 0) {
        SetLastError(errorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    if (!file->datagram) {
        const auto pid = static_cast<std::uint16_t>(getpid());
        file->id = htons(static_cast<std::uint16_t>(pid * 31u + gNextId.fetch_add(1)));
        // A raw socket sees every ICMP packet, our own request on the loop-back included:
        // only the kinds that can answer an echo are let through (a filter is a speed-up,
        // every packet is still matched against the request).
        icmp_filter only{};
        only.data = ~((1u << kEchoReply) | (1u << kDestinationUnreachable) | (1u << kTimeExceeded));
        (void)setsockopt(file->fd, SOL_RAW, ICMP_FILTER, &only, sizeof only);
    }
    Files& f = files();
    std::lock_guard<std::mutex> lock(f.mutex);
    const std::uintptr_t handle = f.next++;
    f.open.emplace(handle, std::move(file));
    return reinterpret_cast<HANDLE>(handle);
}

BOOL IcmpCloseHandle(HANDLE icmpHandle) {
    if (zell::platform::journal().recording()) zell::platform::journal().record("icmp.IcmpCloseHandle");
    std::shared_ptr<IcmpFile> file;
    {
        Files& f = files();
        std::lock_guard<std::mutex> lock(f.mutex);
        auto it = f.open.find(reinterpret_cast<std::uintptr_t>(icmpHandle));
        if (it != f.open.end()) {
            file = std::move(it->second);
            f.open.erase(it);
        }
    }
    if (!file) {
        SetLastError(kErrorInvalidHandle);
        return 0;
    }
    {
        std::lock_guard<std::mutex> lock(file->mutex);
        file->closed.store(true);
    }
    // Wakes an echo waiting on the socket, now or once it polls (the shut-down stays). A
    // socket that was never connected says so, and is shut down all the same.
    if (file->echoes.load() > 0) (void)shutdown(file->fd, SHUT_RDWR);
    return 1;
}

DWORD IcmpSendEcho2Ex(HANDLE icmpHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                      IPAddr sourceAddress, IPAddr destinationAddress, LPVOID requestData, WORD requestSize,
                      PIP_OPTION_INFORMATION requestOptions, LPVOID replyBuffer, DWORD replySize,
                      DWORD timeout) {
    (void)apcContext;
    // Taken before the journal entry: a close that follows the entry finds this echo in
    // flight and aborts it.
    const std::shared_ptr<IcmpFile> file = findFile(icmpHandle);
    const InFlight inFlight(file.get());
    // The entry's texts are built only when someone keeps or sees it.
    if (zell::platform::journal().recording())
        zell::platform::journal().record(
            "icmp.IcmpSendEcho2Ex",
            {addressText(sourceAddress), addressText(destinationAddress), static_cast<long long>(requestSize),
             static_cast<long long>(replySize), static_cast<long long>(timeout)});
    if (!file) return fail(kErrorInvalidHandle);
    if (event != nullptr || apcRoutine != nullptr) return fail(kErrorNotSupported);
    if (requestSize != 0 && requestData == nullptr) return fail(kErrorInvalidParameter);
    // Room for one reply, its data and an ICMP error, as Windows asks.
    if (replyBuffer == nullptr || replySize < sizeof(ICMP_ECHO_REPLY) + requestSize + kIcmpHeaderSize)
        return fail(kErrorInsufficientBuffer);
    const zell::platform::IcmpMode mode = zell::platform::icmpMode();
    const bool sends = mode == zell::platform::IcmpMode::Normal;
    // Nothing leaves the machine unless asked for, in any mode: a script that works here
    // silent or unreachable would otherwise send once switched to normal.
    if (!isLoopback(destinationAddress) && !externalAllowed()) return fail(kErrorNetworkAccessDenied);
    {
        std::lock_guard<std::mutex> lock(file->mutex);
        if (!bindSource(*file, sourceAddress)) return 0;
        if (sends) applyOptions(*file, requestOptions);
    }
    const auto start = std::chrono::steady_clock::now();
    if (mode == zell::platform::IcmpMode::Unreachable)
        return reply(*file, replyBuffer, destinationAddress, IP_DEST_HOST_UNREACHABLE, 0,
                     std::chrono::milliseconds(0), nullptr, 0);

    // Our own copy of the request: the answer is matched against it, not the caller's.
    const auto sequence = htons(gNextSequence.fetch_add(1));
    std::string packet(kIcmpHeaderSize + requestSize, '\0');
    auto* bytes = reinterpret_cast<std::uint8_t*>(packet.data());
    bytes[0] = kEchoRequest;
    std::memcpy(bytes + 4, &file->id, sizeof file->id);
    std::memcpy(bytes + 6, &sequence, sizeof sequence);
    if (requestSize != 0) std::memcpy(bytes + kIcmpHeaderSize, requestData, requestSize);
    const std::uint16_t sum = htons(checksum(bytes, packet.size()));
    std::memcpy(bytes + 2, &sum, sizeof sum);
    const std::uint8_t* request = bytes + kIcmpHeaderSize;

    if (sends) {
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_addr.s_addr = destinationAddress;
        if (sendto(file->fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&remote),
                   sizeof remote) < 0)
            return fail(file->closed.load() ? kErrorOperationAborted : errorFromErrno(errno));
    }

    // A time-out of 0 still looks once for a reply that is already there.
    const auto deadline = start + std::chrono::milliseconds(timeout);
    std::uint8_t received[65536];
    for (;;) {
        if (file->closed.load()) return fail(kErrorOperationAborted);
        const auto left = std::max<long long>(
            0, std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
                   .count());
        // Silent, only the close's shut-down ends the wait early.
        pollfd waiting{file->fd, static_cast<short>(sends ? POLLIN : POLLRDHUP), 0};
        const int ready = poll(&waiting, 1, static_cast<int>(std::min(left, kLongestPollMs)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return fail(errorFromErrno(errno));
        if (file->closed.load()) return fail(kErrorOperationAborted);
        if (ready == 0 || !sends) {
            if (std::chrono::steady_clock::now() >= deadline) return fail(IP_REQ_TIMED_OUT);
            continue;
        }

        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t size = recvfrom(file->fd, received, sizeof received, MSG_DONTWAIT,
                                      reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (size < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (size < 0) return fail(errorFromErrno(errno));

        Answer answer;
        if (!parseAnswer(*file, received, static_cast<std::size_t>(size), sequence, destinationAddress,
                         request, requestSize, answer))
            continue;
        const auto roundTrip =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        return reply(*file, replyBuffer, from.sin_addr.s_addr, answer.status, answer.ttl, roundTrip,
                     answer.data, answer.dataSize);
    }
}

} // extern "C"

#endif // _WIN32
