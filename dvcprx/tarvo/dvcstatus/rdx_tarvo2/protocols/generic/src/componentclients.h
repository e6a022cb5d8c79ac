#pragma once
// What the components report to the module.
#include <cstdint>
#include <string>

namespace zell::dvcprx::rdx_tarvo {

enum TuifDeviceState : int {
    TuifStateLowPower = 0,
    TuifStateEnergySaver = 1,
    TuifStateSleep = 2,
    TuifStateStandby = 3,
};

class IAccessorClient {
public:
    virtual void onAccessorConnected() = 0;
    virtual void onAccessorDisconnected() = 0;
};

class ITuifClient {
public:
    virtual void onTuifConnected(std::int32_t value) = 0;
    virtual void onTuifConnecting(std::int32_t value) = 0;
    virtual void onTuifDisconnected() = 0;
    virtual void onDevicePowerStateChanged(TuifDeviceState state) = 0;
    virtual void onDeviceStatusNormal() = 0;
    virtual void onDeviceStatusComplete() = 0;
    virtual void onEnterBootrom() = 0;
    virtual void onEngineIsRebooting() = 0;
    virtual void onRequestRebootViaPowerSwitch() = 0;
    virtual void onEngineStartupEvent1(bool value) = 0;
    virtual void onEngineStartupEvent6(std::int32_t number, const std::string& text) = 0;
    virtual void onEngineStartupEvent7() = 0;
    virtual void onEngineStartupEvent8(bool value) = 0;
    virtual void onEngineStartupEvent4(std::uint32_t value) = 0;
    virtual void onEngineStartupEvent5(std::uint32_t value) = 0;
    virtual void onEngineStartupEvent2(std::uint32_t value) = 0;
    virtual void onEngineStartupEvent3(std::uint32_t value) = 0;
};

class IPingClient {
public:
    virtual void onPingFailed() = 0;
    virtual void onPingSucceeded() = 0;
};

} // namespace zell::dvcprx::rdx_tarvo
