#pragma once
// The module object: life cycle under the host, routing of component reports to the two
// clients, and the clients' requests.

#include "componentclients.h"

#include "proglibs/interfaces/active_object.h"
#include "proglibs/interfaces/rdx_protocols.h"
#include "proglibs/interfaces/ssm2i.h"
#include "proglibs/interfaces/systemconfig.h"
#include "proglibs/interfaces/vel2.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zell::dvcprx::rdx_tarvo {

class Accessor;
class Tuif;
class Board;
class Fmvl;
class Ping;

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

    // Factories.
    virtual std::shared_ptr<Accessor> createAccessor() = 0;
    virtual std::shared_ptr<Tuif> createTuif() = 0;
    virtual std::shared_ptr<Board> createBoard() = 0;
    virtual std::shared_ptr<Fmvl> createFmvl();
    virtual std::shared_ptr<Ping> createPing();

    // IControllerStateProtocols
    void setClient(std::shared_ptr<IControllerState> client) override;
    void ping(std::uint32_t timeoutMs) override;
    void connectTuifDevice() override;
    void disconnectTuifDevice() override;
    void gotoNormalMode() override;
    void getVersions() override;
    void enableWatchdog() override;
    void disableWatchdog() override;
    void connectAccessorDevice() override;
    void disconnectAccessorDevice() override;
    void triggerPlugAndPlayCommit() override;
    void reportPrinterReady() override;
    void sendFmvlRequest1() override;
    void sendFmvlRequest2() override;

    // IPrinterStateProtocols
    void setClient(std::shared_ptr<IPrinterState> client) override;
    void sendToStandby() override;
    void sendToLowPower() override;
    void sendToSleep() override;
    void sendShutdown() override;
    void sendForcedShutdown() override;
    void sendReboot() override;

    // IAccessorClient
    void onAccessorConnected() override;
    void onAccessorDisconnected() override;

    // ITuifClient
    void onTuifConnected(std::int32_t value) override;
    void onTuifConnecting(std::int32_t value) override;
    void onTuifDisconnected() override;
    void onDevicePowerStateChanged(TuifDeviceState state) override;
    void onDeviceStatusNormal() override;
    void onDeviceStatusComplete() override;
    void onEnterBootrom() override;
    void onEngineIsRebooting() override;
    void onRequestRebootViaPowerSwitch() override;
    void onEngineStartupEvent1(bool value) override;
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
    template <class Work> void post(Work work) {
        mActiveObject->post(zell::iface::ao::bind(weak_from_this(), std::move(work)));
    }
    // Only on the module's thread.
    InnerData& inner() { return mInner.get(); }

private:
    template <class Handle, class Call>
    void forward(Handle InnerData::*component, const char* request, Call call);
    template <class Call> void toController(const char* report, Call call);
    template <class Call> void toPrinter(const char* report, Call call);
    void runPlugAndPlayCommit();
    // The components' reports check this module's handle before they reach it.
    template <class Component> void adopt(const std::shared_ptr<Component>& component);
    // The clients, then the sessions, the configuration session closed before it goes.
    static void releaseClientsAndSessions(InnerData& inner);

    std::shared_ptr<zell::iface::ao::IActiveObject> mActiveObject;
    zell::iface::ao::Inner<InnerData> mInner;
};

} // namespace zell::dvcprx::rdx_tarvo
