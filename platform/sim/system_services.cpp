// Simulated system configuration service and SSM manager.
#include "platform/sim/engine.h"
#include "platform/sim/internal.h"

#include "platform/platform.h"
#include "interfaces/ssm2i.h"
#include "interfaces/systemconfig.h"

#include <atomic>
#include <memory>

namespace zell::platform::sim {
namespace {

// Atomic, so the Engine or a reset can change it while another thread is in commit.
std::atomic<int> gPlugAndPlayStatus{0};

class SimPlugAndPlay : public zell::iface::systemconfig::PlugAndPlay {
public:
    // Reads the status once, so the journaled number and the returned one agree even if it is
    // changed meanwhile.
    int commit() override {
        const int status = gPlugAndPlayStatus.load();
        journal().record("systemconfig.commit", {static_cast<long long>(status)});
        return status;
    }
};

class SimDeviceInfo : public zell::iface::systemconfig::DeviceInfo {
public:
    // The four values go into the journal and are kept nowhere else.
    void setDeviceInfo(int a, int b, int c, int d) override {
        journal().record("systemconfig.setDeviceInfo",
                         {static_cast<long long>(a), static_cast<long long>(b), static_cast<long long>(c),
                          static_cast<long long>(d)});
    }
};

// Holds no state, so close only leaves a journal entry and the getters work the same after it.
// Each getter makes a new object with no link back to the session, which may therefore outlive it.
class SimSystemConfigSession : public zell::iface::systemconfig::SystemConfigSession {
public:
    void close() override { journal().record("systemconfig.close"); }
    std::shared_ptr<zell::iface::systemconfig::PlugAndPlay> getPlugAndPlay() override {
        journal().record("systemconfig.getPlugAndPlay");
        return std::make_shared<SimPlugAndPlay>();
    }
    std::shared_ptr<zell::iface::systemconfig::DeviceInfo> getDeviceInfo() override {
        journal().record("systemconfig.getDeviceInfo");
        return std::make_shared<SimDeviceInfo>();
    }
};

class SimSystemConfig : public zell::iface::systemconfig::ISystemConfig {
public:
    std::shared_ptr<zell::iface::systemconfig::SystemConfigSession>
    openSession(const std::string& name) override {
        journal().record("systemconfig.openSession", {name});
        return std::make_shared<SimSystemConfigSession>();
    }
};

class SimSsmSession : public zell::iface::ssm2i::SsmSession {
public:
    void requestReboot() override { journal().record("ssm.requestReboot"); }
};

class SimSsmManager : public zell::iface::ssm2i::ISsmManager {
public:
    std::shared_ptr<zell::iface::ssm2i::SsmSession> openSession(const std::string& name) override {
        journal().record("ssm.openSession", {name});
        return std::make_shared<SimSsmSession>();
    }
};

} // namespace

void Engine::setPlugAndPlayStatus(int status) {
    gPlugAndPlayStatus.store(status);
}

namespace detail {
// Puts back the initial value, so commit reports 0 again until a new status is set.
void resetSystemServices() {
    gPlugAndPlayStatus.store(0);
}
std::size_t systemHeldClients() {
    return 0;
} // these services are given no clients
} // namespace detail

} // namespace zell::platform::sim

namespace zell::iface::systemconfig {
// Each call is journaled, but the service is made once, on the first call, and shared from then
// on. The language makes other threads wait while a static local is being initialised, so
// concurrent first calls get the same instance.
std::shared_ptr<ISystemConfig> ISystemConfig::Connect() {
    zell::platform::journal().record("systemconfig.Connect");
    static const auto service = std::make_shared<zell::platform::sim::SimSystemConfig>();
    return service;
}
} // namespace zell::iface::systemconfig

namespace zell::iface::ssm2i {
// Same pattern as the configuration service: one shared manager, one journal entry per call.
std::shared_ptr<ISsmManager> ISsmManager::Connect() {
    zell::platform::journal().record("ssm.Connect");
    static const auto manager = std::make_shared<zell::platform::sim::SimSsmManager>();
    return manager;
}
} // namespace zell::iface::ssm2i
