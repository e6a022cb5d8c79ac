// A minimal module host built against the installed package: loads the module by its
// path, fetches it with GetVel2Module, runs its four phases and has a controller-state
// client connect the engine link through it. Exit 0 when all of that worked.
#include <rdx/interfaces/connector.h>
#include <rdx/interfaces/module_entry.h>
#include <rdx/interfaces/rdx_protocols.h>
#include <rdx/interfaces/vel2.h>
#include <rdx/interfaces/win32.h>
#include <rdx/platform/platform.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace {

using zell::iface::vel2::GetVel2ModuleFunction;
using zell::platform::Phase;
constexpr auto kTimeout = std::chrono::seconds(10);

class Controller : public zell::dvcprx::rdx_tarvo::IControllerState {
public:
    bool waitConnected() {
        std::unique_lock<std::mutex> lock(mMutex);
        // The predicate is checked under the lock before sleeping, so a report that came before
        // the wait still counts; on timeout the result is the flag's last value.
        return mChanged.wait_for(lock, kTimeout, [&] { return mConnected; });
    }
    void onTuifConnected(std::int32_t value) override {
        std::lock_guard<std::mutex> lock(mMutex);
        // Any value but 1 clears the flag again, so a later report can undo an earlier one.
        mConnected = value == 1;
        mChanged.notify_all();
    }
    void onPingFailed() override {}
    void onPingSucceeded() override {}
    void onTuifConnecting(std::int32_t) override {}
    void onTuifDisconnected() override {}
    void onEnterBootrom() override {}
    void onEngineIsRebooting() override {}
    void onRequestRebootViaPowerSwitch() override {}
    void onAccessorConnected() override {}
    void onAccessorDisconnected() override {}
    void reportEvent(std::int32_t) override {}
    void onPlugAndPlayCommitFinished(bool) override {}
    void onEngineStartupEvent6(std::int32_t, const std::string&) override {}
    void onEngineStartupEvent7() override {}
    void onEngineStartupEvent1(bool) override {}
    void onEngineStartupEvent8(bool) override {}

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mConnected = false;
};

int fail(const char* what) {
    std::fprintf(stderr, "rdx_consumer: %s\n", what);
    return 1;
}

void unload(HMODULE library) {
#if defined(_WIN32)
    FreeLibrary(library);
#else
    dlclose(library);
#endif
}

int run(const char* path) {
    zell::platform::setSetting("RDX_ENGINE_ADDRESS", "127.0.0.1");
    zell::platform::setSetting("RDX_CONTROLLER_ADDRESS", "127.0.0.1");
    zell::platform::setLocalEngine(1);

    HMODULE library = LoadLibraryA(path);
    if (library == nullptr) return fail("the module library does not load");
    auto entry = reinterpret_cast<GetVel2ModuleFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, zell::iface::vel2::kModuleEntryName)));
    if (entry == nullptr) return fail("GetVel2Module is not exported");
    zell::iface::vel2::IModule* module = entry("RDX_PROTOCOLS Module");
    if (module == nullptr) return fail("no module named \"RDX_PROTOCOLS Module\"");

    if (!zell::platform::runPhase(*module, Phase::Register, kTimeout)) return fail("register not confirmed");
    if (!zell::platform::runPhase(*module, Phase::Connect, kTimeout)) return fail("connect not confirmed");
    {
        auto controller = std::make_shared<Controller>();
        auto protocols = zell::dvcprx::rdx_tarvo::IConnector::getConnector()->getControllerStateProtocols();
        if (!protocols) return fail("the connector offers no controller-state protocols");
        protocols->setClient(controller);
        protocols->connectTuifDevice();
        if (!controller->waitConnected()) return fail("the engine link never reported connected");
    }
    if (!zell::platform::runPhase(*module, Phase::Disconnect, kTimeout))
        return fail("disconnect not confirmed");
    if (!zell::platform::runPhase(*module, Phase::Terminate, kTimeout))
        return fail("terminate not confirmed");
    if (!zell::platform::waitQuiescent()) return fail("not quiescent after terminate");
    unload(library);
    if (zell::iface::vel2::Module::GetModule("RDX_PROTOCOLS Module") != nullptr)
        return fail("the module is still registered after unload");
    if (zell::platform::fatalCount() != 0) return fail("the module made a fatal report");
    std::printf("rdx_consumer: four phases confirmed, engine link connected, module unloaded\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Windows hosts load the DLL beside them; elsewhere by its installed path.
#if defined(_WIN32)
    const char* path = argc > 1 ? argv[1] : RDX_MODULE_FILE_NAME;
#else
    const char* path = argc > 1 ? argv[1] : RDX_MODULE_FILE;
#endif
    return run(path);
}
