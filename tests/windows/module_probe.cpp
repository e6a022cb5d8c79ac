// Loads the module as the host does, takes it through the phases up to the stage named
// on the command line (loaded, connected, disconnected) and leaves main with the library
// still loaded, or (unloaded) after all four phases and FreeLibrary: the process has to
// end by itself. At "ended", after FreeLibrary the platform's threads are ended as a test
// process ends them, and no other thread may be left.
#include "tests/support/process_threads.h"
#include "tests/windows/module_settings.h"

#include "platform/platform.h"
#include "interfaces/vel2.h"

#include <windows.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

using GetVel2ModuleFunction = zell::iface::vel2::IModule* (*)(const std::string&);

int fail(int code, const char* what) {
    std::fprintf(stderr, "module probe: %s (error %lu)\n", what, GetLastError());
    return code;
}

} // namespace

int main(int argc, char** argv) {
    using zell::platform::Phase;
    const std::string stage = argc > 1 ? argv[1] : "loaded";
    rdxtest::setModuleSettings();
    zell::platform::setTimeService(zell::platform::makeManualTimeService());

    HMODULE library = LoadLibraryA(rdxtest::kModuleLibrary);
    if (library == nullptr) return fail(2, "LoadLibraryA failed");
    auto entry = reinterpret_cast<GetVel2ModuleFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "GetVel2Module")));
    if (entry == nullptr) return fail(3, "GetVel2Module not found");
    zell::iface::vel2::IModule* module = entry(rdxtest::kModuleName);
    if (module == nullptr) return fail(4, "no module");

    std::vector<Phase> phases;
    if (stage == "connected") phases = {Phase::Register, Phase::Connect};
    const bool freed = stage == "unloaded" || stage == "ended";
    if (stage == "disconnected" || freed)
        phases = {Phase::Register, Phase::Connect, Phase::Disconnect, Phase::Terminate};
    for (Phase phase : phases)
        if (!zell::platform::runPhase(*module, phase)) return fail(5, zell::platform::toString(phase));
    if (!zell::platform::waitQuiescent()) return fail(6, "not quiescent");
    if (freed && FreeLibrary(library) == 0) return fail(7, "FreeLibrary failed");
    if (stage == "ended") {
        zell::platform::endPlatformThreads();
        const std::set<DWORD> threads = rdxtest::threadsOfThisProcess();
        if (threads.size() != 1) {
            std::fprintf(stderr, "module probe: %d threads left\n", static_cast<int>(threads.size()));
            return 8;
        }
    }
    return 0;
}
