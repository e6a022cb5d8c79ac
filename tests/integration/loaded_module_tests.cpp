// The module as the host loads it: a library, one export, four phases, unload.
#include "tests/support/fixtures.h"

#include "interfaces/connector.h"
#include "interfaces/win32.h"
#include "platform/controls.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <ostream>

#if !defined(_WIN32)
#include <dlfcn.h>
#include <malloc.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
// Set for either way a compiler announces AddressSanitizer, a predefined macro or a feature test.
// The last test then asks LeakSanitizer about leaks instead of comparing heap sizes.
#define RDX_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RDX_LEAK_CHECK 1
#endif
#endif
#if defined(RDX_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>
#endif

using namespace rdxtest;
using namespace zell::dvcprx::rdx_tarvo;
using zell::platform::Phase;

namespace {

using GetModuleFn = zell::iface::vel2::IModule* (*)(const std::string&);

#if defined(_WIN32)
void unload(HMODULE library) {
    FreeLibrary(library);
}
#else
void unload(HMODULE library) {
    dlclose(library);
}
#endif

// Loads the library afresh for each test and owns the handle. A test that unloads it itself must
// set `library` to null, because TearDown unloads whatever handle it still finds there.
class LoadedModuleTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        rdxtest::setAddresses();
        zell::platform::setLocalEngine(1);
        library = LoadLibraryA(RDX_MODULE_PATH);
        ASSERT_NE(library, nullptr) << "cannot load " << RDX_MODULE_PATH;
        // The cast goes through void*, so the same expression compiles whether the lookup returns
        // a function pointer or a data pointer.
        getModule =
            reinterpret_cast<GetModuleFn>(reinterpret_cast<void*>(GetProcAddress(library, "GetVel2Module")));
        ASSERT_NE(getModule, nullptr);
    }
    void TearDown() override {
        // Null when loading failed, since TearDown also runs after a fatal failure in SetUp. The
        // unload comes before the base teardown, so code the module runs while unloading still
        // finds the platform set up.
        if (library) unload(library);
        PlatformTest::TearDown();
    }
    HMODULE library = nullptr;
    GetModuleFn getModule = nullptr;
};

// A module of the host's, registered under its own name while it lives.
class OtherModule : public zell::iface::vel2::Module {
public:
    OtherModule() : Module("Some Other Module") {}
};

TEST_F(LoadedModuleTest, GetVel2ModuleForwardsToTheHostLookup) {
    zell::iface::vel2::IModule* module = getModule("RDX_PROTOCOLS Module");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module, zell::iface::vel2::Module::GetModule("RDX_PROTOCOLS Module"));
    EXPECT_EQ(getModule("Some Other Module"), nullptr);
    {
        // The scope bounds the registration. This object is made by the test, not by the library,
        // so finding it through the export shows that both consult one registry.
        OtherModule other;
        EXPECT_EQ(getModule("Some Other Module"), &other);
        EXPECT_EQ(getModule("RDX_PROTOCOLS Module"), module);
    }
    EXPECT_EQ(getModule("Some Other Module"), nullptr);
}

TEST_F(LoadedModuleTest, FourPhasesThenUnloadLeaveNothingReferenced) {
    zell::iface::vel2::IModule* module = getModule("RDX_PROTOCOLS Module");
    ASSERT_NE(module, nullptr);
    CallLog calls;
    // The test keeps a shared_ptr to each client so that it can read the reference counts once the
    // phases are over.
    auto controller = std::make_shared<RecordingControllerState>(calls);
    auto printer = std::make_shared<RecordingPrinterState>(calls);

    ASSERT_TRUE(zell::platform::runPhase(*module, Phase::Register));
    ASSERT_TRUE(zell::platform::runPhase(*module, Phase::Connect));
    auto connector = IConnector::getConnector();
    connector->getControllerStateProtocols()->setClient(controller);
    connector->getPrinterStateProtocols()->setClient(printer);
    connector->getControllerStateProtocols()->connectTuifDevice();
    connector->getControllerStateProtocols()->reportPrinterReady();
    // The engine's 3 is expected at the printer client as 4, so the check below also covers the
    // module's translation of power values.
    zell::platform::sim::Engine::instance().emitPower(3);
    quiesce();
    auto seen = calls.calls();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "printer.onPowerStateChanged(4)"), seen.end());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "controller.onTuifConnected(1)"), seen.end());

    ASSERT_TRUE(zell::platform::runPhase(*module, Phase::Disconnect));
    ASSERT_TRUE(zell::platform::runPhase(*module, Phase::Terminate));
    quiesce();
    // A count of 1 is the test's own reference. It is checked before the unload, so the two
    // closing phases must have released the clients by themselves.
    EXPECT_EQ(controller.use_count(), 1);
    EXPECT_EQ(printer.use_count(), 1);

    unload(library);
    library = nullptr;
    quiesce();
    // The host's lookup is called directly here, because `getModule` points into the library that
    // has just been unloaded.
    EXPECT_EQ(zell::iface::vel2::Module::GetModule("RDX_PROTOCOLS Module"), nullptr);
    EXPECT_EQ(zell::platform::sim::Engine::instance().heldClients(), 0u);
    // Late engine activity after unload finds nothing of the module.
    zell::platform::sim::Engine::instance().emitPower(1);
    zell::platform::sim::Engine::instance().dropLink();
    quiesce();
}

// ---- a host that unloads as soon as the terminate phase has confirmed ------------------

struct HastyCase {
    const char* name;
    // Runs between the connect and terminate phases and returns once the module has the named work
    // outstanding. An ASSERT in it leaves just this function; the caller sees the failure through
    // HasFailure.
    std::function<void(IControllerStateProtocols&)> enter;
};

std::ostream& operator<<(std::ostream& out, const HastyCase& c) {
    return out << c.name;
}

// Uses the real time service inside a counting one, so a timer's cancel can complete on another
// thread while the unload goes on.
class HastyHostTest : public LoadedModuleTest, public ::testing::WithParamInterface<HastyCase> {
protected:
    void SetUp() override {
        LoadedModuleTest::SetUp();
        credentials = rdxtest::setThrowawayCredentials();
        zell::platform::setTimeService(
            zell::platform::makeCountingTimeService(zell::platform::makeRealTimeService()));
    }
    void TearDown() override {
        // The mode belongs to the platform, not to the test, so a case that silenced the echoes
        // must not leave it that way for later tests.
        zell::platform::setIcmpMode(zell::platform::IcmpMode::Normal);
        LoadedModuleTest::TearDown();
    }
    zell::platform::sim::Credentials credentials;
};

TEST_P(HastyHostTest, UnloadRightAfterTheTerminateConfirmLeavesNothingRunning) {
    // What is looked for depends on thread timing, so the sequence is repeated, up to the first
    // failure.
    for (int round = 0; round < 10 && !HasFailure(); ++round) {
        SCOPED_TRACE(round);
        // Round 0 uses the library the fixture loaded. Later rounds find the handle null, as the
        // round before unloaded it, and set up again.
        if (!library) SetUp();
        zell::iface::vel2::IModule* module = getModule("RDX_PROTOCOLS Module");
        ASSERT_NE(module, nullptr);
        ASSERT_TRUE(zell::platform::runPhase(*module, Phase::Register));
        ASSERT_TRUE(zell::platform::runPhase(*module, Phase::Connect));
        GetParam().enter(*IConnector::getConnector()->getControllerStateProtocols());
        // No disconnect phase comes first and no wait follows. A quiesce between the confirm and
        // the unload would let leftovers finish and hide them.
        ASSERT_TRUE(zell::platform::runPhase(*module, Phase::Terminate));
        unload(library);
        library = nullptr;
        // A cancelled timer's notification is the platform's; the real service lets it go
        // on its own thread, a moment later.
        std::vector<zell::platform::HeldCount> held = zell::platform::heldModuleObjects();
        std::erase_if(held, [](const zell::platform::HeldCount& h) { return h.what == "timers pending"; });
        EXPECT_EQ(zell::platform::describeHeld(held), "") << "held once the unload had returned";
        quiesce();
        // The same check with no exception for timers: after the quiesce, a cancelled timer's
        // notification must be gone as well.
        EXPECT_EQ(zell::platform::describeHeld(zell::platform::heldModuleObjects()), "");
    }
}

// Made before the action: `wait` returns once the journal has recorded `call` (or 10 s).
class CallWatch {
public:
    // The listener captures its own reference to the shared flag, not this object. It matches the
    // whole text of a journal entry, so a prefix is not enough.
    explicit CallWatch(std::string call)
        : mId(zell::platform::journal().addListener(
              [seen = mSeen, call = std::move(call)](const zell::platform::JournalEntry& e) {
                  if (e.call != call) return;
                  std::lock_guard<std::mutex> lock(seen->mutex);
                  seen->seen = true;
                  seen->changed.notify_all();
              })) {}
    ~CallWatch() { zell::platform::journal().removeListener(mId); }
    CallWatch(const CallWatch&) = delete;
    CallWatch& operator=(const CallWatch&) = delete;
    // The predicate is tested before sleeping, so a call recorded between construction and this
    // point is not missed. Returns false if ten seconds pass without it.
    bool wait() {
        std::unique_lock<std::mutex> lock(mSeen->mutex);
        return mSeen->changed.wait_for(lock, std::chrono::seconds(10), [&] { return mSeen->seen; });
    }

private:
    struct Seen {
        std::mutex mutex;
        std::condition_variable changed;
        bool seen = false;
    };
    // Declared before `mId`, because members are initialised in this order and the listener made
    // for `mId` copies this pointer.
    std::shared_ptr<Seen> mSeen = std::make_shared<Seen>();
    int mId;
};

#if !defined(_WIN32)
void pingWithAnEchoInFlight(IControllerStateProtocols& c) {
    zell::platform::setIcmpMode(zell::platform::IcmpMode::Silent);
    // Created before the ping, as the echo may start on another thread before ping() has returned.
    CallWatch echo("icmp.IcmpCreateFile");
    c.ping(4294967295u);
    ASSERT_TRUE(echo.wait());
}
#endif

std::vector<HastyCase> hastyCases() {
    std::vector<HastyCase> cases{
        {"RetryWaiting",
         [](IControllerStateProtocols& c) {
             zell::platform::sim::Engine::instance().failStep("initTransPort",
                                                              zell::platform::sim::FailMode::Result);
             // A step that fails with a result makes the module start a retry timer. Its journal
             // entry is the sign that the retry is waiting.
             CallWatch retry("timer.startTimer");
             c.connectAccessorDevice();
             ASSERT_TRUE(retry.wait());
         }},
        {"SequenceHalfDone",
         [](IControllerStateProtocols& c) {
             zell::platform::sim::Engine::instance().failStep("initTransPort",
                                                              zell::platform::sim::FailMode::Silent);
             // A silent step gives no answer, so there is no later call to watch for; the state is
             // reached when everything has gone quiet.
             c.connectAccessorDevice();
             ASSERT_TRUE(zell::platform::waitQuiescent());
         }},
    };
#if !defined(_WIN32)
    // Windows echoes with the system's functions, whose echo a close may leave running.
    cases.push_back({"EchoInFlight", pingWithAnEchoInFlight});
#endif
    return cases;
}

INSTANTIATE_TEST_SUITE_P(States, HastyHostTest, ::testing::ValuesIn(hastyCases()),
                         [](const ::testing::TestParamInfo<HastyCase>& caseInfo) {
                             return std::string(caseInfo.param.name);
                         });

// A bad address is reported once per text in the process; what the module keeps for that
// goes with the library, so a host that loads it again and again keeps nothing of it.
TEST_F(LoadedModuleTest, LoadUnloadWithABadAddressSettingKeepsNothing) {
    // The fixture's own load would keep the library mapped through its reference count, and the
    // rounds below would then never really unload it.
    unload(library);
    library = nullptr;
    // 65,541 bytes, large enough to stand out from ordinary heap changes: 20 kept copies would
    // come to about 1.3 MB, against a limit of one copy.
    const std::string bogus = "bogus" + std::string(64 * 1024, 'x');
    zell::platform::setSetting(zell::iface::settings::kEngineAddress, bogus);
    zell::platform::setSetting(zell::iface::settings::kControllerAddress, bogus);
    zell::platform::setTraceLevel(1); // the test keeps only the fatal reports of each round
    LogCapture log;
    std::size_t reports = 0;
    const auto round = [&] {
        // The journal is emptied in each round, as is the log below, so that their growth does not
        // count as memory kept by the module.
        zell::platform::journal().clear();
        HMODULE loaded = LoadLibraryA(RDX_MODULE_PATH);
        ASSERT_NE(loaded, nullptr);
        auto get =
            reinterpret_cast<GetModuleFn>(reinterpret_cast<void*>(GetProcAddress(loaded, "GetVel2Module")));
        zell::iface::vel2::IModule* module = get("RDX_PROTOCOLS Module");
        for (Phase phase : {Phase::Register, Phase::Connect, Phase::Disconnect, Phase::Terminate})
            ASSERT_TRUE(zell::platform::runPhase(*module, phase));
        quiesce();
        unload(loaded);
        quiesce();
        reports += log.fatalTexts().size();
        log.clear();
    };
    // The first round is a warm-up: the single report and allocations made once per process fall
    // before the heap is measured.
    round();
    EXPECT_EQ(reports, 1u);
#if defined(__GLIBC__) && !defined(RDX_LEAK_CHECK)
    const std::size_t before = mallinfo2().uordblks;
#endif
    for (int i = 0; i < 20; ++i)
        round();
    // Still 1 after 21 loads, so the record of what was reported has to outlast each unload.
    EXPECT_EQ(reports, 1u) << "reported again";
#if defined(RDX_LEAK_CHECK)
    // This variant returns nonzero on a leak and lets the process go on, so the result can be an
    // ordinary expectation.
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the module leaked (LeakSanitizer's report above)";
#elif defined(__GLIBC__)
    // A value kept per load would be 20 of them.
    EXPECT_LT(mallinfo2().uordblks, before + bogus.size());
#endif
}

} // namespace
