#include "generic/protocolsgeneric.h"

#include "generic/accessor.h"
#include "generic/board.h"
#include "generic/fmvl.h"
#include "generic/ping.h"
#include "generic/tuif.h"

#include "factory/bootrom.h"
#include "interfaces/connector.h"
#include "interfaces/logging.h"

#include <chrono>
#include <thread>
#include <utility>

// Relies on the joining of adjacent literals, so the name has to be a string literal, not a
// variable.
#define RDX_PROTOCOLS_FN(name) "zell::dvcprx::rdx_tarvo::Protocols::" name

namespace zell::dvcprx::rdx_tarvo {

namespace {
constexpr std::int32_t kPlugAndPlayEvent = 11561;
constexpr const char* kPlugAndPlayFinished = "Plug and play finished, reboot required.";

// A component's running task holds the component: it ends first, so that the component goes
// here and not on its own thread (the library may be unloading). Tasks are short; a ping's
// echo is ended early. Its sessions close here too, whoever else still holds it (a service's
// callback under way may): each close waits for the callback under way, so none runs later.
template <class Component> void letGo(std::shared_ptr<Component>& handle) {
    if (!handle) return;
    IComponentEnd& component = *handle;
    component.endTasks();
    component.endSessions();
    handle.reset();
}
} // namespace

Protocols::Protocols()
    : zell::iface::vel2::Module(kModuleName), ActiveComponent(kTaskName), mInner(mActiveObject) {}

Protocols::~Protocols() {
    // No task of ours runs now. Released without a disconnect phase (or not by endModule):
    // the components go, each closing what it opened, and so does our own session.
    releaseComponents();
    RDX_TRACE_EMPTY(2, RDX_PROTOCOLS_FN("~Protocols"));
}

void Protocols::releaseComponents() {
    InnerData& inner = mInner.atTeardown();
    letGo(inner.mPing);
    inner.mFmvl.reset();
    inner.mBoard.reset();
    letGo(inner.mTuif);
    letGo(inner.mAccessor);
    releaseClientsAndSessions(inner);
}

void Protocols::endModule(std::shared_ptr<Protocols> module) {
    if (!module) return;
    module->mActiveObject->stop();
    // The components go here, on the unloading thread, whoever else still holds the module
    // (a service's callback under way may).
    module->releaseComponents();
    module.reset();
}

void Protocols::prepareStatics() {
    zell::dvcprx::tuif::Bootrom::prepare();
}

void Protocols::releaseClientsAndSessions(InnerData& inner) {
    inner.mControllerState.reset();
    inner.mPrinterState.reset();
    inner.mSsmSession.reset();
    if (inner.mSystemConfigSession) inner.mSystemConfigSession->close();
    inner.mSystemConfigSession.reset();
    inner.mSystemConfig.reset();
}

// Needs a module that a shared_ptr already owns, so it cannot be called from the constructor.
// There weak_from_this is empty, and a ClientRef bound to an empty owner drops each report.
template <class Component> void Protocols::adopt(const std::shared_ptr<Component>& component) {
    if (component) component->bindClientOwner(std::weak_ptr<const void>(weak_from_this()));
}

std::shared_ptr<Fmvl> Protocols::createFmvl() {
    return std::make_shared<Fmvl>();
}

// The Ping keeps a plain pointer to the module; adopt has to follow before the first check, so
// that a late outcome is not delivered to a destroyed module.
std::shared_ptr<Ping> Protocols::createPing() {
    return std::make_shared<Ping>(static_cast<IPingClient*>(this));
}

// ---- phases -------------------------------------------------------------------------

void Protocols::registerModule() {
    post([this] {
        RDX_TRACE(1, RDX_PROTOCOLS_FN("registerModule"), "Protocols::registerModule");
        std::shared_ptr<Protocols> self = shared_from_this();
        IConnector::getConnector()->setControllerStateProtocols(
            std::shared_ptr<IControllerStateProtocols>(self));
        IConnector::getConnector()->setPrinterStateProtocols(std::shared_ptr<IPrinterStateProtocols>(self));
        confirmRegisterModule();
    });
}

void Protocols::connectModule() {
    post([this] {
        RDX_TRACE(1, RDX_PROTOCOLS_FN("connectModule"), "Protocols::connectModule");
        InnerData& inner = mInner.get();
        inner.mSystemConfig = zell::iface::systemconfig::ISystemConfig::Connect();
        inner.mSystemConfigSession =
            inner.mSystemConfig ? inner.mSystemConfig->openSession(kTaskName) : nullptr;
        if (auto manager = zell::iface::ssm2i::ISsmManager::Connect())
            inner.mSsmSession = manager->openSession(kTaskName);
        inner.mAccessor = createAccessor();
        adopt(inner.mAccessor);
        inner.mAccessor->connectIPC();
        inner.mTuif = createTuif();
        adopt(inner.mTuif);
        inner.mTuif->connectIPC();
        inner.mBoard = createBoard();
        inner.mBoard->connectIPC();
        inner.mFmvl = createFmvl();
        inner.mFmvl->connectIPC();
        inner.mPing = createPing();
        adopt(inner.mPing);
        confirmConnectModule();
    });
}

void Protocols::disconnectModule() {
    post([this] {
        RDX_TRACE(1, RDX_PROTOCOLS_FN("disconnectModule"), "Protocols::disconnectModule");
        InnerData& inner = mInner.get();
        letGo(inner.mPing);
        if (inner.mFmvl) inner.mFmvl->disconnectIPC();
        inner.mFmvl.reset();
        if (inner.mBoard) inner.mBoard->disconnectIPC();
        inner.mBoard.reset();
        if (inner.mTuif) inner.mTuif->disconnectIPC();
        letGo(inner.mTuif);
        if (inner.mAccessor) inner.mAccessor->disconnectIPC();
        letGo(inner.mAccessor);
        releaseClientsAndSessions(inner);
        confirmDisconnectModule();
    });
}

void Protocols::terminateModule() {
    // The connector may hold the last owners: keep the module alive until the task has
    // confirmed, and while we post, since the task may be over before the post returns.
    const std::shared_ptr<Protocols> self = weak_from_this().lock();
    post([this, self] {
        RDX_TRACE(1, RDX_PROTOCOLS_FN("terminateModule"), "Protocols::terminateModule");
        IConnector::getConnector()->setControllerStateProtocols(nullptr);
        IConnector::getConnector()->setPrinterStateProtocols(nullptr);
        confirmTerminateModule();
    });
}

// ---- routing of component reports ---------------------------------------------------

template <class Call> void Protocols::toController(const char* report, Call call) {
    // The client is looked up when the task runs, not when the report arrives, so one set in
    // between still gets it. The name is captured as a bare pointer and has to outlive the task,
    // as the literals from RDX_PROTOCOLS_FN do.
    post([this, report, call = std::move(call)] {
        InnerData& inner = mInner.get();
        if (!inner.mControllerState) {
            RDX_TRACE(2, report, "No controller-state client: report dropped");
            return;
        }
        call(*inner.mControllerState);
    });
}

// Follows the same rules as toController, for the printer-state client.
template <class Call> void Protocols::toPrinter(const char* report, Call call) {
    post([this, report, call = std::move(call)] {
        InnerData& inner = mInner.get();
        if (!inner.mPrinterState) {
            RDX_TRACE(2, report, "No printer-state client: report dropped");
            return;
        }
        call(*inner.mPrinterState);
    });
}

void Protocols::onAccessorConnected() {
    toController(RDX_PROTOCOLS_FN("onAccessorConnected"),
                 [](IControllerState& c) { c.onAccessorConnected(); });
}

void Protocols::onAccessorDisconnected() {
    toController(RDX_PROTOCOLS_FN("onAccessorDisconnected"),
                 [](IControllerState& c) { c.onAccessorDisconnected(); });
}

void Protocols::onTuifConnected(std::int32_t value) {
    RDX_TRACE(1, RDX_PROTOCOLS_FN("onTuifConnected"), "RDX connected [value=%d]", static_cast<int>(value));
    toController(RDX_PROTOCOLS_FN("onTuifConnected"),
                 [value](IControllerState& c) { c.onTuifConnected(value); });
}

void Protocols::onTuifConnecting(std::int32_t value) {
    RDX_TRACE(2, RDX_PROTOCOLS_FN("onTuifConnecting"), "RDX connecting");
    toController(RDX_PROTOCOLS_FN("onTuifConnecting"),
                 [value](IControllerState& c) { c.onTuifConnecting(value); });
}

void Protocols::onTuifDisconnected() {
    RDX_TRACE(1, RDX_PROTOCOLS_FN("onTuifDisconnected"), "RDX disconnected");
    post([this] {
        InnerData& inner = mInner.get();
        if (inner.mPrinterState)
            inner.mPrinterState->onTuifDisconnected();
        else
            RDX_TRACE(2, RDX_PROTOCOLS_FN("onTuifDisconnected"), "No printer-state client: report dropped");
        if (inner.mControllerState)
            inner.mControllerState->onTuifDisconnected();
        else
            RDX_TRACE(2, RDX_PROTOCOLS_FN("onTuifDisconnected"),
                      "No controller-state client: report dropped");
    });
}

// Low power and energy saver share code 1, so the client cannot tell them apart; sleep gives 3 and
// standby 4. A value that no case names leaves the switch, is reported and gives 5.
PrinterPowerCode Protocols::toPrinterPowerCode(TuifDeviceState state) {
    switch (state) {
    case TuifStateLowPower:
    case TuifStateEnergySaver:
        return 1;
    case TuifStateSleep:
        return 3;
    case TuifStateStandby:
        return 4;
    }
    RDX_FATAL(RDX_PROTOCOLS_FN("onDevicePowerStateChanged"), "Unknown TuifDeviceState");
    return 5;
}

void Protocols::onDevicePowerStateChanged(TuifDeviceState state) {
    // A bad value is reported even when no printer-state client is there to hear the code.
    post([this, state] {
        const PrinterPowerCode code = toPrinterPowerCode(state);
        InnerData& inner = mInner.get();
        if (!inner.mPrinterState) {
            RDX_TRACE(2, RDX_PROTOCOLS_FN("onDevicePowerStateChanged"),
                      "No printer-state client: report dropped");
            return;
        }
        inner.mPrinterState->onPowerStateChanged(code);
    });
}

void Protocols::onDeviceStatusNormal() {
    toPrinter(RDX_PROTOCOLS_FN("onDeviceStatusNormal"), [](IPrinterState& p) { p.onDeviceStatusNormal(); });
}

void Protocols::onDeviceStatusComplete() {
    toPrinter(RDX_PROTOCOLS_FN("onDeviceStatusComplete"),
              [](IPrinterState& p) { p.onDeviceStatusComplete(); });
}

void Protocols::onEnterBootrom() {
    toController(RDX_PROTOCOLS_FN("onEnterBootrom"), [](IControllerState& c) { c.onEnterBootrom(); });
}

void Protocols::onEngineIsRebooting() {
    toController(RDX_PROTOCOLS_FN("onEngineIsRebooting"),
                 [](IControllerState& c) { c.onEngineIsRebooting(); });
}

void Protocols::onRequestRebootViaPowerSwitch() {
    toController(RDX_PROTOCOLS_FN("onRequestRebootViaPowerSwitch"),
                 [](IControllerState& c) { c.onRequestRebootViaPowerSwitch(); });
}

void Protocols::onEngineStartupEvent1(bool value) {
    toController(RDX_PROTOCOLS_FN("onEngineStartupEvent1"),
                 [value](IControllerState& c) { c.onEngineStartupEvent1(value); });
}

void Protocols::onEngineStartupEvent6(std::int32_t number, const std::string& text) {
    // The caller may destroy its string as soon as this returns.
    toController(
        RDX_PROTOCOLS_FN("onEngineStartupEvent6"),
        [number, text = std::string(text)](IControllerState& c) { c.onEngineStartupEvent6(number, text); });
}

void Protocols::onEngineStartupEvent7() {
    toController(RDX_PROTOCOLS_FN("onEngineStartupEvent7"),
                 [](IControllerState& c) { c.onEngineStartupEvent7(); });
}

void Protocols::onEngineStartupEvent8(bool value) {
    toController(RDX_PROTOCOLS_FN("onEngineStartupEvent8"),
                 [value](IControllerState& c) { c.onEngineStartupEvent8(value); });
}

// Start-up events 2 to 5 mean nothing to the clients.
void Protocols::onEngineStartupEvent4(std::uint32_t) {}
void Protocols::onEngineStartupEvent5(std::uint32_t) {}
void Protocols::onEngineStartupEvent2(std::uint32_t) {}
void Protocols::onEngineStartupEvent3(std::uint32_t) {}

// Arrives on the Ping's thread with the Link's mutex held. Posting keeps that short and leaves the
// client's own work, which might lead to the Ping's end, outside the lock.
void Protocols::onPingFailed() {
    toController(RDX_PROTOCOLS_FN("onPingFailed"), [](IControllerState& c) { c.onPingFailed(); });
}

void Protocols::onPingSucceeded() {
    toController(RDX_PROTOCOLS_FN("onPingSucceeded"), [](IControllerState& c) { c.onPingSucceeded(); });
}

// ---- client requests ----------------------------------------------------------------

void Protocols::setClient(std::shared_ptr<IControllerState> client) {
    // The lambda is mutable so that the captured pointer can be moved into InnerData instead of
    // copied.
    post([this, client = std::move(client)]() mutable {
        InnerData& inner = mInner.get();
        // Replacing a client is reported, yet the new one still takes its place. A null pointer
        // removes the client by the same path.
        if (inner.mControllerState) RDX_FATAL(RDX_PROTOCOLS_FN("setClient"), "mControllerState already set");
        inner.mControllerState = std::move(client);
    });
}

// An object that implements both interfaces needs a call for each, with the pointer converted
// first, as the overloads would otherwise be ambiguous.
void Protocols::setClient(std::shared_ptr<IPrinterState> client) {
    post([this, client = std::move(client)]() mutable {
        InnerData& inner = mInner.get();
        if (inner.mPrinterState) RDX_FATAL(RDX_PROTOCOLS_FN("setClient"), "mPrinterState already set");
        inner.mPrinterState = std::move(client);
    });
}

void Protocols::traceDropped(const char* request) {
    RDX_TRACE(1, request, "Request dropped: component not connected");
}

void Protocols::triggerPlugAndPlayCommit() {
    post([this] { runPlugAndPlayCommit(); });
}

void Protocols::runPlugAndPlayCommit() {
    InnerData& inner = mInner.get();
    const char* fn = RDX_PROTOCOLS_FN("triggerPlugAndPlayCommit");
    if (!inner.mControllerState) {
        RDX_TRACE(1, fn, "Request dropped: no controller-state client");
        return;
    }
    std::shared_ptr<zell::iface::systemconfig::PlugAndPlay> plugAndPlay;
    if (inner.mSystemConfigSession)
        plugAndPlay = inner.mSystemConfigSession->getPlugAndPlay();
    else
        RDX_TRACE(1, fn, "No system configuration session: commit not run");
    if (!plugAndPlay) {
        if (inner.mSystemConfigSession) RDX_TRACE(1, fn, "No plug and play object: commit not run");
        inner.mControllerState->onPlugAndPlayCommitFinished(false);
        return;
    }
    const int status = plugAndPlay->commit();
    plugAndPlay.reset();

    if (status == 0) {
        ZELL_SYSTEM_EVENT(::zell::log::kComponent, fn, kPlugAndPlayFinished);
        if (inner.mSsmSession)
            inner.mSsmSession->requestReboot();
        else
            RDX_TRACE(1, fn, "No SSM session: reboot not requested");
        inner.mControllerState->onPlugAndPlayCommitFinished(true);
    } else if (status == 2 || status == 3) {
        inner.mControllerState->reportEvent(kPlugAndPlayEvent);
        inner.mControllerState->onPlugAndPlayCommitFinished(true);
    } else {
        inner.mControllerState->onPlugAndPlayCommitFinished(false);
    }
}

} // namespace zell::dvcprx::rdx_tarvo
