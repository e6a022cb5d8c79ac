#pragma once
// What the components report to the module.
#include "factory/tuifreports.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zell::dvcprx::rdx_tarvo {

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

// A component's plain pointer to its client (the module), checked against the client's
// owner before each call: a report made after the module is gone reaches nobody.
template <class Client> class ClientRef {
public:
    explicit ClientRef(Client* client) : mClient(client) {}
    // Once, before the component is connected; without an owner the pointer is trusted.
    void bindOwner(std::weak_ptr<const void> owner) {
        mOwner = std::move(owner);
        mBound = true;
    }
    // False when the call was dropped.
    template <class Call> bool call(Call&& call) const {
        if (mClient == nullptr) return false;
        if (!mBound) {
            call(*mClient);
            return true;
        }
        const auto held = mOwner.lock();
        if (!held) return false;
        call(*mClient);
        return true;
    }

private:
    Client* mClient;
    std::weak_ptr<const void> mOwner;
    bool mBound = false;
};

} // namespace zell::dvcprx::rdx_tarvo
