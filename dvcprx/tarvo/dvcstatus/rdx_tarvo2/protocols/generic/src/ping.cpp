#include "generic/ping.h"

#include "generic/settings.h"

#include "generic/icmpapi.h"

#include "interfaces/connector.h"
#include "interfaces/lang.h"
#include "interfaces/logging.h"
#include "interfaces/settings.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace zell::dvcprx::rdx_tarvo {
namespace {

constexpr const char* kPingFn = "zell::dvcprx::rdx_tarvo::Ping::ping";
constexpr const char* kInnerDataFn = "zell::dvcprx::rdx_tarvo::Ping::InnerData::InnerData";
constexpr const char* kLoopback = "127.0.0.1";
// 11 characters and the terminating zero: 12 request bytes.
constexpr char kRequestData[] = "Data Buffer";
constexpr DWORD kReplyBufferSize = 68;
constexpr std::size_t kReplyAddressSize = 22;
// How long ending the Ping waits for a check whose echo the close did not end (a system
// whose IcmpCloseHandle leaves the echo to its time-out).
constexpr auto kCheckEndWait = std::chrono::seconds(2);

// Without a connector the engine counts as remote, and the addresses come from the settings.
bool localEngine() {
    const auto connector = IConnector::getConnector();
    return connector && connector->isLocalEngine();
}

// The text as it is set (empty when unset); a bad one is reported once, by name.
std::string addressSetting(const char* name) {
    std::string text = settingText(name);
    // The text is kept whatever is found here; convert decides at each check whether it can be
    // used.
    checkedAddress(name, text, kInnerDataFn);
    return text;
}

// inet_pton gives 1 on success, 0 for text that is no address and -1 for an unsupported family, so
// the test is for exactly 1.
bool convert(const IcmpApi& api, const std::string& text, in_addr& address) {
    return api.inetPton(AF_INET, text.c_str(), &address) == 1;
}

// One echo, and whether its first reply says the engine answered.
bool echo(const IcmpApi& api, HANDLE icmp, const in_addr& source, const in_addr& destination,
          const std::string& destinationText, std::uint32_t timeoutMs) {
    // The request parameter is a pointer to non-const data, so the constant text is copied first.
    char request[sizeof kRequestData];
    std::memcpy(request, kRequestData, sizeof request);
    void* reply = api.allocate(kReplyBufferSize);
    if (reply == nullptr) {
        RDX_TRACE(1, kPingFn, "Could not allocate ReplyBuffer: [%d]",
                  static_cast<int>(zell::lang::System::getLastErrorCode()));
        return false;
    }
    // With neither an event nor an APC routine the call is synchronous: it returns the number of
    // replies in the buffer, or 0 on failure.
    const DWORD replies =
        api.sendEcho2Ex(icmp, nullptr, nullptr, nullptr, source.s_addr, destination.s_addr, request,
                        static_cast<WORD>(sizeof request), nullptr, reply, kReplyBufferSize, timeoutMs);
    if (replies == 0) {
        // The error code is read before the buffer is released, since a later system call could
        // overwrite it.
        RDX_TRACE(1, kPingFn, "IcmpSendEcho2Ex failed: [%d]",
                  static_cast<int>(zell::lang::System::getLastErrorCode()));
        api.release(reply);
        return false;
    }
    const auto* first = static_cast<const ICMP_ECHO_REPLY*>(reply);
    in_addr from{};
    from.s_addr = first->Address;
    char fromText[kReplyAddressSize] = {};
    if (api.inetNtop(AF_INET, &from, fromText, sizeof fromText) == nullptr) {
        // Empty text keeps the trace below printable. The result rests on the status alone, so the
        // check goes on.
        fromText[0] = '\0';
        RDX_FATAL(kPingFn, "Conversion of reply address failed!");
    }
    RDX_TRACE(2, kPingFn,
              "Sent Icmp message to [%s]. Got [%ld] responses from [%s]. Status [%d]. Roundtrip time [%ld].",
              destinationText.c_str(), static_cast<long>(replies), fromText, static_cast<int>(first->Status),
              static_cast<long>(first->RoundTripTime));
    bool succeeded = false;
    // These three statuses fail the check; every other one reaches the default and counts as
    // success.
    switch (first->Status) {
    case IP_DEST_NET_UNREACHABLE:
        RDX_TRACE(2, kPingFn, "Destination network unreachable");
        break;
    case IP_DEST_HOST_UNREACHABLE:
        RDX_TRACE(2, kPingFn, "Destination host unreachable");
        break;
    case IP_REQ_TIMED_OUT:
        RDX_TRACE(2, kPingFn, "Request timed out");
        break;
    default:
        succeeded = true;
        break;
    }
    api.release(reply);
    return succeeded;
}

} // namespace

struct Ping::Shared {
    explicit Shared(IPingClient* client) : client(client) {}
    std::mutex mutex;
    std::condition_variable checkEnded;
    ClientRef<IPingClient> client;
    int checks = 0;                // checks under way
    std::thread::id checkThread;   // where the last of them runs
    bool released = false;         // the Ping is gone: outcomes reach nobody
    HANDLE inFlight = nullptr;     // the handle of the echo under way
    bool closedByReleaser = false; // the Ping closed it to end the echo

    // False when the Ping is gone; then the handle is closed here and not used.
    bool begin(const IcmpApi& api, HANDLE icmp) {
        std::lock_guard<std::mutex> lock(mutex);
        if (released) {
            api.closeHandle(icmp);
            return false;
        }
        inFlight = icmp;
        return true;
    }
    // True when the caller still has to close the handle.
    bool end() {
        std::lock_guard<std::mutex> lock(mutex);
        inFlight = nullptr;
        return !std::exchange(closedByReleaser, false);
    }
    void release(const IcmpApi& api) {
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        if (inFlight != nullptr) {
            // Ends the echo now instead of after its time-out.
            api.closeHandle(inFlight);
            inFlight = nullptr;
            closedByReleaser = true;
        }
    }
    void enterCheck() {
        std::lock_guard<std::mutex> lock(mutex);
        ++checks;
        checkThread = std::this_thread::get_id();
    }
    void leaveCheck() {
        std::lock_guard<std::mutex> lock(mutex);
        --checks;
        checkEnded.notify_all();
    }
    // False when a check is still under way after `timeout`.
    bool waitChecksEnded(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mutex);
        // A check under way on this very thread (ending the Ping from within its echo, as a
        // single-threaded scheduler does) cannot end while we wait.
        if (checks > 0 && checkThread == std::this_thread::get_id()) return true;
        return checkEnded.wait_for(lock, timeout, [&] { return checks == 0; });
    }
    template <class Call> void report(Call call) {
        std::lock_guard<std::mutex> lock(mutex);
        if (released || !client.call(call))
            RDX_TRACE(2, kPingFn, "Outcome dropped: the check's Ping or its client is gone");
    }
};

Ping::InnerData::InnerData()
    : mSourceAddress(localEngine() ? std::string(kLoopback)
                                   : addressSetting(zell::iface::settings::kControllerAddress)),
      mDestinationAddress(localEngine() ? std::string(kLoopback)
                                        : addressSetting(zell::iface::settings::kEngineAddress)) {}

Ping::Ping(IPingClient* client)
    : ActiveComponent("RDX Ping"), mInner(mActiveObject), mShared(std::make_shared<Shared>(client)) {}

Ping::~Ping() {
    // A check under way keeps its own thread and what it shares with us alive; it is not
    // waited for.
    mShared->release(icmpApi());
    RDX_TRACE_EMPTY(2, "zell::dvcprx::rdx_tarvo::Ping::~Ping");
}

void Ping::endTasks() {
    mShared->release(icmpApi());
    if (!mShared->waitChecksEnded(kCheckEndWait)) {
        // Left to its time-out, with its own thread and what it shares, as when nobody waits.
        RDX_TRACE(1, kPingFn, "A check's echo did not end when its handle was closed");
        return;
    }
    mActiveObject->stop();
}

void Ping::bindClientOwner(std::weak_ptr<const void> owner) {
    mShared->client.bindOwner(std::move(owner));
}

void Ping::ping(std::uint32_t timeoutMs) {
    post([this, timeoutMs] {
        // The Ping may go while the echo waits: the check keeps what it needs, and the
        // Ping's thread, but not the Ping, so that no destructor waits for the echo.
        return [data = mInner.get(), shared = mShared, thread = mActiveObject, timeoutMs] {
            shared->enterCheck();
            check(data, shared, timeoutMs);
            shared->leaveCheck();
        };
    });
}

void Ping::check(const InnerData& data, const std::shared_ptr<Shared>& shared, std::uint32_t timeoutMs) {
    const IcmpApi& api = icmpApi();
    const auto failed = [](IPingClient& c) { c.onPingFailed(); };

    in_addr destination{};
    in_addr source{};
    bool converted = true;
    if (!convert(api, data.mDestinationAddress, destination)) {
        RDX_FATAL(kPingFn, "Conversion of ip adress (%s) failed!",
                  settingForMessage(data.mDestinationAddress).c_str());
        converted = false;
    }
    if (!convert(api, data.mSourceAddress, source)) {
        RDX_FATAL(kPingFn, "Conversion of source ip adress (%s) failed!",
                  settingForMessage(data.mSourceAddress).c_str());
        converted = false;
    }
    if (!converted) {
        shared->report(failed);
        return;
    }

    HANDLE icmp = api.createFile();
    if (icmp == INVALID_HANDLE_VALUE || icmp == nullptr) {
        const auto code = zell::lang::System::getLastErrorCode();
        const std::string text = zell::lang::System::getLastErrorString();
        RDX_TRACE(1, kPingFn, "Could not create Icmp file: [%d,%s]", static_cast<int>(code), text.c_str());
        shared->report(failed);
        return;
    }
    if (!shared->begin(api, icmp)) {
        RDX_TRACE(2, kPingFn, "Check dropped: the Ping is gone");
        return;
    }
    const bool succeeded = echo(api, icmp, source, destination, data.mDestinationAddress, timeoutMs);

    if (shared->end() && !api.closeHandle(icmp)) {
        RDX_TRACE(1, kPingFn, "IcmpCloseHandle failed: [%d]",
                  static_cast<int>(zell::lang::System::getLastErrorCode()));
    }
    if (succeeded) {
        shared->report([](IPingClient& c) { c.onPingSucceeded(); });
    } else {
        shared->report(failed);
    }
}

} // namespace zell::dvcprx::rdx_tarvo
