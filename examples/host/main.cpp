// A minimal module host: loads the RDX protocols module by path, fetches it through
// GetVel2Module, runs its four phases, plays the controller-state and printer-state
// clients in between and unloads the library. Exits 0 only when every step worked.
//
//   rdx_example_host [MODULE]    MODULE: the module library (default: the installed one)
//
// Against the platform stand-in, whose simulated engine answers on 127.0.0.1: settings the
// environment leaves unset are set for this run (addresses on the loop-back, throwaway
// credentials that are never printed). A controller provisions real ones. The engine's
// controls (rdx/platform/engine.h) make it misbehave as an engine may: a step that fails,
// a step never answered, a lost link; the host's clock is a manual one, so that the
// module's retry comes when the host says.
#include <rdx/interfaces/connector.h>
#include <rdx/interfaces/module_entry.h>
#include <rdx/interfaces/rdx_protocols.h>
#include <rdx/interfaces/vel2.h>
#include <rdx/platform/engine.h>
#include <rdx/platform/platform.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

namespace rdx = zell::dvcprx::rdx_tarvo;
using zell::platform::Phase;
using zell::platform::sim::Engine;
using zell::platform::sim::FailMode;
constexpr auto kTimeout = std::chrono::seconds(10);

// ---- the library ---------------------------------------------------------------------

#if defined(_WIN32)
using Library = HMODULE;
Library loadLibrary(const char* path) {
    return LoadLibraryA(path);
}
using Function = void (*)();
Function lookUp(Library library, const char* name) {
    return reinterpret_cast<Function>(GetProcAddress(library, name));
}
void unloadLibrary(Library library) {
    FreeLibrary(library);
}
#else
using Library = void*;
Library loadLibrary(const char* path) {
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
using Function = void (*)();
Function lookUp(Library library, const char* name) {
    return reinterpret_cast<Function>(dlsym(library, name));
}
void unloadLibrary(Library library) {
    dlclose(library);
}
#endif

// ---- the clients ---------------------------------------------------------------------

// What the clients heard, in order, and on which threads. The module calls the clients on
// its own thread: a callback only records and returns, and never waits for the module.
class Events {
public:
    void add(std::string event) {
        std::lock_guard<std::mutex> lock(mMutex);
        mEvents.push_back(std::move(event));
        mThreads.push_back(std::this_thread::get_id());
        mChanged.notify_all();
    }
    // Until the event has been heard `times` times in all.
    bool waitFor(const std::string& event, std::size_t times = 1) {
        std::unique_lock<std::mutex> lock(mMutex);
        const bool heard = mChanged.wait_for(lock, kTimeout, [&] { return countLocked(event) >= times; });
        if (!heard) std::fprintf(stderr, "rdx_example_host: no %s within 10 s\n", event.c_str());
        return heard;
    }
    std::size_t count(const std::string& event) const {
        std::lock_guard<std::mutex> lock(mMutex);
        return countLocked(event);
    }
    std::vector<std::thread::id> threads() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mThreads;
    }

private:
    std::size_t countLocked(const std::string& event) const {
        std::size_t n = 0;
        for (const std::string& e : mEvents)
            n += e == event ? 1 : 0;
        return n;
    }

    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mEvents;
    std::vector<std::thread::id> mThreads;
};

class ControllerClient : public rdx::IControllerState {
public:
    explicit ControllerClient(Events& events) : mEvents(events) {}
    void onPingFailed() override { mEvents.add("onPingFailed"); }
    void onPingSucceeded() override { mEvents.add("onPingSucceeded"); }
    void onTuifConnected(std::int32_t value) override {
        mEvents.add("onTuifConnected(" + std::to_string(value) + ")");
    }
    void onTuifConnecting(std::int32_t value) override {
        mEvents.add("onTuifConnecting(" + std::to_string(value) + ")");
    }
    void onTuifDisconnected() override { mEvents.add("controller.onTuifDisconnected"); }
    void onEnterBootrom() override { mEvents.add("onEnterBootrom"); }
    void onEngineIsRebooting() override { mEvents.add("onEngineIsRebooting"); }
    void onRequestRebootViaPowerSwitch() override { mEvents.add("onRequestRebootViaPowerSwitch"); }
    void onAccessorConnected() override { mEvents.add("onAccessorConnected"); }
    void onAccessorDisconnected() override { mEvents.add("onAccessorDisconnected"); }
    void reportEvent(std::int32_t eventNumber) override {
        mEvents.add("reportEvent(" + std::to_string(eventNumber) + ")");
    }
    void onPlugAndPlayCommitFinished(bool success) override {
        mEvents.add(std::string("onPlugAndPlayCommitFinished(") + (success ? "true" : "false") + ")");
    }
    void onEngineStartupEvent6(std::int32_t number, const std::string&) override {
        mEvents.add("onEngineStartupEvent6(" + std::to_string(number) + ")");
    }
    void onEngineStartupEvent7() override { mEvents.add("onEngineStartupEvent7"); }
    void onEngineStartupEvent1(bool) override { mEvents.add("onEngineStartupEvent1"); }
    void onEngineStartupEvent8(bool) override { mEvents.add("onEngineStartupEvent8"); }

private:
    Events& mEvents;
};

class PrinterClient : public rdx::IPrinterState {
public:
    explicit PrinterClient(Events& events) : mEvents(events) {}
    void onPowerStateChanged(rdx::PrinterPowerCode code) override {
        mEvents.add("onPowerStateChanged(" + std::to_string(code) + ")");
    }
    void onTuifDisconnected() override { mEvents.add("printer.onTuifDisconnected"); }
    void onDeviceStatusNormal() override { mEvents.add("onDeviceStatusNormal"); }
    void onDeviceStatusComplete() override { mEvents.add("onDeviceStatusComplete"); }

private:
    Events& mEvents;
};

// ---- settings ------------------------------------------------------------------------

void settingsForTheStandIn() {
    const auto setIfUnset = [](const char* name, const std::function<std::string()>& make) {
        if (zell::platform::getSetting(name) == nullptr) zell::platform::setSetting(name, make());
    };
    setIfUnset("RDX_ENGINE_ADDRESS", [] { return "127.0.0.1"; });
    setIfUnset("RDX_CONTROLLER_ADDRESS", [] { return "127.0.0.1"; });
    setIfUnset("RDX_LOCAL_ENGINE", [] { return "1"; });
    // Of the forms a controller provisions; the simulated engine checks the token against
    // the settings.
    const zell::platform::sim::Credentials made = zell::platform::sim::throwawayCredentials();
    setIfUnset("RDX_ADMIN_USER", [&] { return made.user; });
    setIfUnset("RDX_ADMIN_CODE", [&] { return made.code; });
    setIfUnset("RDX_DEVICE_SECRET", [&] { return made.secret; });
}

// ---- the run -------------------------------------------------------------------------

int fail(const char* what) {
    std::fprintf(stderr, "rdx_example_host: %s\n", what);
    return 1;
}

bool phase(zell::iface::vel2::IModule& module, Phase which) {
    if (zell::platform::runPhase(module, which, kTimeout)) return true;
    std::fprintf(stderr, "rdx_example_host: the %s phase was not confirmed\n",
                 zell::platform::toString(which));
    return false;
}

// What the module was asked has been done, and what it waits for is not coming.
bool settled() {
    if (zell::platform::waitQuiescent()) return true;
    std::fprintf(stderr, "rdx_example_host: the module did not settle\n");
    return false;
}

// The clients' part, between the connect and the disconnect phase.
int playClients(zell::platform::ManualTimeService& clock) {
    Events events;
    const auto controller = std::make_shared<ControllerClient>(events);
    const auto printer = std::make_shared<PrinterClient>(events);
    const auto connector = rdx::IConnector::getConnector();
    const auto controllerProtocols = connector->getControllerStateProtocols();
    const auto printerProtocols = connector->getPrinterStateProtocols();
    if (!controllerProtocols || !printerProtocols) return fail("the connector offers no protocols");
    controllerProtocols->setClient(controller);
    printerProtocols->setClient(printer);

    Engine& engine = Engine::instance();

    // A silent step: the engine never answers the print port's opening. The module waits
    // for it, without a retry or a callback, until the host gives up on the connection.
    engine.failStep("initPrintPort", FailMode::Silent);
    controllerProtocols->connectAccessorDevice();
    if (!settled()) return 1;
    if (events.count("onAccessorConnected") != 0) return fail("connected past a silent step");
    controllerProtocols->disconnectAccessorDevice();
    if (!events.waitFor("onAccessorDisconnected")) return 1;
    std::printf("rdx_example_host: a silent step held the connection until the host gave up on it\n");

    // A failing step: the administration port's opening fails once. The module tries again
    // 10 s later, by the host's clock.
    engine.failStep("initAdminPort", FailMode::Failed);
    controllerProtocols->connectAccessorDevice();
    if (!settled()) return 1;
    if (events.count("onAccessorConnected") != 0) return fail("connected past a failed step");
    clock.advance(std::chrono::seconds(10));
    if (!events.waitFor("onAccessorConnected")) return 1;
    std::printf("rdx_example_host: a failed step, then connected on the retry 10 s later\n");

    // A power answer: the engine answers the standby request with its new power level.
    controllerProtocols->connectTuifDevice();
    if (!events.waitFor("onTuifConnected(1)")) return 1;
    printerProtocols->sendToStandby();
    if (!events.waitFor("onPowerStateChanged(4)")) return 1;
    std::printf("rdx_example_host: the engine answered the standby request: onPowerStateChanged(4)\n");
    controllerProtocols->ping(1000);
    if (!events.waitFor("onPingSucceeded")) return 1;

    // A link loss: both clients hear of it.
    engine.dropLink();
    if (!events.waitFor("printer.onTuifDisconnected") || !events.waitFor("controller.onTuifDisconnected"))
        return 1;
    controllerProtocols->disconnectAccessorDevice();
    if (!events.waitFor("onAccessorDisconnected", 2)) return 1;

    // Every callback came on the module's thread, the one its confirms come from.
    const std::vector<zell::platform::ConfirmRecord> confirms = zell::platform::confirms();
    if (confirms.empty()) return fail("no confirm recorded");
    for (const std::thread::id thread : events.threads())
        if (thread != confirms.back().thread) return fail("a client callback came on another thread");
    std::printf("rdx_example_host: clients heard %zu callbacks, all on the module's thread\n",
                events.threads().size());
    return 0;
}

int run(const char* path) {
    settingsForTheStandIn();

    const Library library = loadLibrary(path);
    if (library == nullptr) return fail("the module library does not load");
    const auto entry = reinterpret_cast<zell::iface::vel2::GetVel2ModuleFunction>(
        lookUp(library, zell::iface::vel2::kModuleEntryName));
    if (entry == nullptr) return fail("the library exports no GetVel2Module");
    zell::iface::vel2::IModule* module = entry("RDX_PROTOCOLS Module");
    if (module == nullptr) return fail("no module named \"RDX_PROTOCOLS Module\"");

    // The module takes the connector's time service at its connect phase.
    const std::shared_ptr<zell::platform::ManualTimeService> clock = zell::platform::makeManualTimeService();
    zell::platform::setTimeService(clock);
    if (!phase(*module, Phase::Register) || !phase(*module, Phase::Connect)) return 1;
    if (const int status = playClients(*clock); status != 0) return status;
    if (!phase(*module, Phase::Disconnect) || !phase(*module, Phase::Terminate)) return 1;

    // The stand-in platform's own check that nothing of the module is still under way.
    if (!zell::platform::waitQuiescent()) return fail("work still in flight after the terminate phase");
    unloadLibrary(library);
    if (zell::iface::vel2::Module::GetModule("RDX_PROTOCOLS Module") != nullptr)
        return fail("the module is still registered after the unload");
    if (zell::platform::fatalCount() != 0) return fail("the module made a fatal report");
    std::printf("rdx_example_host: four phases confirmed, module unloaded\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return run(argc > 1 ? argv[1] : RDX_EXAMPLE_MODULE);
}
