// Late, repeated and missing answers, quick request sequences, and a module released
// without its disconnect phase.
#include "tests/reliability/reliability_support.h"

#include "generic/icmpapi.h"
#include "generic/settings.h"
#include "common/forwarding_active_object.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace lifetime {
namespace {

using reliability::caseName;
using reliability::Engine;
using reliability::FailMode;
using reliability::Phase;
using namespace std::chrono_literals;

// These must equal the recorded texts to the letter, since the helpers below compare whole
// strings.
constexpr const char* kConnected = "controller.onAccessorConnected()";
constexpr const char* kDisconnected = "controller.onAccessorDisconnected()";
// The ports open on a connected accessor, in ascending order. Tests compare it as a vector, so an
// extra, missing or misplaced port fails.
const std::vector<int> kAllPorts{0, 1, 2, 4, 7};

class LifetimeTest : public reliability::ReliabilityTest {
protected:
    // Returns an empty string when neither report has come since the calls were last cleared,
    // which equals neither constant.
    std::string lastAccessorReport() const {
        std::string last;
        for (const auto& c : calls.calls())
            if (c == kConnected || c == kDisconnected) last = c;
        return last;
    }
    // Other calls between the two reports are ignored: connected, power change, connected gives
    // true, while connected, disconnected, connected gives false. Two disconnects in a row are not
    // looked for.
    bool connectedTwiceInARow() const {
        std::string previous;
        for (const auto& c : calls.calls()) {
            if (c != kConnected && c != kDisconnected) continue;
            if (c == kConnected && previous == kConnected) return true;
            previous = c;
        }
        return false;
    }
    // Journal entries after the last one of `call`.
    static std::vector<std::string> callsAfterLast(const std::string& call) {
        const auto all = journalCalls();
        // Emptied at every match, so what remains is the tail: for a, X, b, X, c and the call X it
        // is c. If the call never occurs, the whole journal is returned.
        std::vector<std::string> out;
        for (const auto& c : all) {
            if (c == call)
                out.clear();
            else
                out.push_back(c);
        }
        return out;
    }
    // The engine's running count of misuse, such as attaching twice or using a detached device.
    // Compare it with an earlier value where a test may start above zero.
    static std::size_t faults() { return Engine::instance().accessorFaults(); }
};

// ---- quick request sequences ---------------------------------------------------------

enum class Request { Connect, Disconnect };

struct SequenceCase {
    const char* name;
    // When true, the run first connects and settles, and the requests then start from that state.
    bool startConnected;
    std::vector<Request> requests;
    // Follows from the last request alone, whatever came before it.
    bool connectedAtEnd;
};

std::ostream& operator<<(std::ostream& out, const SequenceCase& c) {
    return out << c.name;
}

class QuickSequenceTest : public LifetimeTest, public ::testing::WithParamInterface<SequenceCase> {};

// What a run did, for a failure's message: the journal and the accessor's trace lines.
std::string runRecord(const rdxtest::LogCapture& log) {
    std::string out = "\njournal:";
    for (const auto& call : zell::platform::journal().calls())
        out += "\n  " + call;
    out += "\naccessor's trace:";
    // Keeps just the trace records whose function name contains "Accessor::", so that the failure
    // message stays readable.
    for (const auto& r : log.of(zell::platform::LogRecord::Kind::Trace))
        if (r.function.find("Accessor::") != std::string::npos) out += "\n  " + r.text;
    return out;
}

TEST_P(QuickSequenceTest, DeviceAndLastReportMatchTheLastRequest) {
    connect();
    const SequenceCase& c = GetParam();
    rdxtest::LogCapture log;
    // The requests race with the tasks they cause, so one run proves little; many runs meet
    // different interleavings.
    for (int run = 0; run < 100; ++run) {
        SCOPED_TRACE(run);
        // The three records are cleared at the start of each run, so the last report and the
        // failure text belong to this run alone.
        calls.clear();
        zell::platform::journal().clear();
        log.clear();
        if (c.startConnected) {
            module->connectAccessorDevice();
            quiesce();
            ASSERT_EQ(lastAccessorReport(), kConnected);
        }
        // Taken after the starting connection, so the comparison covers just the burst of
        // requests.
        const std::size_t faultsBefore = faults();
        // There is deliberately no wait between requests: each may arrive while the one before is
        // still being carried out.
        for (Request r : c.requests) {
            if (r == Request::Connect)
                module->connectAccessorDevice();
            else
                module->disconnectAccessorDevice();
        }
        quiesce();
        EXPECT_EQ(faults(), faultsBefore) << "the device was attached twice or used while detached";
        // A disconnected end needs an actual report. In ConnectThenDisconnect an empty record
        // would fail here, even though the run began disconnected.
        EXPECT_EQ(lastAccessorReport(), c.connectedAtEnd ? kConnected : kDisconnected) << runRecord(log);
        EXPECT_FALSE(connectedTwiceInARow()) << "a connection reported up twice";
        EXPECT_EQ(zell::platform::sim::openAccessorPorts(),
                  c.connectedAtEnd ? kAllPorts : std::vector<int>{});
        // Brings the accessor back to the state the next run assumes. The ASSERT below stops the
        // test if ports are still open, as later runs would then start wrongly.
        module->disconnectAccessorDevice();
        quiesce();
        ASSERT_TRUE(zell::platform::sim::openAccessorPorts().empty());
        // EXPECT failures do not end the loop, so this keeps one fault from being printed up to a
        // hundred times.
        if (HasFailure()) break;
    }
    disconnect();
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, QuickSequenceTest,
    ::testing::Values(
        SequenceCase{"DisconnectThenConnect", true, {Request::Disconnect, Request::Connect}, true},
        SequenceCase{"ConnectThenDisconnect", false, {Request::Connect, Request::Disconnect}, false},
        SequenceCase{"ConnectTwice", false, {Request::Connect, Request::Connect}, true},
        SequenceCase{"ConnectWhileConnected", true, {Request::Connect}, true},
        SequenceCase{"ConnectDisconnectConnect",
                     false,
                     {Request::Connect, Request::Disconnect, Request::Connect},
                     true},
        SequenceCase{"DisconnectConnectDisconnect",
                     true,
                     {Request::Disconnect, Request::Connect, Request::Disconnect},
                     false}),
    caseName<SequenceCase>);

// ---- answers that come twice -------------------------------------------------------

class RepeatedAnswerTest : public LifetimeTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(RepeatedAnswerTest, IsTakenOnceAndTheSequenceRunsOnce) {
    // The reply comes twice and a `failed` after it: the sequence goes on once, no retry.
    connect();
    Engine::instance().failStep(GetParam(), FailMode::Repeated);
    module->connectAccessorDevice();
    quiesce();
    EXPECT_EQ(lastAccessorReport(), kConnected);
    // A second pass through the sequence would show here as a second report, and below as ten port
    // openings instead of five.
    EXPECT_EQ(callCount(kConnected), 1u);
    EXPECT_EQ(journalCallsWithPrefix("accessor.openPort").size(), kAllPorts.size()) << "each port once";
    EXPECT_EQ(journalCallsWithPrefix("accessor.startConnectSequence").size(), 1u);
    // If the trailing `failed` were taken as an answer, it would leave a retry timer pending
    // although the connection stands.
    EXPECT_EQ(clock->pendingTimers(), 0u) << "no retry";
    disconnect();
}

INSTANTIATE_TEST_SUITE_P(Steps, RepeatedAnswerTest, ::testing::ValuesIn(rdxtest::accessorSteps()));

TEST_F(LifetimeTest, SequenceEndsReportedTwiceAreTakenOnce) {
    // Every connect and disconnect sequence end comes twice: each change is reported once,
    // and the second end of a disconnect never closes the ports of the connection after it.
    connect();
    Engine::instance().setRepeatSequenceAnswers(true);
    struct Step {
        const char* name;
        std::function<void()> act;
        // Both report counts are totals since the start of the test, not per step, because the
        // calls are not cleared between steps.
        std::size_t connectedReports;
        std::size_t disconnectedReports;
        bool portsOpen;
    };
    const std::vector<Step> steps{
        {"connect", [&] { module->connectAccessorDevice(); }, 1, 0, true},
        {"disconnect", [&] { module->disconnectAccessorDevice(); }, 1, 1, false},
        {"disconnect and connect at once",
         [&] {
             // The quiesce after this connect gives the second report. The burst that follows adds
             // one disconnect and one connect, which brings the totals from 1 and 1 to 3 and 2.
             module->connectAccessorDevice();
             quiesce();
             module->disconnectAccessorDevice();
             module->connectAccessorDevice();
         },
         3, 2, true},
        {"connection lost", [] { Engine::instance().raiseConnectionError(); }, 3, 3, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        quiesce();
        EXPECT_EQ(callCount(kConnected), step.connectedReports);
        EXPECT_EQ(callCount(kDisconnected), step.disconnectedReports);
        EXPECT_FALSE(connectedTwiceInARow());
        EXPECT_EQ(zell::platform::sim::openAccessorPorts(), step.portsOpen ? kAllPorts : std::vector<int>{});
        EXPECT_EQ(faults(), 0u);
    }
    disconnect();
}

// ---- retry timers --------------------------------------------------------------------

TEST_F(LifetimeTest, RetryTimerTakenByTheServiceBeforeTheCancelDoesNotReattach) {
    connect();
    // The step fails, so the connect leaves one retry timer pending instead of a connection.
    Engine::instance().failStep("initPrintPort", FailMode::Result);
    module->connectAccessorDevice();
    quiesce();
    ASSERT_EQ(clock->pendingTimers(), 1u);
    // The service takes the expired timer from its table; its answer is still on the way
    // when the disconnect cancels, which then finds nothing to cancel.
    clock->setHoldExpiries(true);
    clock->advance(10s);
    module->disconnectAccessorDevice();
    quiesce();
    // Cleared after the disconnect has finished, so an accessor call found below can come only
    // from the late expiry.
    zell::platform::journal().clear();
    clock->releaseExpiries();
    quiesce();
    EXPECT_TRUE(accessorCalls().empty());
    EXPECT_EQ(lastAccessorReport(), kDisconnected);
    disconnect();
}

TEST_F(LifetimeTest, LateCancelOfAnOldTimerLeavesTheNewOnePending) {
    connect();
    // Cancels are carried out, but their answers are kept back until releaseCancels(), so the
    // first timer's answer can arrive after a second timer exists.
    clock->setCancelAnswer(zell::platform::ManualTimeService::CancelAnswer::Held);
    // Two failures: the first connect and the second one each leave a retry timer, and the third
    // attempt, made by the second timer, succeeds.
    Engine::instance().failStep("initPrintPort", FailMode::Result, 2);
    module->connectAccessorDevice();
    quiesce();
    module->disconnectAccessorDevice();
    quiesce();
    module->connectAccessorDevice();
    quiesce();
    ASSERT_EQ(clock->pendingTimers(), 1u) << "the second attempt's retry";
    // Exactly one answer was held, the one for the first connect's timer.
    ASSERT_EQ(clock->releaseCancels(), 1u);
    quiesce();
    // The old answer must not be taken for the current timer's. If the module then forgot or
    // dropped the new timer, the advance below would not connect.
    EXPECT_EQ(clock->pendingTimers(), 1u);
    advance(10s);
    EXPECT_EQ(lastAccessorReport(), kConnected);
    disconnect();
}

TEST_F(LifetimeTest, ConnectWhileARetryIsPendingConnectsAtOnceAndOnce) {
    connect();
    Engine::instance().failStep("initPrintPort", FailMode::Result);
    module->connectAccessorDevice();
    quiesce();
    // The failure was used up by the first connect, so this one can succeed.
    module->connectAccessorDevice();
    quiesce();
    EXPECT_EQ(clock->pendingTimers(), 0u) << "the waiting retry is cancelled";
    // One attach for each of the two connects. The count must still be 2 after the advance, which
    // would have set off the old timer.
    EXPECT_EQ(journalCallsWithPrefix("accessor.attachDevice").size(), 2u);
    EXPECT_EQ(lastAccessorReport(), kConnected) << "connected without waiting for the timer";
    advance(10s);
    EXPECT_EQ(journalCallsWithPrefix("accessor.attachDevice").size(), 2u) << "the old timer attached";
    EXPECT_EQ(callCount(kConnected), 1u);
    // From here the journal holds just the final disconnect, so the count below is of the ports
    // closed by it.
    zell::platform::journal().clear();
    module->disconnectAccessorDevice();
    quiesce();
    EXPECT_EQ(journalCallsWithPrefix("accessor.closePort").size(), kAllPorts.size()) << "each port once";
    disconnect();
}

TEST_F(LifetimeTest, GivingUpDetachesSoTheNextConnectStartsAfresh) {
    connect();
    // 13 failures use up every attempt: the first connect and the 12 retries set off by the
    // advances below. Only after the last does the module give up and report.
    Engine::instance().failStep("initPrintPort", FailMode::Result, 13);
    module->connectAccessorDevice();
    quiesce();
    for (int i = 0; i < 12; ++i)
        advance(10s);
    ASSERT_EQ(zell::platform::reportedErrors(), std::vector<int>{11520});
    EXPECT_TRUE(zell::platform::sim::openAccessorPorts().empty());
    // Nothing but the lookup of the connector and the report may follow the last detach. A detach
    // after the report would make this list empty.
    EXPECT_EQ(callsAfterLast("accessor.detachDevice"),
              (std::vector<std::string>{"connector.getConnector", "connector.reportError"}))
        << "detached before the report";
    // The failures are used up, so this connect shows that giving up left no state behind that
    // blocks a new one.
    module->connectAccessorDevice();
    quiesce();
    EXPECT_EQ(lastAccessorReport(), kConnected);
    disconnect();
}

// A host's ordinary shutdown while a retry waits: the disconnect phase lets the accessor go
// at once, so its cancel cannot be a task of the accessor's.
TEST_F(LifetimeTest, OrdinaryShutdownWithARetryPendingLeavesNoTimer) {
    connect();
    Engine::instance().failStep("initAdminPort", FailMode::Result);
    module->connectAccessorDevice();
    quiesce();
    ASSERT_EQ(clock->pendingTimers(), 1u);
    run(Phase::Disconnect);
    run(Phase::Terminate);
    // Drops the test's reference. A timer that still held part of the module would show in the
    // pending count below.
    module.reset();
    quiesce();
    EXPECT_EQ(clock->pendingTimers(), 0u);
    // The cancel must reach the time service once: none would leave the timer, and two would mean
    // that both shutdown phases tried it.
    EXPECT_EQ(journalCallsWithPrefix("timer.cancelTimer").size(), 1u);
    zell::platform::journal().clear();
    clock->advance(10s);
    quiesce();
    EXPECT_TRUE(accessorCalls().empty());
}

// The disconnect phase while the accessor's task uses the session: it must never reach the
// session once the phase has closed it. A race, so run many times over.
TEST_F(LifetimeTest, DisconnectPhaseDuringTheConnectSequenceNeverReachesAClosedSession) {
    for (int round = 0; round < 100 && !HasFailure(); ++round) {
        SCOPED_TRACE(round);
        connect();
        module->connectAccessorDevice();
        // Runs straight after the request, with no quiesce, so that the phase can fall at any
        // point of the connect sequence.
        run(Phase::Disconnect);
        quiesce();
        EXPECT_EQ(faults(), 0u) << "a call reached the closed session";
        // The engine must have let go of the module's clients already at the disconnect, before
        // the terminate phase runs.
        EXPECT_EQ(Engine::instance().heldClients(), 0u);
        run(Phase::Terminate);
        // A terminated module is not used again; connect() at the start of the next round needs a
        // new one.
        module = std::make_shared<rdxtest::TestProtocols>();
    }
}

// ---- released without a disconnect phase ---------------------------------------------

struct ReleaseCase {
    const char* name;
    // Brings a connected module into the state to be released; the test itself then waits for
    // things to settle.
    std::function<void(rdxtest::TestProtocols&)> enter;
};

std::ostream& operator<<(std::ostream& out, const ReleaseCase& c) {
    return out << c.name;
}

class ReleaseTest : public LifetimeTest, public ::testing::WithParamInterface<ReleaseCase> {};

// Goes from connected to terminated without the disconnect phase, then makes the engine speak up
// in several ways. Neither a client call nor a fatal report may result.
TEST_P(ReleaseTest, NothingIsHeldAndLateEngineReportsFindNothing) {
    connect();
    module->connectTuifDevice();
    GetParam().enter(*module);
    quiesce();
    run(Phase::Terminate);
    // The test's reference goes before the checks, so anything still held is held by the engine, a
    // timer or a leftover task.
    module.reset();
    quiesce();
    EXPECT_EQ(Engine::instance().heldClients(), 0u);
    EXPECT_EQ(clock->pendingTimers(), 0u) << "a retry timer holds the accessor's notification";
    calls.clear();
    // Compared as a difference, so fatal reports from before this point do not matter.
    const std::uint64_t fatals = zell::platform::fatalCount();
    Engine::instance().raiseConnectionError();
    Engine::instance().emitPower(3);
    Engine::instance().dropLink();
    // Matters for SequenceHalfDone, whose silent step left a request open: its answer now comes
    // when the module is gone.
    zell::platform::sim::answerHeldAccessorRequests(FailMode::Result);
    quiesce();
    // A retry timer left behind would expire within this time and act on the released accessor.
    clock->advance(10s);
    quiesce();
    EXPECT_TRUE(calls.calls().empty());
    EXPECT_EQ(zell::platform::fatalCount(), fatals);
}

INSTANTIATE_TEST_SUITE_P(
    States, ReleaseTest,
    ::testing::Values(ReleaseCase{"Connected", [](rdxtest::TestProtocols& m) { m.connectAccessorDevice(); }},
                      ReleaseCase{"RetryPending",
                                  [](rdxtest::TestProtocols& m) {
                                      // A failed answer leads to a retry timer, while the silent
                                      // mode in the next case leaves a request unanswered and the
                                      // sequence standing.
                                      Engine::instance().failStep("initTransPort", FailMode::Result);
                                      m.connectAccessorDevice();
                                  }},
                      ReleaseCase{"SequenceHalfDone",
                                  [](rdxtest::TestProtocols& m) {
                                      Engine::instance().failStep("initTransPort", FailMode::Silent);
                                      m.connectAccessorDevice();
                                  }}),
    caseName<ReleaseCase>);

// ---- a ping in flight at the disconnect --------------------------------------------

// While it lives, echoes last until their handle is closed (or 10 s), as an unanswered
// one does.
struct BlockingEcho {
    std::mutex mutex;
    std::condition_variable changed;
    // Set when an echo starts and never cleared, so it means that an echo has been started, not
    // that one is running now.
    bool sending = false;
    bool closed = false;

    BlockingEcho();
    // Puts the real functions back, so that later tests do not call into a destroyed object.
    ~BlockingEcho() { zell::dvcprx::rdx_tarvo::resetIcmpApi(); }
    BlockingEcho(const BlockingEcho&) = delete;
    BlockingEcho& operator=(const BlockingEcho&) = delete;
    // With a timeout of zero this is a plain query: it tells whether an echo has started and does
    // not wait for one.
    bool waitSending(std::chrono::milliseconds timeout = 10s) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return sending; });
    }
};
// The replacement functions capture nothing and find their object through this pointer, so only
// one BlockingEcho can be in use at a time.
BlockingEcho* gEcho = nullptr;

BlockingEcho::BlockingEcho() {
    gEcho = this;
    using zell::dvcprx::rdx_tarvo::IcmpApi;
    // Starts from the system's table, so the functions not replaced here, such as the address
    // conversion, keep working.
    IcmpApi api = zell::dvcprx::rdx_tarvo::systemIcmpApi();
    // Any non-null value would do, as the replaced send and close functions ignore the handle.
    api.createFile = [] { return reinterpret_cast<HANDLE>(0x1234); };
    api.sendEcho2Ex = [](HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, IPAddr, IPAddr, LPVOID, WORD,
                         PIP_OPTION_INFORMATION, LPVOID, DWORD, DWORD) -> DWORD {
        std::unique_lock<std::mutex> lock(gEcho->mutex);
        gEcho->sending = true;
        gEcho->changed.notify_all();
        // Waiting releases the mutex, which lets closeHandle take it and set the flag. The limit
        // keeps a module that never closes the handle from hanging the test.
        gEcho->changed.wait_for(lock, 10s, [] { return gEcho->closed; });
        SetLastError(995);
        // No replies, with a last error set: the module sees a failed echo.
        return 0;
    };
    api.closeHandle = [](HANDLE) -> BOOL {
        std::lock_guard<std::mutex> lock(gEcho->mutex);
        gEcho->closed = true;
        gEcho->changed.notify_all();
        return 1;
    };
    zell::dvcprx::rdx_tarvo::setIcmpApi(api);
}

TEST_F(LifetimeTest, DisconnectConfirmsAtOnceWithAnUnansweredPingInFlight) {
    // Comes before connect(), so the module's first ping already meets the blocking functions.
    BlockingEcho echo;
    connect();
    module->ping(4294967295u);
    ASSERT_TRUE(echo.waitSending());
    calls.clear();
    // The limit of 2 s is well below the echo's 10 s, so a disconnect that sat out the echo would
    // fail here.
    EXPECT_TRUE(zell::platform::runPhase(*module, Phase::Disconnect, 2s)) << "waited for the echo";
    quiesce();
    EXPECT_TRUE(calls.calls().empty()) << "the outcome reaches nobody";
}

// ---- a host that unloads right after the terminate confirm ---------------------------

// Active objects that count the tasks running on them and note when the module's own is
// stopped: what runs once the unload has returned would run from unmapped code.
class WatchedFactory : public zell::iface::ao::IObjectFactory {
public:
    // Shared by the factory, its objects, the tasks they post and the test, so it outlives
    // whichever of them goes first. The mutex guards all the fields.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        // Tasks being executed right now; those still queued are not counted.
        int running = 0;
        bool moduleStopped = false;
        // Set by the test once endModule() is back. It frees whatever still waits, so a failing
        // test ends without sitting out the 10 s limits.
        bool unloadReturned = false;
        // A post to the module from a task of this object waits, holding the module as a
        // component's report does, until the unload has ended this object (or has returned).
        std::string holdReportsOf;
        // Set at the first held report, and also the reason why no second one is held.
        bool reportHeld = false;
        bool holderStopped = false;
    };
    std::shared_ptr<zell::iface::ao::IActiveObject> createActiveObject(const std::string& name) override {
        // The real object does the work; the wrapper just observes posts and stops, so timing and
        // threads stay those of the platform.
        return std::make_shared<Watched>(zell::platform::makeActiveObject(name), state);
    }
    const std::shared_ptr<State> state = std::make_shared<State>();

private:
    class Watched : public rdxclients::ForwardingActiveObject {
    public:
        Watched(std::shared_ptr<zell::iface::ao::IActiveObject> real, std::shared_ptr<State> state)
            : ForwardingActiveObject(std::move(real)), mState(std::move(state)) {}
        void post(zell::iface::ao::Task task) override {
            // Runs on the poster's thread before the task is handed on, so it is the reporting
            // component that blocks, not the module's own object.
            if (name() == zell::dvcprx::rdx_tarvo::Protocols::kTaskName) holdReport();
            real().post([state = mState, watched = &name(), task = std::move(task)]() mutable {
                count(*state, 1);
                tRunning = watched;
                task();
                task = nullptr; // its captures are the module's code too
                tRunning = nullptr;
                // Counted out only after the captures are destroyed, so a count of 0 also means
                // that no destructor of a capture is still running.
                count(*state, -1);
            });
        }
        void stop() override {
            {
                // The marks are set before the real stop. If that waits for a running task which
                // itself waits for a mark, marking afterwards would hold both until the limit. The
                // block ends the lock first, as finishing tasks need it in count().
                std::lock_guard<std::mutex> lock(mState->mutex);
                if (name() == zell::dvcprx::rdx_tarvo::Protocols::kTaskName) mState->moduleStopped = true;
                if (name() == mState->holdReportsOf) mState->holderStopped = true;
                mState->changed.notify_all();
            }
            ForwardingActiveObject::stop();
        }

    private:
        void holdReport() {
            std::unique_lock<std::mutex> lock(mState->mutex);
            // Returns at once unless this thread is running a task of the named object and no
            // report has been held yet. Posts from the test's own thread have no running object
            // and pass.
            if (tRunning == nullptr || *tRunning != mState->holdReportsOf || mState->reportHeld) return;
            mState->reportHeld = true;
            mState->changed.notify_all();
            mState->changed.wait_for(lock, 10s,
                                     [&] { return mState->holderStopped || mState->unloadReturned; });
        }
        static void count(State& state, int delta) {
            std::lock_guard<std::mutex> lock(state.mutex);
            state.running += delta;
            state.changed.notify_all();
        }
        std::shared_ptr<State> mState;
        // Per thread, since several objects run tasks at the same time. Null while the thread runs
        // no watched task.
        static thread_local const std::string* tRunning; // the watched object whose task runs here
    };
};
thread_local const std::string* WatchedFactory::Watched::tRunning = nullptr;

struct HastyCase {
    const char* name;
    // Gets the echo as well, so that a case can wait until its ping is really being sent.
    std::function<void(rdxtest::TestProtocols&, BlockingEcho&)> enter;
};

std::ostream& operator<<(std::ostream& out, const HastyCase& c) {
    return out << c.name;
}

class HastyUnloadTest : public LifetimeTest, public ::testing::WithParamInterface<HastyCase> {};

TEST_P(HastyUnloadTest, NothingOfTheModuleRunsOnceTheUnloadHasReturned) {
    auto factory = std::make_shared<WatchedFactory>();
    // Set before the module is created, so that the active objects it asks for are watched ones.
    // The module made by the fixture is replaced for this reason.
    zell::platform::setObjectFactory(factory);
    module = std::make_shared<rdxtest::TestProtocols>();
    BlockingEcho echo;
    connect();
    GetParam().enter(*module, echo);
    // Quiet but for an echo in flight.
    if (!echo.waitSending(0ms)) quiesce();
    const auto state = factory->state;
    // The terminate task goes on after its confirm until the unload has begun to end it
    // (or, unended, has returned).
    const int listener = zell::platform::addConfirmListener([state](const zell::platform::ConfirmRecord& r) {
        if (r.call != "confirmTerminateModule") return;
        std::unique_lock<std::mutex> lock(state->mutex);
        state->changed.wait_for(lock, 10s, [&] { return state->moduleStopped || state->unloadReturned; });
    });
    run(Phase::Terminate);
    // Observes the module without keeping it alive, as endModule() is given the test's own
    // reference.
    std::weak_ptr<rdxtest::TestProtocols> weak = module;
    zell::dvcprx::rdx_tarvo::Protocols::endModule(std::move(module));
    // Read directly after the return, before any waiting task is freed. Later, a leftover
    // reference might have gone by itself and hidden the fault.
    bool gone = weak.expired();
    int running = 0;
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        // The count is read under the same lock that sets the flag, so it is the number at the
        // return, not after the waiters have been let go.
        running = state->running;
        state->unloadReturned = true;
        state->changed.notify_all();
    }
    EXPECT_TRUE(gone) << "the module is released after the unload";
    EXPECT_EQ(running, 0) << "a task of the module still runs";
    EXPECT_EQ(zell::iface::vel2::Module::GetModule(zell::dvcprx::rdx_tarvo::Protocols::kModuleName), nullptr);
    EXPECT_EQ(clock->pendingTimers(), 0u);
    zell::platform::removeConfirmListener(listener);
    // Later tests should not create their objects through this factory and its state.
    zell::platform::setObjectFactory(nullptr);
}

INSTANTIATE_TEST_SUITE_P(States, HastyUnloadTest,
                         ::testing::Values(HastyCase{"Idle", [](rdxtest::TestProtocols&, BlockingEcho&) {}},
                                           HastyCase{"EchoInFlight",
                                                     [](rdxtest::TestProtocols& m, BlockingEcho& echo) {
                                                         m.ping(4294967295u);
                                                         ASSERT_TRUE(echo.waitSending());
                                                     }},
                                           HastyCase{"RetryWaiting",
                                                     [](rdxtest::TestProtocols& m, BlockingEcho&) {
                                                         Engine::instance().failStep("initTransPort",
                                                                                     FailMode::Result);
                                                         m.connectAccessorDevice();
                                                     }},
                                           HastyCase{"SequenceHalfDone",
                                                     [](rdxtest::TestProtocols& m, BlockingEcho&) {
                                                         Engine::instance().failStep("initTransPort",
                                                                                     FailMode::Silent);
                                                         m.connectAccessorDevice();
                                                     }}),
                         caseName<HastyCase>);

// A component's task that reports to the module holds it: ended by the unload, it does not
// let the module go on its own thread after the unload has returned.
TEST_F(LifetimeTest, AReportUnderWayAtTheUnloadDoesNotOutliveIt) {
    auto factory = std::make_shared<WatchedFactory>();
    const auto state = factory->state;
    // Must match the name under which the accessor's active object is created; otherwise nothing
    // is held and the wait below fails after 10 s.
    state->holdReportsOf = "RDX Accessor";
    zell::platform::setObjectFactory(factory);
    module = std::make_shared<rdxtest::TestProtocols>();
    connect();
    module->connectAccessorDevice();
    {
        // The unload is of interest only from the moment the accessor's task is stopped halfway
        // through its report.
        std::unique_lock<std::mutex> lock(state->mutex);
        ASSERT_TRUE(state->changed.wait_for(lock, 10s, [&] { return state->reportHeld; }));
    }
    // Can confirm although the accessor's task is blocked, because the held post has not yet
    // reached the module's own object.
    run(Phase::Terminate);
    std::weak_ptr<rdxtest::TestProtocols> weak = module;
    // Stopping the accessor's object sets `holderStopped`, which lets the held report go on. The
    // call must still not return before that task has let go of the module.
    zell::dvcprx::rdx_tarvo::Protocols::endModule(std::move(module));
    const bool gone = weak.expired();
    {
        std::lock_guard<std::mutex> lock(state->mutex);
        state->unloadReturned = true;
        state->changed.notify_all();
    }
    EXPECT_TRUE(gone) << "the module outlived the unload in a component's task";
    // Waits for remaining tasks before the factory is taken away.
    quiesce();
    zell::platform::setObjectFactory(nullptr);
}

// ---- reports and settings ------------------------------------------------------------

TEST_F(LifetimeTest, BadPowerStateIsReportedWithoutAPrinterClient) {
    rdxtest::LogCapture log;
    // The phases are run one by one and no printer client is set, so the report must come from the
    // check of the value, not from passing it on.
    run(Phase::Register);
    run(Phase::Connect);
    module->onDevicePowerStateChanged(static_cast<zell::dvcprx::rdx_tarvo::TuifDeviceState>(9));
    quiesce();
    EXPECT_EQ(log.fatalTexts(), std::vector<std::string>{"Unknown TuifDeviceState"});
    disconnect();
}

// Holds the module's own check against the platform's conversion instead of a list of expected
// results. The texts include leading zeros, stray spaces, a sign, a missing or extra part, a
// trailing newline and the empty string.
TEST(AddressRule, IsTheDottedFormThatInetPtonTakes) {
    const char* texts[] = {"127.0.0.1", "0.0.0.0",   "255.255.255.255", "127.0.0.01", "010.0.0.1", "00.1.2.3",
                           "1.2.3.04",  "256.0.0.1", "1.2.3",           "1.2.3.4.5",  " 1.2.3.4",  "1.2.3.4 ",
                           "+1.2.3.4",  "1..2.3",    "1.2.3.4\n",       "0x7f.0.0.1", "1.2.3.255", ""};
    const auto& api = zell::dvcprx::rdx_tarvo::systemIcmpApi();
    for (const char* text : texts) {
        in_addr address{};
        // The conversion returns 1 only for a valid address, so any other result counts as not
        // accepted.
        EXPECT_EQ(zell::dvcprx::rdx_tarvo::isDottedIPv4(text), api.inetPton(AF_INET, text, &address) == 1)
            << "'" << text << "'";
    }
}

TEST_F(LifetimeTest, BadEngineAddressIsOneReportForTheWholeModule) {
    rdxtest::LogCapture log;
    // A bad setting is reported once per process, so a report made in an earlier test would
    // otherwise suppress the one expected here.
    zell::platform::forgetSettingReports();
    // Looks like a normal address, but the leading zero in the last part makes it invalid under
    // the rule tested above.
    zell::platform::setSetting("RDX_ENGINE_ADDRESS", "127.0.0.01");
    zell::platform::setLocalEngine(0);
    connect();
    // Two passes over three users of the address, accessor, TUIF device and ping, give six chances
    // to report and one expected report.
    for (int i = 0; i < 2; ++i) {
        module->connectAccessorDevice();
        quiesce();
        module->connectTuifDevice();
        module->ping(10);
        quiesce();
    }
    std::vector<std::string> aboutTheSetting;
    for (const auto& text : log.fatalTexts())
        if (text.find("RDX_ENGINE_ADDRESS") != std::string::npos) aboutTheSetting.push_back(text);
    // Each check still reports that it could not convert the address.
    EXPECT_EQ(aboutTheSetting,
              std::vector<std::string>{"Setting RDX_ENGINE_ADDRESS is missing or not an IPv4 address"});
    // The address is checked before the devices are used, so neither connect may reach the engine.
    EXPECT_TRUE(journalCallsWithPrefix("accessor.attachDevice").empty());
    EXPECT_TRUE(journalCallsWithPrefix("tuif.connectDevice").empty());
    disconnect();
}

} // namespace
} // namespace lifetime
