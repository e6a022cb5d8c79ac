#include "accessor.h"

#include "settings.h"

#include "credential/credential.h"
#include "platform/platform.h"
#include "proglibs/interfaces/connector.h"
#include "proglibs/interfaces/logging.h"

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
constexpr const char* kUserSetting = "RDX_ADMIN_USER";
constexpr const char* kCodeSetting = "RDX_ADMIN_CODE";
constexpr const char* kSecretSetting = "RDX_DEVICE_SECRET";
constexpr const char* kAddressSetting = "RDX_ENGINE_ADDRESS";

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

Accessor::Accessor(IAccessorClient* client)
    : mActiveObject(zell::iface::ao::IObjectFactory::GetObjectFactory()->createActiveObject(kTaskName)),
      mInner(mActiveObject), mClient(client) {}

Accessor::~Accessor() {
    // Queued tasks hold a plain pointer to this object: none may start from here on.
    if (mActiveObject) mActiveObject->stop();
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
    return settingText(kUserSetting);
}

std::string Accessor::getCode() {
    return settingText(kCodeSetting);
}

// The platform reads each setting once, so the text is the same for the whole process.
std::string Accessor::getDeviceAddress() {
    return settingText(kAddressSetting);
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
    if (accessor) {
        accessorSession = accessor->createSession(
            std::static_pointer_cast<zell::iface::accessori::ISessionClient>(shared_from_this()),
            kSessionName);
    } else {
        RDX_TRACE(1, RDX_ACCESSOR_FN("connectIPC"), "%s", "Accessor::connectIPC: no accessor service");
    }
    if (accessorSession) {
        accessorSession->setRdx(std::static_pointer_cast<zell::iface::accessori::IRdx>(shared_from_this()));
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
    // No retry may reattach once the session is gone; the task keeps the time service
    // until it has cancelled a pending retry timer.
    post([this, time] {
        InnerData& inner = mInner.get();
        inner.mConnectRequested = false;
        if (inner.mRetryTimerId != -1 && time) {
            RDX_TRACE(2, RDX_ACCESSOR_FN("disconnectIPC"), "%s", "Canceling retry timer.");
            time->cancelTimer(inner.mRetryTimerId);
        }
        inner.mRetryTimerId = -1;
    });
    time.reset();
    if (configSession) configSession->close();
    configSession.reset();
    systemConfig.reset();
    if (accessorSession) {
        accessorSession->shutdown();
        accessorSession->close();
    }
    accessorSession.reset();
    accessor.reset();
}

// ---- device connection ------------------------------------------------------------

void Accessor::connectDevice() {
    post([this] {
        RDX_TRACE(1, RDX_ACCESSOR_FN("connectDevice"), "%s", "Accessor::connectDevice");
        InnerData& inner = mInner.get();
        inner.mConnectRequested = true;
        inner.mConnected = false;
        inner.mConnectionRetryCount = kConnectionRetries;
        attachAndOpenPorts(RDX_ACCESSOR_FN("connectDevice"));
    });
}

void Accessor::attachAndOpenPorts(const char* function) {
    auto accessorSession = session();
    if (!accessorSession) {
        RDX_TRACE(1, function, "%s", "attachDevice skipped: no accessor session");
        return;
    }
    const std::string address = getDeviceAddress();
    if (!isDottedIPv4(address)) {
        RDX_FATAL(function, "Setting %s is missing or not an IPv4 address; the device is not attached.",
                  kAddressSetting);
        return;
    }
    accessorSession->attachDevice(getDeviceId(), address);
    openPorts();
}

void Accessor::disconnectDevice() {
    post([this] {
        InnerData& inner = mInner.get();
        inner.mConnectRequested = false;
        if (inner.mRetryTimerId != -1) {
            RDX_TRACE(2, RDX_ACCESSOR_FN("disconnectDevice"), "%s", "Canceling retry timer.");
            if (auto time = timeService()) {
                time->cancelTimer(inner.mRetryTimerId);
            } else {
                RDX_TRACE(1, RDX_ACCESSOR_FN("disconnectDevice"), "%s",
                          "cancelTimer skipped: no time service");
            }
        }
        if (inner.mConnected) {
            RDX_TRACE(1, RDX_ACCESSOR_FN("disconnectDevice"), "%s",
                      "Accessor::disconnectDevice [Inform Accessor clients]");
            inner.mConnected = false;
            if (auto accessorSession = session()) {
                accessorSession->startDisconnectSequence();
            } else {
                RDX_TRACE(1, RDX_ACCESSOR_FN("disconnectDevice"), "%s",
                          "startDisconnectSequence skipped: no accessor session");
            }
        } else {
            RDX_TRACE(1, RDX_ACCESSOR_FN("disconnectDevice"), "%s",
                      "Accessor::disconnectDevice [Don't inform Accessor clients]");
            disconnectSequenceComplete();
        }
    });
}

// ---- port sequence ----------------------------------------------------------------

void Accessor::openPorts() {
    post([this] {
        RDX_TRACE(2, RDX_ACCESSOR_FN("openPorts"), "%s", "Accessor::openPorts");
        openPort(zell::iface::accessori::PortAdmin);
        initAdminPort();
    });
}

void Accessor::openPort(PortType port) {
    post([this, port] {
        RDX_TRACE(2, RDX_ACCESSOR_FN("openPort"), "Accessor::openPort %d", static_cast<int>(port));
        auto accessorSession = session();
        if (!accessorSession) {
            RDX_TRACE(1, RDX_ACCESSOR_FN("openPort"), "openPort %d skipped: no accessor session",
                      static_cast<int>(port));
            return;
        }
        accessorSession->openPort(port);
        mInner.get().mOpenPorts.push_back(port);
    });
}

void Accessor::sendRequest(const char* function, PortType port, int type,
                           const std::function<void(AccessorMessage&)>& writeFields,
                           void (Accessor::*replyOperation)(Reply)) {
    // Nothing to answer to once this object is being destroyed.
    std::shared_ptr<Accessor> self = weak_from_this().lock();
    if (!self) return;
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
    auto result = std::make_shared<OnMessageReply>(
        [self, replyOperation](Reply reply) { ((*self).*replyOperation)(std::move(reply)); },
        [self] { self->retry(); });
    accessorPort->send(message, result);
}

bool Accessor::replySucceeded(const char* function, const char* format, const Reply& reply) {
    const int result = reply ? reply->getInt(0) : 0;
    RDX_TRACE(2, function, format, result);
    return result == kResultOk;
}

void Accessor::initAdminPort() {
    post([this] {
        RDX_TRACE(2, RDX_ACCESSOR_FN("initAdminPort"), "%s", "Accessor::initAdminPort");
        std::string user = getUserName();
        std::string code = getCode();
        std::string secret = getDeviceSecret();
        std::string missing;
        for (const auto& [value, setting] : {std::pair<const std::string&, const char*>{user, kUserSetting},
                                             {code, kCodeSetting},
                                             {secret, kSecretSetting}}) {
            if (value.empty()) missing += (missing.empty() ? "" : ", ") + std::string(setting);
        }
        std::array<std::uint8_t, kTokenCapacity> token{};
        std::size_t length = token.size();
        bool built = false;
        if (missing.empty()) built = buildCredentialToken(user, code, secret, token.data(), length);
        wipe(user);
        wipe(code);
        wipe(secret);
        if (!missing.empty()) {
            RDX_FATAL(RDX_ACCESSOR_FN("initAdminPort"),
                      "Failed to get password [capacity=%zu]: setting %s not set", kTokenCapacity,
                      missing.c_str());
            return;
        }
        if (!built) {
            RDX_FATAL(RDX_ACCESSOR_FN("initAdminPort"), "Failed to get password [capacity=%zu]",
                      kTokenCapacity);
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
            &Accessor::initAdminReply);
        std::fill(words.begin(), words.end(), 0u);
    });
}

void Accessor::initAdminReply(Reply reply) {
    post([this, reply] {
        InnerData& inner = mInner.get();
        const int result = reply ? reply->getInt(0) : 0;
        inner.mHasScanner = hasScannerSupport() && !(reply && reply->getBool(16));
        RDX_TRACE(2, RDX_ACCESSOR_FN("initAdminReply"), "Accessor::initAdminPort [result=%d][hasScanner=%s]",
                  result, inner.mHasScanner ? "yes" : "no");
        if (result != kResultOk) {
            RDX_TRACE(1, RDX_ACCESSOR_FN("initAdminReply"), "%s", "Accessor::initAdminPort FAIL");
            retry();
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
        openPort(zell::iface::accessori::PortStatus);
        openPort(zell::iface::accessori::PortPrint);
        initPrintPort();
    });
}

void Accessor::initPrintPort() {
    post([this] {
        RDX_TRACE(2, RDX_ACCESSOR_FN("initPrintPort"), "%s", "Accessor::initPrintPort");
        sendRequest(
            RDX_ACCESSOR_FN("initPrintPort"), zell::iface::accessori::PortPrint, kPrintMessage,
            [](AccessorMessage& m) {
                m.setInt(0, 2, 1);
                m.setInt(1, 4, 0x1F5);
                m.setInt(2, 4, 0);
            },
            &Accessor::initPrintReply);
    });
}

void Accessor::initPrintReply(Reply reply) {
    post([this, reply] {
        if (!replySucceeded(RDX_ACCESSOR_FN("initPrintReply"), "Accessor::initPrintReply [result=%d].",
                            reply)) {
            RDX_TRACE(1, RDX_ACCESSOR_FN("initPrintReply"), "%s", "Accessor::initPrintReply FAIL");
            retry();
            return;
        }
        openPort(zell::iface::accessori::PortTransfer);
        initTransPort();
    });
}

void Accessor::initTransPort() {
    post([this] {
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
            &Accessor::initTransReply);
    });
}

void Accessor::initTransReply(Reply reply) {
    post([this, reply] {
        if (!replySucceeded(RDX_ACCESSOR_FN("initTransReply"), "Accessor::initTransReply [result=%d].",
                            reply)) {
            RDX_TRACE(1, RDX_ACCESSOR_FN("initTransReply"), "%s", "Accessor::initTransReply FAIL");
            retry();
            return;
        }
        if (mInner.get().mHasScanner) {
            openPort(zell::iface::accessori::PortScanJob);
            initScanPort();
        } else {
            RDX_TRACE(2, RDX_ACCESSOR_FN("initTransReply"), "%s", "No scanner present. Skipping SJOB port.");
            setEventNotifications();
        }
    });
}

void Accessor::initScanPort() {
    post([this] {
        RDX_TRACE(2, RDX_ACCESSOR_FN("initScanPort"), "%s", "Accessor::initScanPort");
        sendRequest(
            RDX_ACCESSOR_FN("initScanPort"), zell::iface::accessori::PortScanJob, kScanMessage,
            [](AccessorMessage& m) {
                m.setInt(0, 2, 1);
                m.setInt(1, 4, 0x202);
                m.setInt(2, 4, 0);
            },
            &Accessor::initScanReply);
    });
}

void Accessor::initScanReply(Reply reply) {
    post([this, reply] {
        const int result = reply ? reply->getInt(0) : 0;
        RDX_TRACE(1, RDX_ACCESSOR_FN("initScanReply"), "Accessor::initScanReply [result=%d].", result);
        if (result != kResultOk) {
            RDX_TRACE(1, RDX_ACCESSOR_FN("initScanReply"), "%s", "Accessor::initScanReply FAIL");
            retry();
            return;
        }
        setEventNotifications();
    });
}

void Accessor::setEventNotifications() {
    post([this] {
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
            &Accessor::setEventNotificationsReply);
    });
}

void Accessor::setEventNotificationsReply(Reply reply) {
    post([this, reply] {
        if (!replySucceeded(RDX_ACCESSOR_FN("setEventNotificationsReply"),
                            "Accessor::setEventNotificationsReply [result=%d].", reply)) {
            RDX_TRACE(1, RDX_ACCESSOR_FN("setEventNotificationsReply"), "%s",
                      "Accessor::setEventNotificationsReply FAIL");
            retry();
            return;
        }
        RDX_TRACE(1, RDX_ACCESSOR_FN("setEventNotificationsReply"), "%s", "CONNECTED");
        if (auto accessorSession = session()) {
            accessorSession->startConnectSequence();
        } else {
            RDX_TRACE(1, RDX_ACCESSOR_FN("setEventNotificationsReply"), "%s",
                      "startConnectSequence skipped: no accessor session");
        }
    });
}

void Accessor::closeAllPorts(Continuation continuation) {
    post([this, continuation = std::move(continuation)] {
        RDX_TRACE(2, RDX_ACCESSOR_FN("closeAllPorts"), "%s", "Accessor::closeAllPorts");
        InnerData& inner = mInner.get();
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
        continuation();
    });
}

// ---- sequence callbacks of the service --------------------------------------------

void Accessor::connectSequenceComplete() {
    post([this] {
        RDX_TRACE(2, RDX_ACCESSOR_FN("connectSequenceComplete"), "%s", "connectSequenceComplete");
        mInner.get().mConnected = true;
        mClient->onAccessorConnected();
    });
}

void Accessor::connectionError() {
    post([this] {
        RDX_TRACE(1, RDX_ACCESSOR_FN("connectionError"), "%s", "Accessor::connectionError");
        if (auto accessorSession = session()) {
            accessorSession->startDisconnectSequence();
        } else {
            RDX_TRACE(1, RDX_ACCESSOR_FN("connectionError"), "%s",
                      "startDisconnectSequence skipped: no accessor session");
        }
    });
}

void Accessor::disconnectSequenceComplete() {
    RDX_TRACE_EMPTY(2, RDX_ACCESSOR_FN("disconnectSequenceComplete"));
    closeAllPorts([this] { mClient->onAccessorDisconnected(); });
}

// ---- retry ------------------------------------------------------------------------

void Accessor::retry() {
    post([this] {
        InnerData& inner = mInner.get();
        if (!inner.mConnectRequested) return;
        if (inner.mConnectionRetryCount > 0) {
            closeAllPorts([this] { scheduleRetry(); });
            return;
        }
        RDX_TRACE(1, RDX_ACCESSOR_FN("retry"), "%s", "Accessor::retry FAIL");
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

void Accessor::scheduleRetry() {
    post([this] {
        InnerData& inner = mInner.get();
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
        std::shared_ptr<Accessor> self = weak_from_this().lock();
        if (!self) return;
        auto notify = std::make_shared<zell::proglibs::timeservice::TimeNotify>(
            [self] { self->startRetry(); }, [self] { self->cancelRetry(); });
        inner.mRetryTimerId = time->startTimer(kRetryTimerName, kRetryDelayMs, std::move(notify), 0);
    });
}

void Accessor::startRetry() {
    post([this] {
        RDX_TRACE(2, RDX_ACCESSOR_FN("startRetry"), "%s", "Accessor: startRetry()");
        mInner.get().mRetryTimerId = -1;
        attachAndOpenPorts(RDX_ACCESSOR_FN("startRetry"));
    });
}

void Accessor::cancelRetry() {
    post([this] {
        RDX_TRACE(2, RDX_ACCESSOR_FN("cancelRetry"), "%s", "Accessor: cancelRetry()");
        InnerData& inner = mInner.get();
        if (auto time = timeService()) {
            time->cancelTimer(inner.mRetryTimerId);
        } else {
            RDX_TRACE(1, RDX_ACCESSOR_FN("cancelRetry"), "%s", "cancelTimer skipped: no time service");
        }
        inner.mRetryTimerId = -1;
    });
}

} // namespace zell::dvcprx::rdx_tarvo
