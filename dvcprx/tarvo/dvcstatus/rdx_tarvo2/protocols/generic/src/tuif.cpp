#include "generic/tuif.h"

#include "generic/settings.h"

#include "interfaces/logging.h"
#include "interfaces/settings.h"

#include <utility>

// The name must be a string literal, since it is joined to the prefix by the preprocessor. The
// result lives for the whole program, which lets queued tasks keep just the pointer.
#define TUIF_FN(name) "zell::dvcprx::rdx_tarvo::Tuif::" name

namespace zell::dvcprx::rdx_tarvo {

namespace {

constexpr const char* kTaskName = "RDX Tuif";
constexpr const char* kClientName = "RDX";

// The engine link service's callbacks, passed on to the Tuif while it exists.
class TuifForwarder : public WeakForwarder<Tuif>,
                      public zell::iface::tuifi::ISessionClient,
                      public zell::iface::tuifi::IEngineStartupEventClient {
public:
    using WeakForwarder::WeakForwarder;
    void onConnecting(std::int32_t value) override {
        with([&](Tuif& t) { t.onConnecting(value); });
    }
    void onConnected(std::int32_t value) override {
        with([&](Tuif& t) { t.onConnected(value); });
    }
    void onDisconnected() override {
        with([](Tuif& t) { t.onDisconnected(); });
    }
    void onEngineStartupEvent1(bool value) override {
        with([&](Tuif& t) { t.onEngineStartupEvent1(value); });
    }
    void onEngineStartupEvent2(std::uint32_t value) override {
        with([&](Tuif& t) { t.onEngineStartupEvent2(value); });
    }
    void onEngineStartupEvent3(std::uint32_t value) override {
        with([&](Tuif& t) { t.onEngineStartupEvent3(value); });
    }
    void onEngineStartupEvent4(std::uint32_t value) override {
        with([&](Tuif& t) { t.onEngineStartupEvent4(value); });
    }
    void onEngineStartupEvent5(std::uint32_t value) override {
        with([&](Tuif& t) { t.onEngineStartupEvent5(value); });
    }
    void onEngineStartupEvent6(std::int32_t number, const std::string& text) override {
        with([&](Tuif& t) { t.onEngineStartupEvent6(number, text); });
    }
    void onEngineStartupEvent7() override {
        with([](Tuif& t) { t.onEngineStartupEvent7(); });
    }
    void onEngineStartupEvent8(bool value) override {
        with([&](Tuif& t) { t.onEngineStartupEvent8(value); });
    }
};

} // namespace

// The switch has no default, so a compiler can warn when an enumerator is added without a name. A
// value outside the enumeration falls through to the fatal report and still yields a printable
// text.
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
    : ActiveComponent(kTaskName), mInner(mActiveObject), mClient(client),
      mMessageFactory(std::move(factory)) {
    RDX_TRACE(1, TUIF_FN("Tuif"), "[IP=%s]", settingForMessage(getDeviceAddress()).c_str());
}

// closeSession() works directly on the calling thread and posts nothing, which matters here:
// weak_from_this() can no longer lead to a living object. After an earlier disconnectIPC() it
// finds no session and closes nothing twice.
Tuif::~Tuif() {
    // Released without its disconnect: the session goes with us, so the service holds
    // nothing of ours.
    closeSession();
    RDX_TRACE_EMPTY(2, TUIF_FN("~Tuif"));
}

// Returns a copy, so the caller's session object stays valid after the lock is gone, even if
// closeSession() runs on another thread meanwhile. Null means that there is no session.
std::shared_ptr<zell::iface::tuifi::TuifSession> Tuif::session() const {
    std::lock_guard<std::mutex> lock(mHandlesMutex);
    return mSession;
}

std::shared_ptr<zell::iface::tuifi::EngineStartupService> Tuif::startupService() const {
    std::lock_guard<std::mutex> lock(mHandlesMutex);
    return mStartupService;
}

// The check is made for its report only: the text is returned even when it is bad. Callers that
// use it as an address have to test it themselves, as connectDevice() does.
std::string Tuif::getDeviceAddress() {
    std::string address = settingText(zell::iface::settings::kEngineAddress);
    checkedAddress(zell::iface::settings::kEngineAddress, address, TUIF_FN("getDeviceAddress"));
    return address;
}

// ---- connection ----------------------------------------------------------------------

void Tuif::connectIPC() {
    RDX_TRACE(1, TUIF_FN("connectIPC"), "Tuif::connectIPC");
    std::shared_ptr<zell::iface::tuifi::ITuif> service = zell::iface::tuifi::ITuif::Connect();
    if (!service) {
        RDX_TRACE(1, TUIF_FN("connectIPC"), "Tuif::connectIPC: no engine link service");
        return;
    }
    const auto forwarder = std::make_shared<TuifForwarder>(weak_from_this());
    mForwarder = std::static_pointer_cast<zell::iface::tuifi::ISessionClient>(forwarder);
    std::shared_ptr<zell::iface::tuifi::TuifSession> session =
        service->openSession(std::shared_ptr<zell::iface::tuifi::ISessionClient>(forwarder), kClientName);
    if (!session) {
        RDX_TRACE(1, TUIF_FN("connectIPC"), "Tuif::connectIPC: no session");
        return;
    }
    std::shared_ptr<zell::iface::tuifi::EngineStartupService> startup = session->openEngineStartupService(
        std::shared_ptr<zell::iface::tuifi::IEngineStartupEventClient>(forwarder), kClientName);
    {
        std::lock_guard<std::mutex> lock(mHandlesMutex);
        mService = service;
        mSession = session;
        mHasSession.store(true, std::memory_order_release);
        mStartupService = startup;
    }
    if (mMessageFactory) {
        mMessageFactory->setTuif(weak_from_this());
        mMessageFactory->subscribe(session);
    }
}

void Tuif::disconnectIPC() {
    RDX_TRACE(1, TUIF_FN("disconnectIPC"), "Tuif::disconnectIPC");
    // From now on no task or command finds the session. It closes on our thread, behind the
    // task that may be using it; should that task be dropped, when we are ended.
    setAsideSession();
    post([this] { closeSetAside(); });
}

void Tuif::setAsideSession() {
    std::lock_guard<std::mutex> lock(mHandlesMutex);
    if (mSession) mSetAside.push_back({std::move(mSession), std::move(mService)});
    mSession.reset();
    mService.reset();
    mHasSession.store(false, std::memory_order_release);
}

void Tuif::closeSetAside() {
    std::vector<SetAside> closing;
    {
        std::lock_guard<std::mutex> lock(mHandlesMutex);
        closing.swap(mSetAside);
    }
    for (SetAside& aside : closing) {
        if (mMessageFactory) mMessageFactory->unsubscribe(aside.mSession);
        aside.mSession->close();
    }
    // Released outside the lock: the last handle may take the service down.
}

void Tuif::closeSession() {
    setAsideSession();
    closeSetAside();
}

// ---- task operations -----------------------------------------------------------------

template <class Service>
void Tuif::task(const char* function, const char* name, std::shared_ptr<Service> (Tuif::*take)() const,
                void (Service::*operation)(), const char* missing) {
    // Posts one argument-free call on a service. For disconnectDevice(), take is Tuif::session and
    // operation is TuifSession::disconnectDevice: the task fetches the session and calls it, or
    // traces "no session". The three texts are kept as pointers, so pass literals.
    post([this, function, name, take, operation, missing] {
        RDX_TRACE(1, function, "%s", name);
        // Fetched when the task runs, so the handle reflects the connection at that moment; the
        // copy then holds the service until the operation returns.
        if (auto handle = (this->*take)()) {
            ((*handle).*operation)();
        } else {
            RDX_TRACE(1, function, "%s: %s", name, missing);
        }
    });
}

// Written out instead of using task(), because the session needs the address as an argument. The
// setting is read inside the task, for each attempt.
void Tuif::connectDevice() {
    post([this] {
        RDX_TRACE(1, TUIF_FN("connectDevice"), "Tuif::connectDevice");
        auto s = session();
        if (!s) {
            RDX_TRACE(1, TUIF_FN("connectDevice"), "Tuif::connectDevice: no session");
            return;
        }
        const std::string address = getDeviceAddress();
        // A malformed address never reaches the session. Its fatal report appears once per text,
        // but this trace is written for every attempt.
        if (!isDottedIPv4(address)) {
            RDX_TRACE(1, TUIF_FN("connectDevice"), "Tuif::connectDevice: no valid engine address [IP=%s]",
                      settingForMessage(address).c_str());
            return;
        }
        s->connectDevice(address);
    });
}

// Ends the device connection only; the session handle stays, so connectDevice() can be called
// again without connectIPC().
void Tuif::disconnectDevice() {
    task(TUIF_FN("disconnectDevice"), "Tuif::disconnectDevice", &Tuif::session,
         &zell::iface::tuifi::TuifSession::disconnectDevice, "no session");
}

void Tuif::enableWatchdog() {
    task(TUIF_FN("enableWatchdog"), "Tuif::enableWatchdog", &Tuif::session,
         &zell::iface::tuifi::TuifSession::enableWatchdog, "no session");
}

void Tuif::disableWatchdog() {
    task(TUIF_FN("disableWatchdog"), "Tuif::disableWatchdog", &Tuif::session,
         &zell::iface::tuifi::TuifSession::disableWatchdog, "no session");
}

void Tuif::gotoNormalMode() {
    task(TUIF_FN("gotoNormalMode"), "Tuif::gotoNormalMode", &Tuif::startupService,
         &zell::iface::tuifi::EngineStartupService::gotoNormalMode, "no start-up service");
}

void Tuif::getVersions() {
    task(TUIF_FN("getVersions"), "Tuif::getVersions", &Tuif::startupService,
         &zell::iface::tuifi::EngineStartupService::getVersions, "no start-up service");
}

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
        RDX_TRACE(2, TUIF_FN("sendToStandby"), "Tuif::sendToStandby");
        // The engine wants to know whether it leaves energy saver.
        if (mInner.get().mDeviceState == TuifStateEnergySaver)
            mMessageFactory->sendToStandbyFromEnergySaver(s);
        else
            mMessageFactory->sendToStandby(s);
    });
}

// Sends at once on the caller's thread, without queueing. A command sent this way may therefore
// overtake a sendToStandby() that is still waiting in the queue. The copied session pointer keeps
// the object alive during the send.
void Tuif::directCommand(const char* function,
                         void (ITuifMessageFactory::*send)(ITuifMessageFactory::Session)) {
    if (auto s = session()) {
        ((*mMessageFactory).*send)(s);
    } else {
        RDX_FATAL(function, "mSession not set");
    }
}

void Tuif::sendToLowPower() {
    directCommand(TUIF_FN("sendToLowPower"), &ITuifMessageFactory::sendToLowPower);
}

void Tuif::sendToSleep() {
    directCommand(TUIF_FN("sendToSleep"), &ITuifMessageFactory::sendToSleep);
}

void Tuif::sendShutdown() {
    directCommand(TUIF_FN("sendShutdown"), &ITuifMessageFactory::sendShutdown);
}

void Tuif::sendForcedShutdown() {
    directCommand(TUIF_FN("sendForcedShutdown"), &ITuifMessageFactory::sendForcedShutdown);
}

// Goes through the start-up service rather than the message factory, so it depends on that handle
// and not on the session. Like directCommand(), it runs on the caller's thread.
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
        mInner.get().mDeviceState = state;
        toClient([state](ITuifClient& c) { c.onDevicePowerStateChanged(state); });
    });
}

// Queues a report without arguments in the same place as the power state changes, so the client
// gets both kinds from one thread. For onEnterBootrom(), passOn is the client method of that name.
// The text pointer is kept until the task runs and must be a literal.
void Tuif::report(const char* function, const char* text, void (ITuifClient::*passOn)()) {
    post([this, function, text, passOn] {
        RDX_TRACE(2, function, "%s", text);
        toClient([passOn](ITuifClient& c) { (c.*passOn)(); });
    });
}

void Tuif::onDeviceStatusNormal() {
    report(TUIF_FN("onDeviceStatusNormal"), "Tuif::onDeviceStatusNormalReported",
           &ITuifClient::onDeviceStatusNormal);
}

void Tuif::onDeviceStatusComplete() {
    report(TUIF_FN("onDeviceStatusComplete"), "Tuif::onDeviceStatusComplete",
           &ITuifClient::onDeviceStatusComplete);
}

void Tuif::onEnterBootrom() {
    report(TUIF_FN("onEnterBootrom"), "Tuif::onEnterBootrom", &ITuifClient::onEnterBootrom);
}

void Tuif::onEngineIsRebooting() {
    report(TUIF_FN("onEngineIsRebooting"), "Tuif::onEngineIsRebooting", &ITuifClient::onEngineIsRebooting);
}

void Tuif::onRequestRebootViaPowerSwitch() {
    report(TUIF_FN("onRequestRebootViaPowerSwitch"), "Tuif::onRequestRebootViaPowerSwitch",
           &ITuifClient::onRequestRebootViaPowerSwitch);
}

// ---- service callbacks: passed on at once, on the service's thread --------------------

void Tuif::onConnecting(std::int32_t value) {
    // The references captured by these forwarders hold only while the callback runs. If toClient()
    // ever became a queued call, the values would have to be captured by copy.
    toClient([&](ITuifClient& c) { c.onTuifConnecting(value); });
}
void Tuif::onConnected(std::int32_t value) {
    toClient([&](ITuifClient& c) { c.onTuifConnected(value); });
}
void Tuif::onDisconnected() {
    // Since this skips the queue, the client may hear of the disconnect before a power state
    // report that came in earlier but is still waiting.
    toClient([&](ITuifClient& c) { c.onTuifDisconnected(); });
}
void Tuif::onEngineStartupEvent1(bool value) {
    toClient([&](ITuifClient& c) { c.onEngineStartupEvent1(value); });
}
void Tuif::onEngineStartupEvent2(std::uint32_t value) {
    toClient([&](ITuifClient& c) { c.onEngineStartupEvent2(value); });
}
void Tuif::onEngineStartupEvent3(std::uint32_t value) {
    toClient([&](ITuifClient& c) { c.onEngineStartupEvent3(value); });
}
void Tuif::onEngineStartupEvent4(std::uint32_t value) {
    toClient([&](ITuifClient& c) { c.onEngineStartupEvent4(value); });
}
void Tuif::onEngineStartupEvent5(std::uint32_t value) {
    toClient([&](ITuifClient& c) { c.onEngineStartupEvent5(value); });
}
void Tuif::onEngineStartupEvent6(std::int32_t number, const std::string& text) {
    // The text is handed on without a copy and is valid only until this call returns, so a client
    // that needs it later must keep its own.
    toClient([&](ITuifClient& c) { c.onEngineStartupEvent6(number, text); });
}
void Tuif::onEngineStartupEvent7() {
    toClient([&](ITuifClient& c) { c.onEngineStartupEvent7(); });
}
void Tuif::onEngineStartupEvent8(bool value) {
    toClient([&](ITuifClient& c) { c.onEngineStartupEvent8(value); });
}

} // namespace zell::dvcprx::rdx_tarvo
