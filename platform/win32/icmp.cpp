// Linux stand-ins for the Windows ICMP functions: an echo over a datagram ICMP socket
// where the system allows it, a raw one otherwise. Failures leave a Windows error code
// as the last error, as the real functions do.
#if !defined(_WIN32)

#include "platform/platform.h"
#include "proglibs/interfaces/win32.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace {

constexpr DWORD kErrorAccessDenied = 5;
constexpr DWORD kErrorInvalidHandle = 6;
constexpr DWORD kErrorNotEnoughMemory = 8;
constexpr DWORD kErrorNotSupported = 50;
constexpr DWORD kErrorNetworkAccessDenied = 65;
constexpr DWORD kErrorInvalidParameter = 87;
constexpr DWORD kErrorInsufficientBuffer = 122;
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

struct IcmpFile {
    int fd = -1;
    bool datagram = false;
    bool bound = false;
    IPAddr boundSource = 0;
    std::uint16_t id = 0; // network order, as it stands in the packet
};

std::mutex gFilesMutex;
std::set<IcmpFile*> gFiles;
std::atomic<std::uint16_t> gNextId{0};
std::atomic<std::uint16_t> gNextSequence{0};

IcmpFile* findFile(HANDLE handle) {
    std::lock_guard<std::mutex> lock(gFilesMutex);
    auto it = gFiles.find(static_cast<IcmpFile*>(handle));
    return it == gFiles.end() ? nullptr : *it;
}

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

// Binds once to the source; a datagram socket's identifier is the kernel's, read back.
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
    if (file.datagram) {
        socklen_t length = sizeof local;
        if (getsockname(file.fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            SetLastError(errorFromErrno(errno));
            return false;
        }
        file.id = local.sin_port;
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
    return read16(icmp + 4) == file.id && read16(icmp + 6) == sequence;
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

} // namespace

extern "C" {

HANDLE IcmpCreateFile(void) {
    zell::platform::journal().record("icmp.IcmpCreateFile");
    auto file = new IcmpFile;
    file->fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    file->datagram = file->fd >= 0;
    if (file->fd < 0) file->fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (file->fd < 0) {
        const int error = errno;
        delete file;
        SetLastError(errorFromErrno(error));
        return INVALID_HANDLE_VALUE;
    }
    if (!file->datagram) {
        const auto pid = static_cast<std::uint16_t>(getpid());
        file->id = htons(static_cast<std::uint16_t>(pid * 31u + gNextId.fetch_add(1)));
    }
    std::lock_guard<std::mutex> lock(gFilesMutex);
    gFiles.insert(file);
    return file;
}

BOOL IcmpCloseHandle(HANDLE icmpHandle) {
    zell::platform::journal().record("icmp.IcmpCloseHandle");
    IcmpFile* file = nullptr;
    {
        std::lock_guard<std::mutex> lock(gFilesMutex);
        auto it = gFiles.find(static_cast<IcmpFile*>(icmpHandle));
        if (it != gFiles.end()) {
            file = *it;
            gFiles.erase(it);
        }
    }
    if (file == nullptr) {
        SetLastError(kErrorInvalidHandle);
        return 0;
    }
    close(file->fd);
    delete file;
    return 1;
}

DWORD IcmpSendEcho2Ex(HANDLE icmpHandle, HANDLE event, PIO_APC_ROUTINE apcRoutine, PVOID apcContext,
                      IPAddr sourceAddress, IPAddr destinationAddress, LPVOID requestData, WORD requestSize,
                      PIP_OPTION_INFORMATION requestOptions, LPVOID replyBuffer, DWORD replySize,
                      DWORD timeout) {
    (void)apcContext;
    zell::platform::journal().record("icmp.IcmpSendEcho2Ex",
                                     {addressText(sourceAddress), addressText(destinationAddress),
                                      static_cast<long long>(requestSize), static_cast<long long>(replySize),
                                      static_cast<long long>(timeout)});
    IcmpFile* file = findFile(icmpHandle);
    if (file == nullptr) return fail(kErrorInvalidHandle);
    if (event != nullptr || apcRoutine != nullptr) return fail(kErrorNotSupported);
    if (requestSize != 0 && requestData == nullptr) return fail(kErrorInvalidParameter);
    // Room for one reply, its data and an ICMP error, as Windows asks.
    if (replyBuffer == nullptr || replySize < sizeof(ICMP_ECHO_REPLY) + requestSize + kIcmpHeaderSize)
        return fail(kErrorInsufficientBuffer);
    // Nothing leaves the machine unless asked for.
    if (!isLoopback(destinationAddress) && !externalAllowed()) return fail(kErrorNetworkAccessDenied);
    if (!bindSource(*file, sourceAddress)) return 0;
    applyOptions(*file, requestOptions);

    const auto* request = static_cast<const std::uint8_t*>(requestData);
    const auto sequence = htons(gNextSequence.fetch_add(1));
    std::string packet(kIcmpHeaderSize + requestSize, '\0');
    auto* bytes = reinterpret_cast<std::uint8_t*>(packet.data());
    bytes[0] = kEchoRequest;
    std::memcpy(bytes + 4, &file->id, sizeof file->id);
    std::memcpy(bytes + 6, &sequence, sizeof sequence);
    if (requestSize != 0) std::memcpy(bytes + kIcmpHeaderSize, request, requestSize);
    const std::uint16_t sum = htons(checksum(bytes, packet.size()));
    std::memcpy(bytes + 2, &sum, sizeof sum);

    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_addr.s_addr = destinationAddress;
    const auto start = std::chrono::steady_clock::now();
    if (sendto(file->fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&remote),
               sizeof remote) < 0)
        return fail(errorFromErrno(errno));

    const auto deadline = start + std::chrono::milliseconds(timeout);
    std::uint8_t received[65536];
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return fail(IP_REQ_TIMED_OUT);
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        pollfd waiting{file->fd, POLLIN, 0};
        const int ready = poll(&waiting, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return fail(errorFromErrno(errno));
        if (ready == 0) return fail(IP_REQ_TIMED_OUT);

        sockaddr_in from{};
        socklen_t fromSize = sizeof from;
        const ssize_t size =
            recvfrom(file->fd, received, sizeof received, 0, reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (size < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (size < 0) return fail(errorFromErrno(errno));

        Answer answer;
        if (!parseAnswer(*file, received, static_cast<std::size_t>(size), sequence, destinationAddress,
                         request, requestSize, answer))
            continue;
        const auto roundTrip =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        auto* reply = static_cast<ICMP_ECHO_REPLY*>(replyBuffer);
        std::memset(reply, 0, sizeof *reply);
        reply->Address = from.sin_addr.s_addr;
        reply->Status = answer.status;
        reply->RoundTripTime = static_cast<ULONG>(roundTrip.count());
        reply->DataSize = static_cast<WORD>(answer.dataSize);
        reply->Options.Ttl = answer.ttl;
        auto* data = static_cast<std::uint8_t*>(replyBuffer) + sizeof *reply;
        if (answer.dataSize != 0) std::memcpy(data, answer.data, answer.dataSize);
        reply->Data = data;
        return 1;
    }
}

} // extern "C"

#endif // !_WIN32
