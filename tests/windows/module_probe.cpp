// Loads the module as the host does, takes it through the phases up to the stage named
// on the command line (loaded, connected, disconnected) and leaves main with the library
// still loaded, or (unloaded) after all four phases and FreeLibrary: the process has to
// end by itself. At "ended", after FreeLibrary the platform's threads are ended as a test
// process ends them, and no other thread may be left.
#include "tests/windows/module_settings.h"

#include "platform/platform.h"
#include "interfaces/vel2.h"

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using GetVel2ModuleFunction = zell::iface::vel2::IModule* (*)(const std::string&);

int fail(int code, const char* what) {
    std::fprintf(stderr, "module probe: %s (error %lu)\n", what, GetLastError());
    return code;
}

// -1 when the system cannot say.
int threadsOfThisProcess() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    int count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    CloseHandle(snapshot);
    return count;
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
        if (const int n = threadsOfThisProcess(); n != 1) {
            std::fprintf(stderr, "module probe: %d threads left\n", n);
            return 8;
        }
    }
    return 0;
}
