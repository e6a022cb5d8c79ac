#include "tuif.h"

#include "settings.h"

#include "platform/platform.h"
#include "proglibs/interfaces/logging.h"

#include <utility>

#define TUIF_FN(name) "zell::dvcprx::rdx_tarvo::Tuif::" name

namespace zell::dvcprx::rdx_tarvo {

namespace {

constexpr const char* kTaskName = "RDX Tuif";
constexpr const char* kClientName = "RDX";
constexpr const char* kAddressSetting = "RDX_ENGINE_ADDRESS";

struct EngineAddress {
    std::string text;
    bool valid = false;
};

// The setting is checked once per distinct text, so a bad value is reported once.
EngineAddress engineAddress() {
    static std::mutex mutex;
    static bool cached = false;
    static bool cachedPresent = false;
    static EngineAddress cachedAddress;

    const char* raw = zell::platform::getSetting(kAddressSetting);
    const bool present = raw != nullptr;
    std::string text = present ? raw : "";
    bool report = false;
    EngineAddress address;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!cached || cachedPresent != present || cachedAddress.text != text) {
            cached = true;
            cachedPresent = present;
            cachedAddress.text = std::move(text);
            cachedAddress.valid = present && isDottedIPv4(cachedAddress.text);
            report = !cachedAddress.valid;
        }
        address = cachedAddress;
    }
    if (report)
        RDX_FATAL(TUIF_FN("getDeviceAddress"), "Setting %s is missing or not an IPv4 address",
                  kAddressSetting);
    return address;
}

} // namespace

const char* toString(TuifDeviceState state) {
    switch (state) {
    case TuifStateLowPower:
        return "TuifStateLowPower";
    case TuifStateEnergySaver:
        return "TuifStateEnergySaver";
    case TuifStateSleep:
        return "TuifStateSleep";
    case TuifStateStandby:
        return "TuifStateStandby";
    }
    RDX_FATAL("zell::dvcprx::rdx_tarvo::toString", "Unknown TuifDeviceState");
    return "???";
}

Tuif::Tuif(ITuifClient* client, std::shared_ptr<ITuifMessageFactory> factory)
    : mActiveObject(zell::iface::ao::IObjectFactory::GetObjectFactory()->createActiveObject(kTaskName)),
      mInner(mActiveObject), mClient(client), mMessageFactory(std::move(factory)) {
    RDX_TRACE(1, TUIF_FN("Tuif"), "[IP=%s]", getDeviceAddress().c_str());
    if (mMessageFactory) mMessageFactory->setTuif(this);
}

Tuif::~Tuif() {
    // Queued tasks hold a plain pointer to this object: none may start from here on. (A
    // running one holds the object, so it is not running now, unless this is its thread.)
    if (mActiveObject) mActiveObject->stop();
    // A late event must find no owner.
    if (mMessageFactory) mMessageFactory->setTuif(nullptr);
    RDX_TRACE_EMPTY(2, TUIF_FN("~Tuif"));
}

std::shared_ptr<zell::iface::tuifi::TuifSession> Tuif::session() const {
    std::lock_guard<std::mutex> lock(mHandlesMutex);
    return mSession;
}

std::shared_ptr<zell::iface::tuifi::EngineStartupService> Tuif::startupService() const {
    std::lock_guard<std::mutex> lock(mHandlesMutex);
    return mStartupService;
}

std::string Tuif::getDeviceAddress() {
    return engineAddress().text;
}

// ---- connection ----------------------------------------------------------------------

void Tuif::connectIPC() {
    RDX_TRACE(1, TUIF_FN("connectIPC"), "Tuif::connectIPC");
    std::shared_ptr<zell::iface::tuifi::ITuif> link = zell::iface::tuifi::ITuif::Connect();
    if (!link) {
        RDX_TRACE(1, TUIF_FN("connectIPC"), "Tuif::connectIPC: no engine link service");
        return;
    }
    std::shared_ptr<Tuif> self = shared_from_this();
    std::shared_ptr<zell::iface::tuifi::TuifSession> session =
        link->openSession(std::shared_ptr<zell::iface::tuifi::ISessionClient>(self), kClientName);
    if (!session) {
        RDX_TRACE(1, TUIF_FN("connectIPC"), "Tuif::connectIPC: no session");
        return;
    }
    std::shared_ptr<zell::iface::tuifi::EngineStartupService> startup = session->openEngineStartupService(
        std::shared_ptr<zell::iface::tuifi::IEngineStartupEventClient>(self), kClientName);
    {
        std::lock_guard<std::mutex> lock(mHandlesMutex);
        mLink = link;
        mSession = session;
        mHasSession.store(true, std::memory_order_release);
        mStartupService = startup;
    }
    if (mMessageFactory) mMessageFactory->subscribe(session);
}

void Tuif::disconnectIPC() {
    RDX_TRACE(1, TUIF_FN("disconnectIPC"), "Tuif::disconnectIPC");
    std::shared_ptr<zell::iface::tuifi::TuifSession> current = session();
    if (current) {
        if (mMessageFactory) mMessageFactory->unsubscribe(current);
        current->close();
    }
    std::shared_ptr<zell::iface::tuifi::ITuif> link;
    {
        std::lock_guard<std::mutex> lock(mHandlesMutex);
        mSession.reset();
        mHasSession.store(false, std::memory_order_release);
        link = std::move(mLink);
    }
    // Released outside the lock: the last handle may take the service down.
    current.reset();
    link.reset();
}

// ---- task operations -----------------------------------------------------------------

#define TUIF_SESSION_TASK(name, call)                                                                        \
    void Tuif::name() {                                                                                      \
        post([this] {                                                                                        \
            RDX_TRACE(1, TUIF_FN(#name), "Tuif::" #name);                                                    \
            if (auto s = session()) {                                                                        \
                call;                                                                                        \
            } else {                                                                                         \
                RDX_TRACE(1, TUIF_FN(#name), "Tuif::" #name ": no session");                                 \
            }                                                                                                \
        });                                                                                                  \
    }

#define TUIF_STARTUP_TASK(name)                                                                              \
    void Tuif::name() {                                                                                      \
        post([this] {                                                                                        \
            RDX_TRACE(1, TUIF_FN(#name), "Tuif::" #name);                                                    \
            if (auto s = startupService()) {                                                                 \
                s->name();                                                                                   \
            } else {                                                                                         \
                RDX_TRACE(1, TUIF_FN(#name), "Tuif::" #name ": no start-up service");                        \
            }                                                                                                \
        });                                                                                                  \
    }

void Tuif::connectDevice() {
    post([this] {
        RDX_TRACE(1, TUIF_FN("connectDevice"), "Tuif::connectDevice");
        auto s = session();
        if (!s) {
            RDX_TRACE(1, TUIF_FN("connectDevice"), "Tuif::connectDevice: no session");
            return;
        }
        const std::string address = getDeviceAddress();
        if (!isDottedIPv4(address)) {
            RDX_TRACE(1, TUIF_FN("connectDevice"), "Tuif::connectDevice: no valid engine address [IP=%s]",
                      address.c_str());
            return;
        }
        s->connectDevice(address);
    });
}

TUIF_SESSION_TASK(disconnectDevice, s->disconnectDevice())
TUIF_SESSION_TASK(enableWatchdog, s->enableWatchdog())
TUIF_SESSION_TASK(disableWatchdog, s->disableWatchdog())
TUIF_STARTUP_TASK(gotoNormalMode)
TUIF_STARTUP_TASK(getVersions)

// ---- power commands ------------------------------------------------------------------

void Tuif::sendToStandby() {
    if (!hasSession()) {
        RDX_FATAL(TUIF_FN("sendToStandby"), "mSession not set");
        return;
    }
    post([this] {
        auto s = session();
        if (!s) {
            RDX_TRACE(1, TUIF_FN("sendToStandby"), "Tuif::sendToStandby: no session");
            return;
        }
        // The engine wants to know whether it leaves energy saver.
        if (mInner.get().deviceState == TuifStateEnergySaver)
            mMessageFactory->sendToStandbyFromEnergySaver(s);
        else
            mMessageFactory->sendToStandby(s);
    });
}

#define TUIF_DIRECT_COMMAND(name)                                                                            \
    void Tuif::name() {                                                                                      \
        if (auto s = session()) {                                                                            \
            mMessageFactory->name(s);                                                                        \
        } else {                                                                                             \
            RDX_FATAL(TUIF_FN(#name), "mSession not set");                                                   \
        }                                                                                                    \
    }

TUIF_DIRECT_COMMAND(sendToLowPower)
TUIF_DIRECT_COMMAND(sendToSleep)
TUIF_DIRECT_COMMAND(sendShutdown)
TUIF_DIRECT_COMMAND(sendForcedShutdown)

void Tuif::sendReboot() {
    if (auto s = startupService()) {
        s->reboot();
    } else {
        RDX_FATAL(TUIF_FN("sendReboot"), "mStartupService not set");
    }
}

// ---- reports of the message factory ----------------------------------------------------

void Tuif::onDevicePowerStateChanged(TuifDeviceState state) {
    post([this, state] {
        RDX_TRACE(2, TUIF_FN("onDevicePowerStateChanged"), "Tuif::onDevicePowerStateChanged [state=%s]",
                  toString(state));
        mInner.get().deviceState = state;
        if (mClient) mClient->onDevicePowerStateChanged(state);
    });
}

#define TUIF_REPORT(name, text)                                                                              \
    void Tuif::name() {                                                                                      \
        post([this] {                                                                                        \
            RDX_TRACE(2, TUIF_FN(#name), text);                                                              \
            if (mClient) mClient->name();                                                                    \
        });                                                                                                  \
    }

TUIF_REPORT(onDeviceStatusNormal, "Tuif::onDeviceStatusNormalReported")
TUIF_REPORT(onDeviceStatusComplete, "Tuif::onDeviceStatusComplete")
TUIF_REPORT(onEnterBootrom, "Tuif::onEnterBootrom")
TUIF_REPORT(onEngineIsRebooting, "Tuif::onEngineIsRebooting")
TUIF_REPORT(onRequestRebootViaPowerSwitch, "Tuif::onRequestRebootViaPowerSwitch")

// ---- service callbacks: passed on at once, on the service's thread --------------------

void Tuif::onConnecting(std::int32_t value) {
    if (mClient) mClient->onTuifConnecting(value);
}
void Tuif::onConnected(std::int32_t value) {
    if (mClient) mClient->onTuifConnected(value);
}
void Tuif::onDisconnected() {
    if (mClient) mClient->onTuifDisconnected();
}
void Tuif::onEngineStartupEvent1(bool value) {
    if (mClient) mClient->onEngineStartupEvent1(value);
}
void Tuif::onEngineStartupEvent2(std::uint32_t value) {
    if (mClient) mClient->onEngineStartupEvent2(value);
}
void Tuif::onEngineStartupEvent3(std::uint32_t value) {
    if (mClient) mClient->onEngineStartupEvent3(value);
}
void Tuif::onEngineStartupEvent4(std::uint32_t value) {
    if (mClient) mClient->onEngineStartupEvent4(value);
}
void Tuif::onEngineStartupEvent5(std::uint32_t value) {
    if (mClient) mClient->onEngineStartupEvent5(value);
}
void Tuif::onEngineStartupEvent6(std::int32_t number, const std::string& text) {
    if (mClient) mClient->onEngineStartupEvent6(number, text);
}
void Tuif::onEngineStartupEvent7() {
    if (mClient) mClient->onEngineStartupEvent7();
}
void Tuif::onEngineStartupEvent8(bool value) {
    if (mClient) mClient->onEngineStartupEvent8(value);
}

} // namespace zell::dvcprx::rdx_tarvo
