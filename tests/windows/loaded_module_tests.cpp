// The module loaded as the controller's host loads it on Windows: LoadLibraryA, its one
// export, the four phases against the simulated platform, then FreeLibrary; and a process
// that ends with the module still loaded.
#include "tests/windows/module_settings.h"

#include "tests/support/fixtures.h"
#include "tests/support/process_threads.h"

#include "common/recording_clients.h"
#include "interfaces/connector.h"
#include "interfaces/vel2.h"

#include <windows.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <future>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

using zell::platform::Phase;
using GetVel2ModuleFunction = zell::iface::vel2::IModule* (*)(const std::string&);

GetVel2ModuleFunction findEntry(HMODULE library) {
    return reinterpret_cast<GetVel2ModuleFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "GetVel2Module")));
}

class UnloadTest : public rdxtest::PlatformTest, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        prepare();
    }
    void TearDown() override {
        if (mLibrary != nullptr) FreeLibrary(mLibrary);
        PlatformTest::TearDown();
        zell::platform::clearSettingOverrides();
    }
    void prepare() {
        rdxtest::setModuleSettings();
        zell::platform::setTimeService(mClock);
    }
    // A fresh copy of the library, and its module; nullptr after a failure.
    zell::iface::vel2::IModule* load() {
        mLibrary = LoadLibraryA(rdxtest::kModuleLibrary);
        if (mLibrary == nullptr) {
            ADD_FAILURE() << "LoadLibraryA failed: " << GetLastError();
            return nullptr;
        }
        GetVel2ModuleFunction entry = findEntry(mLibrary);
        if (entry == nullptr) ADD_FAILURE() << "no GetVel2Module";
        return entry != nullptr ? entry(rdxtest::kModuleName) : nullptr;
    }
    // `count` rounds, each a fresh copy of the library: `whileLoaded` with its module, then
    // `unload` (which frees it) and the check that nothing of it is left.
    template <class WhileLoaded, class Unload>
    void rounds(int count, WhileLoaded whileLoaded, Unload unload) {
        for (int round = 0; round < count; ++round) {
            SCOPED_TRACE(round);
            zell::iface::vel2::IModule* module = load();
            ASSERT_NE(module, nullptr);
            whileLoaded(*module);
            if (HasFatalFailure()) return;
            unload(mLibrary);
            if (HasFatalFailure()) return;
            endRound();
        }
    }
    static void runPhases(zell::iface::vel2::IModule& module, std::span<const Phase> phases) {
        for (Phase phase : phases)
            ASSERT_TRUE(zell::platform::runPhase(module, phase)) << zell::platform::toString(phase);
    }
    static constexpr std::array kFourPhases{Phase::Register, Phase::Connect, Phase::Disconnect,
                                            Phase::Terminate};
    // Once the library is freed: nothing of the module may be reached.
    void endRound() {
        mLibrary = nullptr;
        EXPECT_EQ(zell::iface::vel2::Module::GetModule(rdxtest::kModuleName), nullptr);
        zell::platform::resetPlatform();
        prepare();
    }

    std::shared_ptr<zell::platform::ManualTimeService> mClock = zell::platform::makeManualTimeService();
    HMODULE mLibrary = nullptr;
};

// Each round loads a fresh copy: an unload must leave nothing behind and must not wait
// under the loader lock for a thread that was made at load and has not started yet.
TEST_P(UnloadTest, LoadsAndFreesRoundAfterRound) {
    const bool withPhases = GetParam();
    rounds(
        5,
        [&](zell::iface::vel2::IModule& module) {
            if (!withPhases) return;
            runPhases(module, kFourPhases);
            if (HasFatalFailure()) return;
            quiesce();
            std::vector<std::string> confirmed;
            for (const auto& c : zell::platform::confirms())
                confirmed.push_back(c.call);
            EXPECT_EQ(confirmed,
                      (std::vector<std::string>{"confirmRegisterModule", "confirmConnectModule",
                                                "confirmDisconnectModule", "confirmTerminateModule"}));
            // A timer left behind would call into the unloaded library.
            EXPECT_EQ(mClock->pendingTimers(), 0u);
        },
        [](HMODULE library) { ASSERT_TRUE(FreeLibrary(library)); });
}

// Freed before the threads made while it loaded had a chance to start: they cannot start
// while the loader lock is held, so the unload must not wait for them.
TEST_F(UnloadTest, FreesAtOnceAfterLoad) {
    constexpr int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        HMODULE library = LoadLibraryA(rdxtest::kModuleLibrary);
        ASSERT_NE(library, nullptr) << GetLastError();
        ASSERT_TRUE(FreeLibrary(library)) << round;
    }
    EXPECT_EQ(zell::iface::vel2::Module::GetModule(rdxtest::kModuleName), nullptr);
}

// A host may end its process right after any phase or unload, and a thread that starts or
// ends just then can bring the exit down under Wine: the threads of one round are all there
// when it is over, and the next round neither makes nor ends one.
TEST_F(UnloadTest, LaterRoundsNeitherMakeNorEndThreads) {
    std::vector<std::set<DWORD>> afterRound;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        HMODULE library = LoadLibraryA(rdxtest::kModuleLibrary);
        ASSERT_NE(library, nullptr) << GetLastError();
        zell::iface::vel2::IModule* module = findEntry(library)(rdxtest::kModuleName);
        ASSERT_NE(module, nullptr);
        runPhases(*module, kFourPhases);
        if (HasFatalFailure()) return;
        quiesce();
        ASSERT_TRUE(FreeLibrary(library));
        afterRound.push_back(rdxtest::threadsOfThisProcess());
        zell::platform::resetPlatform();
        prepare();
    }
    ASSERT_FALSE(afterRound[0].empty());
    EXPECT_EQ(afterRound[1], afterRound[0]);
    EXPECT_EQ(afterRound[2], afterRound[0]);
}

// Frees the library on another thread: a free that hangs (a wait under the loader lock)
// ends the process with a report instead of holding the run until its time-out.
void freeOrEndProcess(HMODULE library) {
    std::packaged_task<BOOL()> freeing([library] { return FreeLibrary(library); });
    std::future<BOOL> freed = freeing.get_future();
    std::thread(std::move(freeing)).detach();
    if (freed.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        std::fprintf(stderr, "FreeLibrary did not return within 20 s\n");
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
    }
    ASSERT_TRUE(freed.get());
}

// A host that asks for a connect, drops its handles, terminates and unloads at once: the
// connect's work is still under way on the module's threads (an admin token being made, a
// service thread being started) while the unload holds the loader lock.
class InterruptedConnectTest : public UnloadTest {};

TEST_P(InterruptedConnectTest, FreesAfterTheTerminateConfirms) {
    const bool withEngineLink = GetParam();
    rounds(
        10,
        [&](zell::iface::vel2::IModule& module) {
            runPhases(module, std::array{Phase::Register, Phase::Connect});
            if (HasFatalFailure()) return;
            {
                const auto connector = zell::dvcprx::rdx_tarvo::IConnector::getConnector();
                auto controller = connector->getControllerStateProtocols();
                auto printer = connector->getPrinterStateProtocols();
                ASSERT_TRUE(controller && printer);
                controller->setClient(std::make_shared<rdxclients::RecordingControllerState>(nullptr));
                printer->setClient(std::make_shared<rdxclients::RecordingPrinterState>(nullptr));
                controller->connectAccessorDevice();
                if (withEngineLink) controller->connectTuifDevice();
            }
            runPhases(module, std::array{Phase::Terminate});
        },
        freeOrEndProcess);
}

INSTANTIATE_TEST_SUITE_P(Unload, InterruptedConnectTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return std::string(param.param ? "AccessorAndEngineLink" : "Accessor");
                         });

INSTANTIATE_TEST_SUITE_P(Unload, UnloadTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return std::string(param.param ? "AfterFourPhases" : "RightAfterLoad");
                         });

// Runs a program of this build as a child process; its exit code, or -1 when it had to be
// ended after the time-out.
long runChild(const std::string& program, const std::string& arguments) {
    char self[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string path(self, length);
    path = path.substr(0, path.find_last_of("\\/") + 1) + program;
    std::string commandLine = "\"" + path + "\" " + arguments;

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        ADD_FAILURE() << "CreateProcessA(" << path << ") failed: " << GetLastError();
        return -2;
    }
    CloseHandle(process.hThread);
    // Generous: a healthy child needs a fraction of this; a hung one never ends.
    constexpr DWORD kHangTimeoutMs = 60000;
    DWORD code = 0;
    if (WaitForSingleObject(process.hProcess, kHangTimeoutMs) != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 99);
        WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hProcess);
        return -1;
    }
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    return static_cast<long>(code);
}

struct ChildCase {
    const char* name;
    const char* program;
    const char* arguments;
};

void PrintTo(const ChildCase& c, std::ostream* os) {
    *os << c.name;
}

class ChildProcessTest : public ::testing::TestWithParam<ChildCase> {};

TEST_P(ChildProcessTest, EndsByItselfWithExitCodeZero) {
    EXPECT_EQ(runChild(GetParam().program, GetParam().arguments), 0)
        << "-1: the process hung and was ended; see the child's output for other codes";
}

INSTANTIATE_TEST_SUITE_P(Exit, ChildProcessTest,
                         ::testing::Values(
                             // The module's ping converts addresses without anyone calling WSAStartup.
                             ChildCase{"AddressConversionWithoutWsaStartup", "rdx_inet_probe.exe", ""},
                             ChildCase{"ModuleLoaded", "rdx_module_probe.exe", "loaded"},
                             ChildCase{"ModuleConnected", "rdx_module_probe.exe", "connected"},
                             ChildCase{"ModuleDisconnectedNotFreed", "rdx_module_probe.exe", "disconnected"},
                             ChildCase{"ModuleUnloaded", "rdx_module_probe.exe", "unloaded"},
                             // What the test processes do before they end: no thread is left.
                             ChildCase{"PlatformThreadsEnded", "rdx_module_probe.exe", "ended"}),
                         [](const ::testing::TestParamInfo<ChildCase>& param) {
                             return std::string(param.param.name);
                         });

} // namespace
