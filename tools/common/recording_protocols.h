#pragma once
// The module's side of both protocol interfaces, handing every request it is asked for to
// one hook: for tests of what stands between the clients and the module (the connector,
// rdxhost's requests table). A new request is one line here.

#include "recording_clients.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

namespace rdxclients {

class RecordingProtocols : public zell::dvcprx::rdx_tarvo::IControllerStateProtocols,
                           public zell::dvcprx::rdx_tarvo::IPrinterStateProtocols {
public:
    // setClient's argument is "client", or "empty" for an empty handle.
    explicit RecordingProtocols(CallHook hook = {}) : mHook(std::move(hook)) {}

    void setClient(std::shared_ptr<zell::dvcprx::rdx_tarvo::IControllerState> client) override {
        controller("setClient", std::string_view(client ? "client" : "empty"));
    }
    void ping(std::uint32_t timeoutMs) override { controller("ping", static_cast<long long>(timeoutMs)); }
    void connectTuifDevice() override { controller("connectTuifDevice"); }
    void disconnectTuifDevice() override { controller("disconnectTuifDevice"); }
    void gotoNormalMode() override { controller("gotoNormalMode"); }
    void getVersions() override { controller("getVersions"); }
    void enableWatchdog() override { controller("enableWatchdog"); }
    void disableWatchdog() override { controller("disableWatchdog"); }
    void connectAccessorDevice() override { controller("connectAccessorDevice"); }
    void disconnectAccessorDevice() override { controller("disconnectAccessorDevice"); }
    void triggerPlugAndPlayCommit() override { controller("triggerPlugAndPlayCommit"); }
    void reportPrinterReady() override { controller("reportPrinterReady"); }
    void sendFmvlRequest1() override { controller("sendFmvlRequest1"); }
    void sendFmvlRequest2() override { controller("sendFmvlRequest2"); }

    void setClient(std::shared_ptr<zell::dvcprx::rdx_tarvo::IPrinterState> client) override {
        printer("setClient", std::string_view(client ? "client" : "empty"));
    }
    void sendToStandby() override { printer("sendToStandby"); }
    void sendToLowPower() override { printer("sendToLowPower"); }
    void sendToSleep() override { printer("sendToSleep"); }
    void sendShutdown() override { printer("sendShutdown"); }
    void sendForcedShutdown() override { printer("sendForcedShutdown"); }
    void sendReboot() override { printer("sendReboot"); }

private:
    template <class... Args> void controller(std::string_view operation, Args... args) {
        callHook(mHook, "controller", operation, args...);
    }
    template <class... Args> void printer(std::string_view operation, Args... args) {
        callHook(mHook, "printer", operation, args...);
    }
    CallHook mHook;
};

} // namespace rdxclients
