#pragma once
// Controller-state and printer-state clients that hand every call the module makes on
// them to one hook, as the operation's name and its arguments. The test fixtures, rdxhost
// and the benchmarks differ only in their hooks, so a new callback is written once.

#include "interfaces/rdx_protocols.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace rdxclients {

// Borrowed for the hook's call only: nothing is allocated on the way to the hook (the
// benchmarks count allocations on the module's threads).
using Arg = std::variant<long long, bool, std::string_view>;

struct ClientCall {
    std::string_view client;    // "controller" or "printer"
    std::string_view operation; // as the interface names it, e.g. "onTuifConnected"
    std::array<Arg, 2> argStore{};
    std::size_t argCount = 0;
    std::span<const Arg> args() const { return {argStore.data(), argCount}; }
};

// Called on whichever thread the module calls the client on.
using CallHook = std::function<void(const ClientCall&)>;

template <class... Args>
void callHook(const CallHook& hook, std::string_view client, std::string_view operation, Args... args) {
    if (!hook) return;
    const ClientCall call{client, operation, {Arg(args)...}, sizeof...(Args)};
    hook(call);
}

// "onTuifConnected(1)", "onEngineStartupEvent6(3,text)", bools as true or false.
std::string describe(const ClientCall& call);

class RecordingControllerState : public zell::dvcprx::rdx_tarvo::IControllerState {
public:
    explicit RecordingControllerState(CallHook hook) : mHook(std::move(hook)) {}

    void onPingFailed() override;
    void onPingSucceeded() override;
    void onTuifConnected(std::int32_t value) override;
    void onTuifConnecting(std::int32_t value) override;
    void onTuifDisconnected() override;
    void onEnterBootrom() override;
    void onEngineIsRebooting() override;
    void onRequestRebootViaPowerSwitch() override;
    void onAccessorConnected() override;
    void onAccessorDisconnected() override;
    void reportEvent(std::int32_t eventNumber) override;
    void onPlugAndPlayCommitFinished(bool success) override;
    void onEngineStartupEvent6(std::int32_t number, const std::string& text) override;
    void onEngineStartupEvent7() override;
    void onEngineStartupEvent1(bool value) override;
    void onEngineStartupEvent8(bool value) override;

private:
    template <class... Args> void record(std::string_view operation, Args... args) {
        callHook(mHook, "controller", operation, args...);
    }
    CallHook mHook;
};

class RecordingPrinterState : public zell::dvcprx::rdx_tarvo::IPrinterState {
public:
    explicit RecordingPrinterState(CallHook hook) : mHook(std::move(hook)) {}

    void onPowerStateChanged(zell::dvcprx::rdx_tarvo::PrinterPowerCode code) override;
    void onTuifDisconnected() override;
    void onDeviceStatusNormal() override;
    void onDeviceStatusComplete() override;

private:
    template <class... Args> void record(std::string_view operation, Args... args) {
        callHook(mHook, "printer", operation, args...);
    }
    CallHook mHook;
};

} // namespace rdxclients
