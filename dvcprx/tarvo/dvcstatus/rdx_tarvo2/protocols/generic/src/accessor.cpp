#include "generic/accessor.h"

#include "generic/settings.h"

#include "credential/credential.h"
#include "interfaces/connector.h"
#include "interfaces/logging.h"
#include "interfaces/settings.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#define RDX_ACCESSOR_FN(name) "zell::dvcprx::rdx_tarvo::Accessor::" name

namespace zell::dvcprx::rdx_tarvo {

using zell::iface::accessori::AccessorMessage;
using zell::iface::accessori::PortType;

namespace {

constexpr const char* kTaskName = "RDX Accessor";
constexpr const char* kSessionName = "RDX";

const char* toString(Accessor::Stage stage) {
    switch (stage) {
    case Accessor::Stage::Idle:
        return "Idle";
    case Accessor::Stage::Connecting:
        return "Connecting";
    case Accessor::Stage::Completing:
        return "Completing";
    case Accessor::Stage::Connected:
        return "Connected";
    case Accessor::Stage::Disconnecting:
        return "Disconnecting";
    case Accessor::Stage::RetryWait:
        return "RetryWait";
    }
    return "?";
}

constexpr int kResultOk = 1;

constexpr int kAdminMessage = 1;
constexpr int kPrintMessage = 0x1001;
constexpr int kTransMessage = 0x8001;
constexpr int kScanMessage = 0x2001;
constexpr int kEventNotificationMessage = 6;

constexpr std::uint32_t kEventField1 = 0x20008808;
constexpr std::uint32_t kEventField2 = 0x20000008;
constexpr std::uint32_t kEventField3 = 0x01180058;
constexpr std::uint32_t kEventField4 = 0x00E00018;

int decodeBcd(std::uint32_t byte) {
    return static_cast<int>((byte >> 4) * 10 + (byte & 0x0F));
}

// The token's bytes as little-endian words, the last one padded with zero bytes.
std::vector<std::uint32_t> toWords(const std::uint8_t* bytes, std::size_t length) {
    std::vector<std::uint32_t> words((length + 3) / 4, 0);
    for (std::size_t i = 0; i < length; ++i)
        words[i / 4] |= static_cast<std::uint32_t>(bytes[i]) << (8 * (i % 4));
    return words;
}

// Credentials do not outlive the step that needs them.
void wipe(std::string& text) {
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

} // namespace

// ---- OnMessageReply ---------------------------------------------------------------

OnMessageReply::OnMessageReply(ReplyCallback reply, FailureCallback failure)
    : mReply(std::move(reply)), mFailure(std::move(failure)) {}

void OnMessageReply::replied(std::shared_ptr<AccessorMessage> reply) {
    mReply(std::move(reply));
}

void OnMessageReply::failed() {
    mFailure();
}

// ---- life cycle -------------------------------------------------------------------

// What the service is given instead of the Accessor: it holds the Accessor weakly, so the
// session and the Accessor do not keep each other alive.
class AccessorLink : public zell::iface::accessori::ISessionClient, public zell::iface::accessori::IRdx {
public:
    explicit AccessorLink(std::weak_ptr<Accessor> accessor) : mAccessor(std::move(accessor)) {}
    void connected() override {
        with([](Accessor& a) { a.connected(); });
    }
    void itemDelivered(std::shared_ptr<zell::iface::accessori::DeliveredItem> item) override {
        // Delivered items are completed even when nobody is left to look at them.
        if (!with([&](Accessor& a) { a.itemDelivered(item); }) && item) item->complete();
    }
    void otherItemDelivered(std::shared_ptr<zell::iface::accessori::DeliveredItem> item) override {
        if (!with([&](Accessor& a) { a.otherItemDelivered(item); }) && item) item->complete();
    }
    void connectSequenceComplete() override {
        with([](Accessor& a) { a.connectSequenceComplete(); });
    }
    void disconnectSequenceComplete() override {
        with([](Accessor& a) { a.disconnectSequenceComplete(); });
    }
    void connectionError() override {
        with([](Accessor& a) { a.connectionError(); });
    }

private:
    template <class Call> bool with(Call call) {
        const auto accessor = mAccessor.lock();
        if (!accessor) return false;
        call(*accessor);
        return true;
    }
    std::weak_ptr<Accessor> mAccessor;
};

Accessor::Accessor(IAccessorClient* client)
    : mActiveObject(zell::iface::ao::IObjectFactory::GetObjectFactory()->createActiveObject(kTaskName)),
      mInner(mActiveObject), mClient(client) {}

Accessor::~Accessor() {
    // No task of ours runs now. Released without disconnectIPC, or before its task ran:
    // close what we opened, so that the services hold nothing of ours.
    InnerData& inner = mInner.atTeardown();
    inner.mRetryTimer.stop();
    closeServices();
    RDX_TRACE_EMPTY(2, RDX_ACCESSOR_FN("~Accessor"));
}

std::shared_ptr<zell::iface::accessori::AccessorSession> Accessor::session() const {
    std::lock_guard<std::mutex> lock(mHandlesMutex);
    return mSession;
}

std::shared_ptr<zell::iface::systemconfig::SystemConfigSession> Accessor::systemConfigSession() const {
    std::lock_guard<std::mutex> lock(mHandlesMutex);
    return mSystemConfigSession;
}

std::shared_ptr<zell::proglibs::timeservice::ITimeService> Accessor::timeService() const {
    std::lock_guard<std::mutex> lock(mHandlesMutex);
    return mTimeService;
}

// ---- variant-facing answers -------------------------------------------------------

std::string Accessor::getUserName() {
    return settingText(zell::iface::settings::kAdminUser);
}

std::string Accessor::getCode() {
    return settingText(zell::iface::settings::kAdminCode);
}

// The platform reads each setting once, so the text is the same for the whole process.
std::string Accessor::getDeviceAddress() {
    return settingText(zell::iface::settings::kEngineAddress);
}

// ---- ISessionClient ---------------------------------------------------------------

void Accessor::connected() {
    RDX_TRACE_EMPTY(2, RDX_ACCESSOR_FN("connected"));
}

void Accessor::itemDelivered(std::shared_ptr<zell::iface::accessori::DeliveredItem> item) {
    if (item) item->complete();
}

void Accessor::otherItemDelivered(std::shared_ptr<zell::iface::accessori::DeliveredItem> item) {
    if (item) item->complete();
}

// ---- connection to the services ---------------------------------------------------

void Accessor::connectIPC() {
    RDX_TRACE(1, RDX_ACCESSOR_FN("connectIPC"), "%s", "Accessor::connectIPC");
    auto accessor = zell::iface::accessori::IAccessor::Connect();
    std::shared_ptr<zell::iface::accessori::AccessorSession> accessorSession;
    const auto link = std::make_shared<AccessorLink>(weak_from_this());
    mServiceLink = std::static_pointer_cast<zell::iface::accessori::IRdx>(link);
    if (accessor) {
        accessorSession = accessor->createSession(
            std::static_pointer_cast<zell::iface::accessori::ISessionClient>(link), kSessionName);
    } else {
        RDX_TRACE(1, RDX_ACCESSOR_FN("connectIPC"), "%s", "Accessor::connectIPC: no accessor service");
    }
    if (accessorSession) {
        accessorSession->setRdx(std::static_pointer_cast<zell::iface::accessori::IRdx>(link));
    }
    auto systemConfig = zell::iface::systemconfig::ISystemConfig::Connect();
    std::shared_ptr<zell::iface::systemconfig::SystemConfigSession> configSession;
    if (systemConfig) {
        configSession = systemConfig->openSession(kTaskName);
    } else {
        RDX_TRACE(1, RDX_ACCESSOR_FN("connectIPC"), "%s",
                  "Accessor::connectIPC: no system configuration service");
    }
    std::shared_ptr<zell::proglibs::timeservice::ITimeService> time;
    if (auto connector = IConnector::getConnector()) time = connector->getTimeService();

    std::lock_guard<std::mutex> lock(mHandlesMutex);
    mAccessor = std::move(accessor);
    mSession = std::move(accessorSession);
    mSystemConfig = std::move(systemConfig);
    mSystemConfigSession = std::move(configSession);
    mTimeService = std::move(time);
}

void Accessor::disconnectIPC() {
    RDX_TRACE(1, RDX_ACCESSOR_FN("disconnectIPC"), "%s", "Accessor::disconnectIPC");
    // The sessions are closed on our thread, after the task that may be using them: no
    // call reaches one after its close. No retry may reattach once they are gone, and every
    // answer still on its way is stale. Should the task be dropped, the Accessor is going
    // and its destructor closes them and stops the timer.
    post([this] {
        InnerData& inner = mInner.get();
        inner.mConnectRequested = false;
        inner.mReconnect = false;
        ++inner.mAttempt;
        inner.mStage = Stage::Idle;
        inner.mOpenPorts.clear();
        cancelRetryTimer(inner, RDX_ACCESSOR_FN("disconnectIPC"));
        closeServices();
    });
}

void Accessor::closeServices() {
    std::shared_ptr<zell::proglibs::timeservice::ITimeService> time;
    std::shared_ptr<zell::iface::systemconfig::SystemConfigSession> configSession;
    std::shared_ptr<zell::iface::systemconfig::ISystemConfig> systemConfig;
    std::shared_ptr<zell::iface::accessori::AccessorSession> accessorSession;
    std::shared_ptr<zell::iface::accessori::IAccessor> accessor;
    {
        std::lock_guard<std::mutex> lock(mHandlesMutex);
        time = std::move(mTimeService);
        configSession = std::move(mSystemConfigSession);
        systemConfig = std::move(mSystemConfig);
        accessorSession = std::move(mSession);
        accessor = std::move(mAccessor);
    }
    if (configSession) configSession->close();
    if (accessorSession) {
        accessorSession->shutdown();
        accessorSession->close();
    }
}

// ---- device connection ------------------------------------------------------------

void Accessor::connectDevice() {
    post([this] {
        RDX_TRACE(1, RDX_ACCESSOR_FN("connectDevice"), "%s", "Accessor::connectDevice");
        InnerData& inner = mInner.get();
        switch (inner.mStage) {
        case Stage::Idle:
            inner.mConnectRequested = true;
            inner.mConnected = false;
            inner.mConnectionRetryCount = kConnectionRetries;
            beginAttempt(inner, RDX_ACCESSOR_FN("connectDevice"));
            return;
        case Stage::Disconnecting:
            // The device is still attached until the service ends its disconnect sequence.
            inner.mConnectRequested = true;
            inner.mReconnect = true;
            RDX_TRACE(1, RDX_ACCESSOR_FN("connectDevice"), "%s",
                      "Accessor::connectDevice: connecting again once the disconnect sequence ends");
            return;
        case Stage::RetryWait:
            // Ports closed and the device detached: a new attempt now, the waiting one's
            // timer cancelled (were its expiry already on its way, it is of an old attempt).
            cancelRetryTimer(inner, RDX_ACCESSOR_FN("connectDevice"));
            inner.mConnectRequested = true;
            inner.mConnectionRetryCount = kConnectionRetries;
            inner.mStage = Stage::Idle;
            beginAttempt(inner, RDX_ACCESSOR_FN("connectDevice"));
            return;
        case Stage::Connecting:
        case Stage::Completing:
            inner.mConnectRequested = true;
            inner.mConnectionRetryCount = kConnectionRetries;
            break;
        case Stage::Connected:
            break;
        }
        RDX_TRACE(1, RDX_ACCESSOR_FN("connectDevice"),
                  "Accessor::connectDevice: already %s; nothing attached", toString(inner.mStage));
    });
}

void Accessor::beginAttempt(InnerData& inner, const char* function) {
    ++inner.mAttempt;
    auto accessorSession = session();
    if (!accessorSession) {
        RDX_TRACE(1, function, "%s", "attachDevice skipped: no accessor session");
        return;
    }
    const std::string address = getDeviceAddress();
    if (!checkedAddress(zell::iface::settings::kEngineAddress, address, function)) return;
    inner.mStage = Stage::Connecting;
    accessorSession->attachDevice(getDeviceId(), address);
    openPorts(inner.mAttempt);
}

bool Accessor::current(InnerData& inner, Attempt attempt, const char* function) const {
    if (attempt == inner.mAttempt && inner.mStage == Stage::Connecting) return true;
    RDX_TRACE(2, function, "Stale answer dropped [attempt=%llu][current=%llu][stage=%s]",
              static_cast<unsigned long long>(attempt), static_cast<unsigned long long>(inner.mAttempt),
              toString(inner.mStage));
    return false;
}

bool Accessor::currentAnswer(InnerData& inner, Attempt attempt, Request request, const char* function) const {
    if (!current(inner, attempt, function)) return false;
    if (request != inner.mAwaitedRequest) {
        RDX_TRACE(2, function, "Answer to a request already answered dropped [request=%llu]",
                  static_cast<unsigned long long>(request));
        return false;
    }
    inner.mAwaitedRequest = 0;
    return true;
}

void Accessor::disconnectDevice() {
    post([this] {
        InnerData& inner = mInner.get();
        inner.mConnectRequested = false;
        inner.mReconnect = false;
        cancelRetryTimer(inner, RDX_ACCESSOR_FN("disconnectDevice"));
        switch (inner.mStage) {
        case Stage::Connected:
            RDX_TRACE(1, RDX_ACCESSOR_FN("disconnectDevice"), "%s",
                      "Accessor::disconnectDevice [Inform Accessor clients]");
            inner.mConnected = false;
            if (auto accessorSession = session()) {
                inner.mStage = Stage::Disconnecting;
                accessorSession->startDisconnectSequence();
            } else {
                RDX_TRACE(1, RDX_ACCESSOR_FN("disconnectDevice"), "%s",
                          "startDisconnectSequence skipped: no accessor session");
                finishDisconnect(inner);
            }
            return;
        case Stage::Disconnecting: // asked again: not left waiting on a sequence that may never end
        case Stage::Idle:
        case Stage::Connecting:
        case Stage::Completing:
        case Stage::RetryWait:
            break;
        }
        RDX_TRACE(1, RDX_ACCESSOR_FN("disconnectDevice"), "%s",
                  "Accessor::disconnectDevice [Don't inform Accessor clients]");
        // Whatever the service still answers to the attempt under way is stale now.
        ++inner.mAttempt;
        RDX_TRACE_EMPTY(2, RDX_ACCESSOR_FN("disconnectSequenceComplete"));
        finishDisconnect(inner);
    });
}

void Accessor::finishDisconnect(InnerData& inner) {
    inner.mConnected = false;
    inner.mStage = Stage::Idle;
    closeAllPorts(inner);
    mClient.call([](IAccessorClient& c) { c.onAccessorDisconnected(); });
    if (std::exchange(inner.mReconnect, false) && inner.mConnectRequested) {
        inner.mConnectionRetryCount = kConnectionRetries;
        beginAttempt(inner, RDX_ACCESSOR_FN("connectDevice"));
    }
}

// ---- port sequence ----------------------------------------------------------------

void Accessor::openPorts(Attempt attempt) {
    post([this, attempt] {
        if (!current(mInner.get(), attempt, RDX_ACCESSOR_FN("openPorts"))) return;
        RDX_TRACE(2, RDX_ACCESSOR_FN("openPorts"), "%s", "Accessor::openPorts");
        openPort(zell::iface::accessori::PortAdmin, attempt);
        initAdminPort(attempt);
    });
}

void Accessor::openPort(PortType port, Attempt attempt) {
    post([this, port, attempt] {
        InnerData& inner = mInner.get();
        if (!current(inner, attempt, RDX_ACCESSOR_FN("openPort"))) return;
        RDX_TRACE(2, RDX_ACCESSOR_FN("openPort"), "Accessor::openPort %d", static_cast<int>(port));
        auto accessorSession = session();
        if (!accessorSession) {
            RDX_TRACE(1, RDX_ACCESSOR_FN("openPort"), "openPort %d skipped: no accessor session",
                      static_cast<int>(port));
            return;
        }
        accessorSession->openPort(port);
        inner.mOpenPorts.push_back(port);
    });
}

void Accessor::sendRequest(const char* function, PortType port, int type,
                           const std::function<void(AccessorMessage&)>& writeFields,
                           void (Accessor::*replyOperation)(Reply, Attempt, Request), Attempt attempt) {
    auto accessorSession = session();
    if (!accessorSession) {
        RDX_TRACE(1, function, "getPort %d skipped: no accessor session", static_cast<int>(port));
        return;
    }
    auto accessorPort = accessorSession->getPort(port);
    if (!accessorPort) {
        RDX_TRACE(1, function, "getPort %d gave no port", static_cast<int>(port));
        return;
    }
    auto message = accessorPort->createMessage(type);
    if (!message) {
        RDX_TRACE(1, function, "createMessage %d gave no message", type);
        return;
    }
    writeFields(*message);
    InnerData& inner = mInner.get();
    const Request request = ++inner.mLastRequest;
    inner.mAwaitedRequest = request;
    // The service holds the answer object, which holds us only weakly.
    auto result = std::make_shared<OnMessageReply>(
        [weak = weak_from_this(), replyOperation, attempt, request](Reply reply) {
            if (const auto self = weak.lock()) ((*self).*replyOperation)(std::move(reply), attempt, request);
        },
        [weak = weak_from_this(), attempt, request] {
            if (const auto self = weak.lock()) self->requestFailed(attempt, request);
        });
    accessorPort->send(message, result);
}

bool Accessor::replySucceeded(const char* function, const char* format, const Reply& reply) {
    const int result = reply ? reply->getInt(0) : 0;
    RDX_TRACE(2, function, format, result);
    return result == kResultOk;
}

void Accessor::initAdminPort(Attempt attempt) {
    post([this, attempt] {
        if (!current(mInner.get(), attempt, RDX_ACCESSOR_FN("initAdminPort"))) return;
        RDX_TRACE(2, RDX_ACCESSOR_FN("initAdminPort"), "%s", "Accessor::initAdminPort");
        std::string user = getUserName();
        std::string code = getCode();
        std::string secret = getDeviceSecret();
        const std::string problem =
            credentialProblem(user, code, secret, kTokenCapacity, RDX_ACCESSOR_FN("initAdminPort"));
        std::array<std::uint8_t, kTokenCapacity> token{};
        std::size_t length = token.size();
        const bool built = problem.empty() && buildCredentialToken(user, code, secret, token.data(), length);
        wipe(user);
        wipe(code);
        wipe(secret);
        if (!built) {
            RDX_FATAL(RDX_ACCESSOR_FN("initAdminPort"), "%s",
                      problem.empty() ? "Failed to get password" : problem.c_str());
            return;
        }
        std::vector<std::uint32_t> words = toWords(token.data(), length);
        token.fill(0);
        sendRequest(
            RDX_ACCESSOR_FN("initAdminPort"), zell::iface::accessori::PortAdmin, kAdminMessage,
            [&](AccessorMessage& m) {
                m.setData(0, static_cast<int>(length), words);
                m.setInt(3, 4, 0);
            },
            &Accessor::initAdminReply, attempt);
        std::fill(words.begin(), words.end(), 0u);
    });
}

void Accessor::initAdminReply(Reply reply, Attempt attempt, Request request) {
    post([this, reply, attempt, request] {
        InnerData& inner = mInner.get();
        if (!currentAnswer(inner, attempt, request, RDX_ACCESSOR_FN("initAdminReply"))) return;
        const int result = reply ? reply->getInt(0) : 0;
        inner.mHasScanner = hasScannerSupport() && !(reply && reply->getBool(16));
        RDX_TRACE(2, RDX_ACCESSOR_FN("initAdminReply"), "Accessor::initAdminPort [result=%d][hasScanner=%s]",
                  result, inner.mHasScanner ? "yes" : "no");
        if (result != kResultOk) {
            RDX_TRACE(1, RDX_ACCESSOR_FN("initAdminReply"), "%s", "Accessor::initAdminPort FAIL");
            retry(attempt);
            return;
        }
        const auto w15 = static_cast<std::uint32_t>(reply->getInt(15));
        const auto w12 = static_cast<std::uint32_t>(reply->getInt(12));
        auto configSession = systemConfigSession();
        auto deviceInfo = configSession ? configSession->getDeviceInfo() : nullptr;
        if (deviceInfo) {
            deviceInfo->setDeviceInfo(decodeBcd((w15 >> 8) & 0xFF), decodeBcd(w15 & 0xFF),
                                      decodeBcd((w12 >> 8) & 0xFF), decodeBcd(w12 & 0xFF));
        } else {
            RDX_TRACE(1, RDX_ACCESSOR_FN("initAdminReply"), "%s",
                      "setDeviceInfo skipped: no device information");
        }
        openPort(zell::iface::accessori::PortStatus, attempt);
        openPort(zell::iface::accessori::PortPrint, attempt);
        initPrintPort(attempt);
    });
}

void Accessor::initPrintPort(Attempt attempt) {
    post([this, attempt] {
        if (!current(mInner.get(), attempt, RDX_ACCESSOR_FN("initPrintPort"))) return;
        RDX_TRACE(2, RDX_ACCESSOR_FN("initPrintPort"), "%s", "Accessor::initPrintPort");
        sendRequest(
            RDX_ACCESSOR_FN("initPrintPort"), zell::iface::accessori::PortPrint, kPrintMessage,
            [](AccessorMessage& m) {
                m.setInt(0, 2, 1);
                m.setInt(1, 4, 0x1F5);
                m.setInt(2, 4, 0);
            },
            &Accessor::initPrintReply, attempt);
    });
}

void Accessor::initPrintReply(Reply reply, Attempt attempt, Request request) {
    post([this, reply, attempt, request] {
        if (!currentAnswer(mInner.get(), attempt, request, RDX_ACCESSOR_FN("initPrintReply"))) return;
        if (!replySucceeded(RDX_ACCESSOR_FN("initPrintReply"), "Accessor::initPrintReply [result=%d].",
                            reply)) {
            RDX_TRACE(1, RDX_ACCESSOR_FN("initPrintReply"), "%s", "Accessor::initPrintReply FAIL");
            retry(attempt);
            return;
        }
        openPort(zell::iface::accessori::PortTransfer, attempt);
        initTransPort(attempt);
    });
}

void Accessor::initTransPort(Attempt attempt) {
    post([this, attempt] {
        if (!current(mInner.get(), attempt, RDX_ACCESSOR_FN("initTransPort"))) return;
        RDX_TRACE(2, RDX_ACCESSOR_FN("initTransPort"), "%s", "Accessor::initTransPort");
        sendRequest(
            RDX_ACCESSOR_FN("initTransPort"), zell::iface::accessori::PortTransfer, kTransMessage,
            [](AccessorMessage& m) {
                m.setInt(0, 4, 0);
                m.setInt(1, 2, 1);
                m.setBool(2, 1, false);
                m.setBool(3, 1, false);
                m.setBool(4, 1, false);
                m.setBool(5, 1, true);
            },
            &Accessor::initTransReply, attempt);
    });
}

void Accessor::initTransReply(Reply reply, Attempt attempt, Request request) {
    post([this, reply, attempt, request] {
        InnerData& inner = mInner.get();
        if (!currentAnswer(inner, attempt, request, RDX_ACCESSOR_FN("initTransReply"))) return;
        if (!replySucceeded(RDX_ACCESSOR_FN("initTransReply"), "Accessor::initTransReply [result=%d].",
                            reply)) {
            RDX_TRACE(1, RDX_ACCESSOR_FN("initTransReply"), "%s", "Accessor::initTransReply FAIL");
            retry(attempt);
            return;
        }
        if (inner.mHasScanner) {
            openPort(zell::iface::accessori::PortScanJob, attempt);
            initScanPort(attempt);
        } else {
            RDX_TRACE(2, RDX_ACCESSOR_FN("initTransReply"), "%s", "No scanner present. Skipping SJOB port.");
            setEventNotifications(attempt);
        }
    });
}

void Accessor::initScanPort(Attempt attempt) {
    post([this, attempt] {
        if (!current(mInner.get(), attempt, RDX_ACCESSOR_FN("initScanPort"))) return;
        RDX_TRACE(2, RDX_ACCESSOR_FN("initScanPort"), "%s", "Accessor::initScanPort");
        sendRequest(
            RDX_ACCESSOR_FN("initScanPort"), zell::iface::accessori::PortScanJob, kScanMessage,
            [](AccessorMessage& m) {
                m.setInt(0, 2, 1);
                m.setInt(1, 4, 0x202);
                m.setInt(2, 4, 0);
            },
            &Accessor::initScanReply, attempt);
    });
}

void Accessor::initScanReply(Reply reply, Attempt attempt, Request request) {
    post([this, reply, attempt, request] {
        if (!currentAnswer(mInner.get(), attempt, request, RDX_ACCESSOR_FN("initScanReply"))) return;
        const int result = reply ? reply->getInt(0) : 0;
        RDX_TRACE(1, RDX_ACCESSOR_FN("initScanReply"), "Accessor::initScanReply [result=%d].", result);
        if (result != kResultOk) {
            RDX_TRACE(1, RDX_ACCESSOR_FN("initScanReply"), "%s", "Accessor::initScanReply FAIL");
            retry(attempt);
            return;
        }
        setEventNotifications(attempt);
    });
}

void Accessor::setEventNotifications(Attempt attempt) {
    post([this, attempt] {
        if (!current(mInner.get(), attempt, RDX_ACCESSOR_FN("setEventNotifications"))) return;
        RDX_TRACE(2, RDX_ACCESSOR_FN("setEventNotifications"), "%s", "Accessor::setEventNotifications");
        const std::uint32_t field1 = kEventField1 | getEventMaskField1();
        const std::uint32_t field3 = kEventField3 | getEventMaskField3();
        sendRequest(
            RDX_ACCESSOR_FN("setEventNotifications"), zell::iface::accessori::PortAdmin,
            kEventNotificationMessage,
            [field1, field3](AccessorMessage& m) {
                m.setInt(0, 4, 0);
                m.setInt(1, 4, static_cast<int>(field1));
                m.setInt(2, 4, static_cast<int>(kEventField2));
                m.setInt(3, 4, static_cast<int>(field3));
                m.setInt(4, 4, static_cast<int>(kEventField4));
            },
            &Accessor::setEventNotificationsReply, attempt);
    });
}

void Accessor::setEventNotificationsReply(Reply reply, Attempt attempt, Request request) {
    post([this, reply, attempt, request] {
        InnerData& inner = mInner.get();
        if (!currentAnswer(inner, attempt, request, RDX_ACCESSOR_FN("setEventNotificationsReply"))) return;
        if (!replySucceeded(RDX_ACCESSOR_FN("setEventNotificationsReply"),
                            "Accessor::setEventNotificationsReply [result=%d].", reply)) {
            RDX_TRACE(1, RDX_ACCESSOR_FN("setEventNotificationsReply"), "%s",
                      "Accessor::setEventNotificationsReply FAIL");
            retry(attempt);
            return;
        }
        RDX_TRACE(1, RDX_ACCESSOR_FN("setEventNotificationsReply"), "%s", "CONNECTED");
        if (auto accessorSession = session()) {
            inner.mStage = Stage::Completing;
            accessorSession->startConnectSequence();
        } else {
            RDX_TRACE(1, RDX_ACCESSOR_FN("setEventNotificationsReply"), "%s",
                      "startConnectSequence skipped: no accessor session");
        }
    });
}

void Accessor::closeAllPorts(InnerData& inner) {
    RDX_TRACE(2, RDX_ACCESSOR_FN("closeAllPorts"), "%s", "Accessor::closeAllPorts");
    auto accessorSession = session();
    for (int port : inner.mOpenPorts) {
        RDX_TRACE(2, RDX_ACCESSOR_FN("closeAllPorts"), "%s",
                  zell::iface::accessori::ToString(static_cast<PortType>(port)).c_str());
        if (accessorSession) accessorSession->closePort(static_cast<PortType>(port));
    }
    inner.mOpenPorts.clear();
    if (accessorSession) {
        accessorSession->detachDevice();
    } else {
        RDX_TRACE(1, RDX_ACCESSOR_FN("closeAllPorts"), "%s",
                  "closePort and detachDevice skipped: no accessor session");
    }
}

// ---- sequence callbacks of the service --------------------------------------------

void Accessor::connectSequenceComplete() {
    post([this] {
        InnerData& inner = mInner.get();
        if (inner.mStage != Stage::Completing) {
            RDX_TRACE(2, RDX_ACCESSOR_FN("connectSequenceComplete"),
                      "Stale connectSequenceComplete dropped [stage=%s]", toString(inner.mStage));
            return;
        }
        RDX_TRACE(2, RDX_ACCESSOR_FN("connectSequenceComplete"), "%s", "connectSequenceComplete");
        inner.mStage = Stage::Connected;
        inner.mConnected = true;
        mClient.call([](IAccessorClient& c) { c.onAccessorConnected(); });
    });
}

void Accessor::connectionError() {
    post([this] {
        RDX_TRACE(1, RDX_ACCESSOR_FN("connectionError"), "%s", "Accessor::connectionError");
        InnerData& inner = mInner.get();
        switch (inner.mStage) {
        case Stage::Connecting:
        case Stage::Completing:
        case Stage::Connected:
            break;
        case Stage::Idle:
        case Stage::RetryWait:
        case Stage::Disconnecting:
            RDX_TRACE(2, RDX_ACCESSOR_FN("connectionError"), "connectionError dropped [stage=%s]",
                      toString(inner.mStage));
            return;
        }
        if (auto accessorSession = session()) {
            // Replies still on their way belong to a connection that is going.
            ++inner.mAttempt;
            inner.mStage = Stage::Disconnecting;
            accessorSession->startDisconnectSequence();
        } else {
            RDX_TRACE(1, RDX_ACCESSOR_FN("connectionError"), "%s",
                      "startDisconnectSequence skipped: no accessor session");
        }
    });
}

void Accessor::disconnectSequenceComplete() {
    RDX_TRACE_EMPTY(2, RDX_ACCESSOR_FN("disconnectSequenceComplete"));
    post([this] {
        InnerData& inner = mInner.get();
        if (inner.mStage != Stage::Disconnecting) {
            RDX_TRACE(2, RDX_ACCESSOR_FN("disconnectSequenceComplete"),
                      "Stale disconnectSequenceComplete dropped [stage=%s]", toString(inner.mStage));
            return;
        }
        finishDisconnect(inner);
    });
}

// ---- retry ------------------------------------------------------------------------

void Accessor::retry(Attempt attempt) {
    post([this, attempt] {
        InnerData& inner = mInner.get();
        if (!current(inner, attempt, RDX_ACCESSOR_FN("retry"))) return;
        if (!inner.mConnectRequested) return;
        if (inner.mConnectionRetryCount > 0) {
            inner.mStage = Stage::RetryWait;
            closeAllPorts(inner);
            scheduleRetry(attempt);
            return;
        }
        RDX_TRACE(1, RDX_ACCESSOR_FN("retry"), "%s", "Accessor::retry FAIL");
        // Given up: nothing stays attached, so the next connectDevice starts afresh.
        inner.mStage = Stage::Idle;
        closeAllPorts(inner);
        auto connector = IConnector::getConnector();
        auto reporter = connector ? connector->getErrorReporter() : nullptr;
        if (reporter) {
            reporter->reportError(kRetriesExhaustedError);
        } else {
            RDX_TRACE(1, RDX_ACCESSOR_FN("retry"), "reportError %d skipped: no error reporter",
                      kRetriesExhaustedError);
        }
    });
}

void Accessor::requestFailed(Attempt attempt, Request request) {
    post([this, attempt, request] {
        if (currentAnswer(mInner.get(), attempt, request, RDX_ACCESSOR_FN("retry"))) retry(attempt);
    });
}

void Accessor::scheduleRetry(Attempt attempt) {
    post([this, attempt] {
        InnerData& inner = mInner.get();
        if (attempt != inner.mAttempt || inner.mStage != Stage::RetryWait || !inner.mConnectRequested) {
            RDX_TRACE(2, RDX_ACCESSOR_FN("scheduleRetry"), "Stale retry dropped [attempt=%llu][current=%llu]",
                      static_cast<unsigned long long>(attempt),
                      static_cast<unsigned long long>(inner.mAttempt));
            return;
        }
        RDX_TRACE(2, RDX_ACCESSOR_FN("scheduleRetry"), "%s", "Accessor: scheduleRetry()");
        RDX_TRACE(2, RDX_ACCESSOR_FN("scheduleRetry"),
                  "Accessor: scheduleRetry() Retrying in %dms (mInner->mConnectionRetryCount %d).",
                  kRetryDelayMs, inner.mConnectionRetryCount);
        --inner.mConnectionRetryCount;
        auto time = timeService();
        if (!time) {
            RDX_TRACE(1, RDX_ACCESSOR_FN("scheduleRetry"), "%s", "startTimer skipped: no time service");
            return;
        }
        // The expiry comes back as a task that names the attempt it belongs to. It holds
        // neither the Accessor nor its thread: the timer may be the last to let go.
        inner.mRetryTimer.start(
            std::move(time), kRetryTimerName, kRetryDelayMs,
            [this, object = std::weak_ptr<zell::iface::ao::IActiveObject>(mActiveObject),
             weak = weak_from_this(), attempt] {
                if (const auto activeObject = object.lock())
                    activeObject->post(zell::iface::ao::bind(weak, [this, attempt] { startRetry(attempt); }));
            });
    });
}

void Accessor::startRetry(Attempt attempt) {
    InnerData& inner = mInner.get();
    if (attempt != inner.mAttempt || inner.mStage != Stage::RetryWait || !inner.mConnectRequested) {
        RDX_TRACE(2, RDX_ACCESSOR_FN("startRetry"), "Stale retry timer dropped [attempt=%llu][current=%llu]",
                  static_cast<unsigned long long>(attempt), static_cast<unsigned long long>(inner.mAttempt));
        return;
    }
    RDX_TRACE(2, RDX_ACCESSOR_FN("startRetry"), "%s", "Accessor: startRetry()");
    inner.mStage = Stage::Idle;
    beginAttempt(inner, RDX_ACCESSOR_FN("startRetry"));
}

void Accessor::cancelRetryTimer(InnerData& inner, const char* function) {
    if (!inner.mRetryTimer.pending()) return;
    RDX_TRACE(2, function, "%s", "Canceling retry timer.");
    inner.mRetryTimer.stop();
}

} // namespace zell::dvcprx::rdx_tarvo
