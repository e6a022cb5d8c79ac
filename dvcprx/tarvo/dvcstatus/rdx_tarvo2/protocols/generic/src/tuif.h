#pragma once
// STUB: public surface the module relies on; the engine link work replaces the rest.
#include "componentclients.h"
#include <memory>
#include <string>
namespace zell::dvcprx::rdx_tarvo {
class Tuif : public std::enable_shared_from_this<Tuif> {
public:
    explicit Tuif(ITuifClient* client) : mClient(client) {}
    virtual ~Tuif() = default;
    void connectIPC() {}
    void disconnectIPC() {}
    void connectDevice() {}
    void disconnectDevice() {}
    void enableWatchdog() {}
    void disableWatchdog() {}
    void gotoNormalMode() {}
    void getVersions() {}
    virtual std::string getDeviceAddress() { return {}; }
    virtual void sendToStandby() {}
    virtual void sendToLowPower() {}
    virtual void sendToSleep() {}
    virtual void sendShutdown() {}
    virtual void sendForcedShutdown() {}
    virtual void sendReboot() {}
protected:
    ITuifClient* mClient;
};
} // namespace zell::dvcprx::rdx_tarvo
