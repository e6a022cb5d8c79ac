/*
 * Carries the traffic between the module and its two clients in both directions. A client hands
 * its callback object to setClient and then makes requests; no request returns a value, so news
 * comes back through IControllerState or IPrinterState. The hook templates implement the request
 * side by turning each request into one call of a callable, made directly on the caller's thread
 * without a queue.
 */
#pragma once
// The module's protocol interfaces offered to the controller-state and printer-state
// clients through the connector, and the clients' callback interfaces.
#include "interfaces/platform_api.h"

ZELL_PLATFORM_API_BEGIN
#include "interfaces/ireference.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace zell::dvcprx::rdx_tarvo {

// Method order matters in this and the other interfaces: calls go through the virtual table, so
// inserting or moving a method shifts the slots after it, and everything built against this header
// must then be rebuilt together.
class IControllerState : public zell::iface::IReference {
public:
    virtual void onPingFailed() = 0;
    virtual void onPingSucceeded() = 0;
    virtual void onTuifConnected(std::int32_t value) = 0;
    virtual void onTuifConnecting(std::int32_t value) = 0;
    virtual void onTuifDisconnected() = 0;
    virtual void onEnterBootrom() = 0;
    virtual void onEngineIsRebooting() = 0;
    virtual void onRequestRebootViaPowerSwitch() = 0;
    virtual void onAccessorConnected() = 0;
    virtual void onAccessorDisconnected() = 0;
    virtual void reportEvent(std::int32_t eventNumber) = 0;
    virtual void onPlugAndPlayCommitFinished(bool success) = 0;
    // Events 1, 6, 7 and 8 take the same arguments as in tuifi::IEngineStartupEventClient. Events
    // 2 to 5 of that interface have no counterpart here, so passing one on to the client needs a
    // new method.
    virtual void onEngineStartupEvent6(std::int32_t number, const std::string& text) = 0;
    virtual void onEngineStartupEvent7() = 0;
    virtual void onEngineStartupEvent1(bool value) = 0;
    virtual void onEngineStartupEvent8(bool value) = 0;
};

using PrinterPowerCode = std::int32_t;

class IPrinterState : public zell::iface::IReference {
public:
    // PrinterPowerCode is only an alias of std::int32_t, so the compiler won't notice another
    // integer passed by mistake.
    virtual void onPowerStateChanged(PrinterPowerCode code) = 0;
    // Has the same signature as in IControllerState, so a class deriving from both interfaces
    // answers both with one override.
    virtual void onTuifDisconnected() = 0;
    virtual void onDeviceStatusNormal() = 0;
    virtual void onDeviceStatusComplete() = 0;
};

class IControllerStateProtocols : public zell::iface::IReference {
public:
    virtual void setClient(std::shared_ptr<IControllerState> client) = 0;
    // The timeout is unsigned: a caller passing -1 asks for 4294967295 ms, about 49.7 days.
    virtual void ping(std::uint32_t timeoutMs) = 0;
    virtual void connectTuifDevice() = 0;
    virtual void disconnectTuifDevice() = 0;
    virtual void gotoNormalMode() = 0;
    virtual void getVersions() = 0;
    virtual void enableWatchdog() = 0;
    virtual void disableWatchdog() = 0;
    virtual void connectAccessorDevice() = 0;
    virtual void disconnectAccessorDevice() = 0;
    virtual void triggerPlugAndPlayCommit() = 0;
    virtual void reportPrinterReady() = 0;
    virtual void sendFmvlRequest1() = 0;
    virtual void sendFmvlRequest2() = 0;
};

class IPrinterStateProtocols : public zell::iface::IReference {
public:
    virtual void setClient(std::shared_ptr<IPrinterState> client) = 0;
    virtual void sendToStandby() = 0;
    virtual void sendToLowPower() = 0;
    virtual void sendToSleep() = 0;
    virtual void sendShutdown() = 0;
    virtual void sendForcedShutdown() = 0;
    virtual void sendReboot() = 0;
};

// Each interface with every request handed to one callable, `hook(operation, arguments...)`,
// by the operation's name and with its argument as given: a stand-in for the module, for
// whatever stands between it and the clients (the connector, a host's request table). A
// request added to an interface above gets its line in the interface's hook below.
template <class Hook> class ControllerStateProtocolsHook : public IControllerStateProtocols {
public:
    // The hook must accept three forms of call: the name alone, the name with a std::uint32_t
    // (ping), and the name with a client handle (setClient). A generic lambda with a parameter
    // pack covers them all. Whatever it returns is ignored.
    explicit ControllerStateProtocolsHook(Hook hook) : mHook(std::move(hook)) {}
    // The handle is moved on without a test, so the hook also sees an empty one.
    void setClient(std::shared_ptr<IControllerState> client) override {
        mHook("setClient", std::move(client));
    }
    void ping(std::uint32_t timeoutMs) override { mHook("ping", timeoutMs); }
    void connectTuifDevice() override { mHook("connectTuifDevice"); }
    void disconnectTuifDevice() override { mHook("disconnectTuifDevice"); }
    void gotoNormalMode() override { mHook("gotoNormalMode"); }
    void getVersions() override { mHook("getVersions"); }
    void enableWatchdog() override { mHook("enableWatchdog"); }
    void disableWatchdog() override { mHook("disableWatchdog"); }
    void connectAccessorDevice() override { mHook("connectAccessorDevice"); }
    void disconnectAccessorDevice() override { mHook("disconnectAccessorDevice"); }
    void triggerPlugAndPlayCommit() override { mHook("triggerPlugAndPlayCommit"); }
    void reportPrinterReady() override { mHook("reportPrinterReady"); }
    void sendFmvlRequest1() override { mHook("sendFmvlRequest1"); }
    void sendFmvlRequest2() override { mHook("sendFmvlRequest2"); }

private:
    // Held by value, so its state lives as long as this object; a hook that shares state must
    // capture a handle to it. No lock is taken around the calls, so a hook used from several
    // threads needs its own.
    Hook mHook;
};

template <class Hook> class PrinterStateProtocolsHook : public IPrinterStateProtocols {
public:
    explicit PrinterStateProtocolsHook(Hook hook) : mHook(std::move(hook)) {}
    // The operation has the same name as in ControllerStateProtocolsHook; a callable serving both
    // templates can tell them apart only by the type of the handle.
    void setClient(std::shared_ptr<IPrinterState> client) override { mHook("setClient", std::move(client)); }
    void sendToStandby() override { mHook("sendToStandby"); }
    void sendToLowPower() override { mHook("sendToLowPower"); }
    void sendToSleep() override { mHook("sendToSleep"); }
    void sendShutdown() override { mHook("sendShutdown"); }
    void sendForcedShutdown() override { mHook("sendForcedShutdown"); }
    void sendReboot() override { mHook("sendReboot"); }

private:
    Hook mHook;
};

} // namespace zell::dvcprx::rdx_tarvo

ZELL_PLATFORM_API_END
