#pragma once
// The module's component for the engine link service: its session and start-up
// service, the engine commands, and the engine's reports passed on to the module.
#include "generic/component.h"
#include "generic/componentclients.h"

#include "factory/tuifmessagefactory.h"
#include "interfaces/active_object.h"
#include "interfaces/tuifi.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zell::dvcprx::rdx_tarvo {

// The state's name; "???" (after a fatal report) for a value outside the four.
const char* toString(TuifDeviceState state);

class Tuif : public zell::iface::tuifi::ISessionClient,
             public zell::iface::tuifi::IEngineStartupEventClient,
             public ActiveComponent<Tuif>,
             public IComponentEnd,
             public ITuifReports {
public:
    struct InnerData {
        // The last state the engine reported; decides the standby command.
        TuifDeviceState mDeviceState = TuifStateSleep;
    };

    Tuif(ITuifClient* client, std::shared_ptr<ITuifMessageFactory> factory);
    ~Tuif() override;
    Tuif(const Tuif&) = delete;
    Tuif& operator=(const Tuif&) = delete;

    // ISessionClient: passed on to the client at once, on the service's thread.
    void onConnecting(std::int32_t value) override;
    void onConnected(std::int32_t value) override;
    void onDisconnected() override;

    virtual std::string getDeviceAddress();
    virtual void sendToStandby();
    virtual void sendToLowPower();
    virtual void sendToSleep();
    virtual void sendShutdown();
    virtual void sendForcedShutdown();
    virtual void sendReboot();

    // IEngineStartupEventClient: passed on at once as well.
    void onEngineStartupEvent1(bool value) override;
    void onEngineStartupEvent2(std::uint32_t value) override;
    void onEngineStartupEvent3(std::uint32_t value) override;
    void onEngineStartupEvent4(std::uint32_t value) override;
    void onEngineStartupEvent5(std::uint32_t value) override;
    void onEngineStartupEvent6(std::int32_t number, const std::string& text) override;
    void onEngineStartupEvent7() override;
    void onEngineStartupEvent8(bool value) override;

    // Once, before connectIPC: the client's owner, checked before each report.
    void bindClientOwner(std::weak_ptr<const void> owner) { mClient.bindOwner(std::move(owner)); }
    // IComponentEnd: endSessions closes the session.
    void endTasks() override { mActiveObject->stop(); }
    void endSessions() override {
        if (mActiveObject->taskUnderWay()) return;
        closeSession();
    }

    void connectIPC();
    void disconnectIPC();
    void connectDevice();
    void disconnectDevice();
    void enableWatchdog();
    void disableWatchdog();
    void gotoNormalMode();
    void getVersions();

    // ITuifReports: the message factory's reports; each only posts.
    void onDevicePowerStateChanged(TuifDeviceState state) override;
    void onDeviceStatusNormal() override;
    void onDeviceStatusComplete() override;
    void onEnterBootrom() override;
    void onEngineIsRebooting() override;
    void onRequestRebootViaPowerSwitch() override;

private:
    std::shared_ptr<zell::iface::tuifi::TuifSession> session() const;
    // Whether a session is set, without taking the lock or the handle: the caller of a
    // command asks it while our task may hold the lock for the command before (a flood of
    // standby requests runs at about half the rate through the lock).
    bool hasSession() const { return mHasSession.load(std::memory_order_acquire); }
    std::shared_ptr<zell::iface::tuifi::EngineStartupService> startupService() const;
    template <class Call> void toClient(Call call) { mClient.call(call); }
    // A task operation: on our thread, traced, carried out on the handle `take` gives then,
    // or traced as dropped when there is none.
    template <class Service>
    void task(const char* function, const char* name, std::shared_ptr<Service> (Tuif::*take)() const,
              void (Service::*operation)(), const char* missing);
    // A power command sent at once: the caller's thread is the one the engine expects it on.
    void directCommand(const char* function, void (ITuifMessageFactory::*send)(ITuifMessageFactory::Session));
    // A report of the message factory, passed on to the client on our thread.
    void report(const char* function, const char* text, void (ITuifClient::*passOn)());
    // Takes the session out of use; closeSetAside closes it and withdraws the factory.
    void setAsideSession();
    void closeSetAside();
    // Both at once; the caller holds no lock.
    void closeSession();

    zell::iface::ao::Inner<InnerData> mInner;
    // The handles are written on the module's thread and read by tasks on ours.
    mutable std::mutex mHandlesMutex;
    std::shared_ptr<zell::iface::tuifi::ITuif> mService;
    std::shared_ptr<zell::iface::tuifi::TuifSession> mSession;
    std::shared_ptr<zell::iface::tuifi::EngineStartupService> mStartupService;
    std::atomic<bool> mHasSession{false}; // follows mSession, written under the lock
    // Sessions taken out of use and not yet closed, with their service.
    struct SetAside {
        std::shared_ptr<zell::iface::tuifi::TuifSession> mSession;
        std::shared_ptr<zell::iface::tuifi::ITuif> mService;
    };
    std::vector<SetAside> mSetAside;
    // What the service was given in our place; it holds us weakly.
    std::shared_ptr<zell::iface::IReference> mForwarder;
    ClientRef<ITuifClient> mClient;
    std::shared_ptr<ITuifMessageFactory> mMessageFactory;
};

} // namespace zell::dvcprx::rdx_tarvo
