#pragma once
// What the engine link's message factory reports to its owner (the Tuif), and the engine
// power states it decodes.

namespace zell::dvcprx::rdx_tarvo {

enum TuifDeviceState : int {
    TuifStateLowPower = 0,
    TuifStateEnergySaver = 1,
    TuifStateSleep = 2,
    TuifStateStandby = 3,
};

// Each report only posts: the factory calls them on the engine link service's thread.
class ITuifReports {
public:
    virtual void onDevicePowerStateChanged(TuifDeviceState state) = 0;
    virtual void onDeviceStatusNormal() = 0;
    virtual void onDeviceStatusComplete() = 0;
    virtual void onEnterBootrom() = 0;
    virtual void onEngineIsRebooting() = 0;
    virtual void onRequestRebootViaPowerSwitch() = 0;

protected:
    // Never owned through this interface.
    ~ITuifReports() = default;
};

} // namespace zell::dvcprx::rdx_tarvo
