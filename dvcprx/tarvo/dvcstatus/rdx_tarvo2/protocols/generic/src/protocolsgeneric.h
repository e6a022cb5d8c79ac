#pragma once
// The module object: life cycle under the host, routing of component reports to the two
// clients, and the clients' requests.

#include "generic/accessor.h"
#include "generic/board.h"
#include "generic/componentclients.h"
#include "generic/fmvl.h"
#include "generic/ping.h"
#include "generic/tuif.h"

#include "interfaces/active_object.h"
#include "interfaces/rdx_protocols.h"
#include "interfaces/ssm2i.h"
#include "interfaces/systemconfig.h"
#include "interfaces/vel2.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zell::dvcprx::rdx_tarvo {

class Protocols : public zell::iface::vel2::Module,
                  public IControllerStateProtocols,
                  public IPrinterStateProtocols,
                  public IAccessorClient,
                  public ITuifClient,
                  public IPingClient,
                  public std::enable_shared_from_this<Protocols> {
public:
    static constexpr const char* kModuleName = "RDX_PROTOCOLS Module";
    static constexpr const char* kTaskName = "RDX Protocols";

    Protocols();
    ~Protocols() override;
    Protocols(const Protocols&) = delete;
    Protocols& operator=(const Protocols&) = delete;

    // Host phases.
    void registerModule() override;
    void connectModule() override;
    void disconnectModule() override;
    void terminateModule() override;

    // The library's unload, on the unloading thread: the module's running task ends, then
    // the module is released here, each component's tasks ended before it goes. Once this
    // has returned no code of the module runs (unless something else still holds it).
    static void endModule(std::shared_ptr<Protocols> module);
    // Builds the statics that the module's callbacks read (the boot-ROM classifier's
    // tables). The library calls it before it builds its module: statics end in the
    // reverse order of their construction, so these outlive the module's end.
    static void prepareStatics();

    // Factories.
    virtual std::shared_ptr<Accessor> createAccessor() = 0;
    virtual std::shared_ptr<Tuif> createTuif() = 0;
    virtual std::shared_ptr<Board> createBoard() = 0;
    // This factory and createPing() have a body in this class, so a derived class overrides them
    // only to replace the component. The three pure ones above must be supplied.
    virtual std::shared_ptr<Fmvl> createFmvl();
    virtual std::shared_ptr<Ping> createPing();

    // IControllerStateProtocols. Each request but setClient and the plug-and-play commit is
    // a task on the module's thread that makes one call on its component.
    void setClient(std::shared_ptr<IControllerState> client) override;
    // The timeout is captured by value since the call returns before the task runs. With
    // ping(500), the task later finds InnerData::ping and calls ping(500) on it, or traces the
    // drop if that handle is empty.
    void ping(std::uint32_t timeoutMs) override {
        forward(&InnerData::ping, "zell::dvcprx::rdx_tarvo::Protocols::ping",
                [timeoutMs](Ping& p) { p.ping(timeoutMs); });
    }
    void connectTuifDevice() override {
        forward(&InnerData::tuif, "zell::dvcprx::rdx_tarvo::Protocols::connectTuifDevice",
                [](Tuif& t) { t.connectDevice(); });
    }
    void disconnectTuifDevice() override {
        forward(&InnerData::tuif, "zell::dvcprx::rdx_tarvo::Protocols::disconnectTuifDevice",
                [](Tuif& t) { t.disconnectDevice(); });
    }
    void gotoNormalMode() override {
        forward(&InnerData::tuif, "zell::dvcprx::rdx_tarvo::Protocols::gotoNormalMode",
                [](Tuif& t) { t.gotoNormalMode(); });
    }
    void getVersions() override {
        forward(&InnerData::tuif, "zell::dvcprx::rdx_tarvo::Protocols::getVersions",
                [](Tuif& t) { t.getVersions(); });
    }
    void enableWatchdog() override {
        forward(&InnerData::tuif, "zell::dvcprx::rdx_tarvo::Protocols::enableWatchdog",
                [](Tuif& t) { t.enableWatchdog(); });
    }
    void disableWatchdog() override {
        forward(&InnerData::tuif, "zell::dvcprx::rdx_tarvo::Protocols::disableWatchdog",
                [](Tuif& t) { t.disableWatchdog(); });
    }
    void connectAccessorDevice() override {
        forward(&InnerData::accessor, "zell::dvcprx::rdx_tarvo::Protocols::connectAccessorDevice",
                [](Accessor& a) { a.connectDevice(); });
    }
    void disconnectAccessorDevice() override {
        forward(&InnerData::accessor, "zell::dvcprx::rdx_tarvo::Protocols::disconnectAccessorDevice",
                [](Accessor& a) { a.disconnectDevice(); });
    }
    void triggerPlugAndPlayCommit() override;
    void reportPrinterReady() override {
        forward(&InnerData::board, "zell::dvcprx::rdx_tarvo::Protocols::reportPrinterReady",
                [](Board& b) { b.reportPrinterReady(); });
    }
    void sendFmvlRequest1() override {
        forward(&InnerData::fmvl, "zell::dvcprx::rdx_tarvo::Protocols::sendFmvlRequest1",
                [](Fmvl& f) { f.sendFmvlRequest1(); });
    }
    void sendFmvlRequest2() override {
        forward(&InnerData::fmvl, "zell::dvcprx::rdx_tarvo::Protocols::sendFmvlRequest2",
                [](Fmvl& f) { f.sendFmvlRequest2(); });
    }

    // IPrinterStateProtocols
    void setClient(std::shared_ptr<IPrinterState> client) override;
    // Two queues are crossed here: this task runs on the module's thread, and Tuif::sendToStandby
    // posts a second one to its own. The low power, sleep and shutdown commands make only the
    // first hop, because Tuif sends those on the thread that calls it.
    void sendToStandby() override {
        forward(&InnerData::tuif, "zell::dvcprx::rdx_tarvo::Protocols::sendToStandby",
                [](Tuif& t) { t.sendToStandby(); });
    }
    void sendToLowPower() override {
        forward(&InnerData::tuif, "zell::dvcprx::rdx_tarvo::Protocols::sendToLowPower",
                [](Tuif& t) { t.sendToLowPower(); });
    }
    void sendToSleep() override {
        forward(&InnerData::tuif, "zell::dvcprx::rdx_tarvo::Protocols::sendToSleep",
                [](Tuif& t) { t.sendToSleep(); });
    }
    void sendShutdown() override {
        forward(&InnerData::tuif, "zell::dvcprx::rdx_tarvo::Protocols::sendShutdown",
                [](Tuif& t) { t.sendShutdown(); });
    }
    void sendForcedShutdown() override {
        forward(&InnerData::tuif, "zell::dvcprx::rdx_tarvo::Protocols::sendForcedShutdown",
                [](Tuif& t) { t.sendForcedShutdown(); });
    }
    void sendReboot() override {
        forward(&InnerData::tuif, "zell::dvcprx::rdx_tarvo::Protocols::sendReboot",
                [](Tuif& t) { t.sendReboot(); });
    }

    // IAccessorClient
    void onAccessorConnected() override;
    void onAccessorDisconnected() override;

    // ITuifClient
    void onTuifConnected(std::int32_t value) override;
    // The connection and start-up event callbacks arrive on the link service's thread, not on the
    // module's, so their implementations must not touch InnerData directly.
    void onTuifConnecting(std::int32_t value) override;
    void onTuifDisconnected() override;
    // This one and the argument-free engine reports below come from a task of the Tuif. Their
    // order relative to the connection callbacks is therefore not fixed.
    void onDevicePowerStateChanged(TuifDeviceState state) override;
    void onDeviceStatusNormal() override;
    void onDeviceStatusComplete() override;
    void onEnterBootrom() override;
    void onEngineIsRebooting() override;
    void onRequestRebootViaPowerSwitch() override;
    void onEngineStartupEvent1(bool value) override;
    // The text is borrowed for the duration of the call; work posted from here has to capture a
    // copy.
    void onEngineStartupEvent6(std::int32_t number, const std::string& text) override;
    void onEngineStartupEvent7() override;
    void onEngineStartupEvent8(bool value) override;
    void onEngineStartupEvent4(std::uint32_t value) override;
    void onEngineStartupEvent5(std::uint32_t value) override;
    void onEngineStartupEvent2(std::uint32_t value) override;
    void onEngineStartupEvent3(std::uint32_t value) override;

    // IPingClient
    void onPingFailed() override;
    void onPingSucceeded() override;

    // The printer-state client's code for an engine power state.
    static PrinterPowerCode toPrinterPowerCode(TuifDeviceState state);

    // An empty component handle means "not connected", and forward() relies on that test. Filling
    // or clearing a handle is thus what switches the requests for that component on or off.
    struct InnerData {
        std::shared_ptr<IControllerState> mControllerState;
        std::shared_ptr<IPrinterState> mPrinterState;
        std::shared_ptr<zell::iface::systemconfig::ISystemConfig> systemConfig;
        std::shared_ptr<zell::iface::systemconfig::SystemConfigSession> systemConfigSession;
        std::shared_ptr<zell::iface::ssm2i::SsmSession> ssmSession;
        std::shared_ptr<Accessor> accessor;
        std::shared_ptr<Tuif> tuif;
        std::shared_ptr<Board> board;
        std::shared_ptr<Fmvl> fmvl;
        std::shared_ptr<Ping> ping;
    };

protected:
    // Runs the work on the module's thread.
    template <class Work> void post(Work work) { mPoster.post(std::move(work)); }
    // Only on the module's thread.
    InnerData& inner() { return mInner.get(); }

private:
    // Posts the call on the component; dropped with a trace while it is not connected.
    template <class Handle, class Call>
    void forward(Handle InnerData::*component, const char* request, Call call) {
        post([this, component, request, call = std::move(call)] {
            const Handle& handle = mInner.get().*component;
            if (handle)
                call(*handle);
            else
                traceDropped(request);
        });
    }
    static void traceDropped(const char* request);
    template <class Call> void toController(const char* report, Call call);
    template <class Call> void toPrinter(const char* report, Call call);
    void runPlugAndPlayCommit();
    // The components' reports check this module's handle before they reach it.
    template <class Component> void adopt(const std::shared_ptr<Component>& component);
    // The components, each ending its tasks and closing its sessions, then the clients and
    // sessions; done again, it finds nothing.
    void releaseComponents();
    // The clients, then the sessions, the configuration session closed before it goes.
    static void releaseClientsAndSessions(InnerData& inner);

    std::shared_ptr<zell::iface::ao::IActiveObject> mActiveObject;
    zell::iface::ao::Inner<InnerData> mInner;
    // Last: it stops our object before the rest of us goes.
    zell::iface::ao::BoundPoster<Protocols> mPoster{this, mActiveObject};
};

} // namespace zell::dvcprx::rdx_tarvo
