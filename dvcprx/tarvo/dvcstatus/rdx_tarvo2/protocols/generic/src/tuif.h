#pragma once
// The module's component for the engine link service: its session and start-up
// service, the engine commands, and the engine's reports passed on to the module.
#include "generic/componentclients.h"

#include "factory/tuifmessagefactory.h"
#include "interfaces/active_object.h"
#include "interfaces/tuifi.h"

#include <cstdint>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zell::dvcprx::rdx_tarvo {

// The state's name; "???" (after a fatal report) for a value outside the four.
const char* toString(TuifDeviceState state);

class Tuif : public zell::iface::tuifi::ISessionClient,
             public zell::iface::tuifi::IEngineStartupEventClient,
             public std::enable_shared_from_this<Tuif>,
             public ITuifReports {
public:
    struct InnerData {
        // The last state the engine reported; decides the standby command.
        TuifDeviceState deviceState = TuifStateSleep;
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
    // Before the last handle goes: no task of ours runs or starts once this has returned
    // (called from another thread, it waits for the running one).
    void endTasks() { mActiveObject->stop(); }
    // After endTasks, before the last handle goes: the session closed here. Not from
    // within a task of ours, which would go on using them: the destructor closes them then.
    void endSessions() {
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
    // Whether a session is set, without taking the lock or the handle.
    bool hasSession() const { return mHasSession.load(std::memory_order_acquire); }
    std::shared_ptr<zell::iface::tuifi::EngineStartupService> startupService() const;
    template <class Work> void post(Work work) { mPoster.post(std::move(work)); }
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

    std::shared_ptr<zell::iface::ao::IActiveObject> mActiveObject;
    zell::iface::ao::Inner<InnerData> mInner;
    // The handles are written on the module's thread and read by tasks on ours.
    mutable std::mutex mHandlesMutex;
    std::shared_ptr<zell::iface::tuifi::ITuif> mLink;
    std::shared_ptr<zell::iface::tuifi::TuifSession> mSession;
    std::shared_ptr<zell::iface::tuifi::EngineStartupService> mStartupService;
    std::atomic<bool> mHasSession{false}; // follows mSession, written under the lock
    // Sessions taken out of use and not yet closed, with their link.
    struct SetAside {
        std::shared_ptr<zell::iface::tuifi::TuifSession> session;
        std::shared_ptr<zell::iface::tuifi::ITuif> link;
    };
    std::vector<SetAside> mSetAside;
    // What the service was given in our place; it holds us weakly.
    std::shared_ptr<zell::iface::IReference> mServiceLink;
    ClientRef<ITuifClient> mClient;
    std::shared_ptr<ITuifMessageFactory> mMessageFactory;
    // Last: it stops our object before the rest of us goes.
    zell::iface::ao::BoundPoster<Tuif> mPoster{this, mActiveObject};
};

} // namespace zell::dvcprx::rdx_tarvo
