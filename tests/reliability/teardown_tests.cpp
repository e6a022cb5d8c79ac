// Components and the module torn down while work is queued and while service callbacks
// keep coming from other threads. The sanitizer builds turn any use of a destroyed
// object into a failure; here we check that late work finds nothing and reaches no one.
#include "tests/reliability/reliability_support.h"

#include "w6k/accessorw6k.h"
#include "w6k/tuifw6k.h"
#include "tests/tuif/tuif_support.h"
#include "common/forwarding_active_object.h"

#include <condition_variable>
#include <mutex>
#include <ostream>

namespace {

using namespace reliability;
using zell::dvcprx::rdx_tarvo::Accessor;
using zell::dvcprx::rdx_tarvo::TuifStateStandby;

// The parameter is the way the held request is answered once the disconnect phase is over, so each
// test of this fixture runs once per kind of answer and has to hold for all of them.
class LateReplyTest : public ReliabilityTest, public ::testing::WithParamInterface<FailMode> {};

// A silent step leaves its request with the simulated engine, so the disconnect phase runs with an
// answer still owed. The answer is then given by hand, and the test checks that it starts no
// service call, timer or fatal report.
TEST_P(LateReplyTest, AccessorRepliesAfterDisconnectIpcReachNoService) {
    rdxtest::LogCapture log;
    // Set before the connection starts, so that the print port request is already held when the
    // disconnect comes.
    Engine::instance().failStep("initPrintPort", FailMode::Silent);
    connect();
    module->connectAccessorDevice();
    quiesce();
    // The handle returned by accessor() is a temporary that goes at the end of this statement.
    // Keeping it would hold the accessor alive and make the expiry check below fail.
    std::weak_ptr<Accessor> weak = accessor();
    disconnect();
    // The disconnect phase may make accessor calls of its own; from here on the journal holds just
    // what the late answer causes.
    zell::platform::journal().clear();

    zell::platform::sim::answerHeldAccessorRequests(GetParam());
    quiesce();
    EXPECT_TRUE(accessorCalls().empty());
    // A failed step can start a retry timer, as the administration step does in the retry test
    // below. A failure that arrives after the disconnect must not leave one behind.
    EXPECT_EQ(clock->pendingTimers(), 0u);
    EXPECT_TRUE(weak.expired()) << "a held request still keeps the accessor";
    EXPECT_EQ(log.fatalTexts(), std::vector<std::string>{});
}

// Both answers are failures, the kind that could tempt the accessor into a retry or a clean-up
// call.
INSTANTIATE_TEST_SUITE_P(Answers, LateReplyTest, ::testing::Values(FailMode::Result, FailMode::Failed),
                         [](const ::testing::TestParamInfo<FailMode>& caseInfo) {
                             // The names must differ for GoogleTest to accept them: a third mode
                             // added to the values would also be named "Failed" here and clash.
                             return std::string(caseInfo.param == FailMode::Result ? "FailureResult"
                                                                                   : "Failed");
                         });

TEST_F(ReliabilityTest, SequenceEndsAndErrorsAfterDisconnectIpcFindNoSession) {
    connect();
    module->connectAccessorDevice();
    quiesce();
    ASSERT_EQ(callCount("controller.onAccessorConnected()"), 1u);
    // What a service thread would still hold while its callback is on the way.
    auto late = accessor();
    disconnect();
    zell::platform::journal().clear();
    calls.clear();

    std::atomic<int> rounds{0};
    {
        Hammer hammer(3, [&] {
            zell::iface::accessori::IRdx& rdx = *late;
            rdx.connectSequenceComplete();
            rdx.disconnectSequenceComplete();
            rdx.connectionError();
            return ++rounds < 150;
        });
    }
    quiesce();
    EXPECT_TRUE(accessorCalls().empty());
    EXPECT_TRUE(calls.calls().empty()) << "the module has no clients after its disconnect phase";
    std::weak_ptr<Accessor> weak = late;
    late.reset();
    quiesce();
    EXPECT_TRUE(weak.expired());
}

TEST_F(ReliabilityTest, RetryTimerExpiringAfterTheDisconnectPhaseAttachesNothing) {
    auto late = std::make_shared<LateCancelTimeService>(clock);
    zell::platform::setTimeService(late);
    Engine::instance().failStep("initAdminPort", FailMode::Result);
    connect();
    module->connectAccessorDevice();
    quiesce();
    ASSERT_EQ(clock->pendingTimers(), 1u);
    std::weak_ptr<Accessor> weak = accessor();
    module->disconnectAccessorDevice();
    quiesce();
    disconnect();
    EXPECT_GE(late->cancels.load(), 1);
    zell::platform::journal().clear();

    // The cancellation lost the race: the timer fires on the timer service's thread.
    std::thread timerThread([&] { clock->advance(10000ms); });
    timerThread.join();
    quiesce();
    EXPECT_TRUE(accessorCalls().empty());
    EXPECT_TRUE(weak.expired()) << "the fired timer still keeps the accessor";
}

TEST_F(ReliabilityTest, EngineEventsDuringAndAfterTheDisconnectPhaseReachNoOne) {
    connect();
    module->connectTuifDevice();
    quiesce();
    std::atomic<bool> stop{false};
    std::atomic<int> emitted{0};
    {
        Hammer engine(2, [&] {
            Engine::instance().emitPower(emitted++ % 4);
            Engine::instance().emitConsole("DLM,+++ REBOOT +++");
            Engine::instance().emitEvent(0x10, {0, 0});
            return !stop.load();
        });
        while (emitted.load() < 200)
            std::this_thread::yield();
        disconnect();
        stop = true;
    }
    quiesce();
    calls.clear();
    Engine::instance().emitPower(3);
    Engine::instance().dropLink();
    quiesce();
    EXPECT_TRUE(calls.calls().empty());
    EXPECT_EQ(zell::platform::sim::detail::tuifHeldClients(), 0u);
}

TEST_F(ReliabilityTest, PingOutcomesDuringTheDisconnectPhaseReachNoOne) {
    connect();
    for (int i = 0; i < 8; ++i)
        module->ping(20);
    disconnect();
    calls.clear();
    quiesce();
    EXPECT_TRUE(calls.calls().empty());
}

// For tests that look at lifetime and not at calls. It keeps no state, so calls from several
// threads have nothing to race on.
struct NullAccessorClient : zell::dvcprx::rdx_tarvo::IAccessorClient {
    void onAccessorConnected() override {}
    void onAccessorDisconnected() override {}
};
struct NullPingClient : zell::dvcprx::rdx_tarvo::IPingClient {
    void onPingFailed() override {}
    void onPingSucceeded() override {}
};

// ---- destroyed while a task runs ------------------------------------------------------

// Active objects of one name whose k-th task after arming is held as it starts, until the
// object is being stopped: a task that was already running when the last handle went.
class HeldTaskFactory : public zell::iface::ao::IObjectFactory {
public:
    explicit HeldTaskFactory(std::string name) : mName(std::move(name)) {}

    // Objects of other names are returned unwrapped. All objects of the chosen name share one
    // state, so their tasks are counted together.
    std::shared_ptr<zell::iface::ao::IActiveObject> createActiveObject(const std::string& name) override {
        auto real = zell::platform::makeActiveObject(name);
        if (name != mName) return real;
        return std::make_shared<Held>(std::move(real), mState);
    }
    // Tasks are counted as they start, not as they are posted: after arm(4) three tasks run
    // through and the fourth is held. Earlier work must be drained first or it uses up the count.
    void arm(int k) {
        std::lock_guard<std::mutex> lock(mState->mutex);
        mState->countdown = k;
    }
    // Until the armed task is being held.
    bool waitHeld() {
        // Gives false after 10 s if the armed task has not started, so a wrong count fails the
        // test instead of hanging it. The flag is not reset, which makes a factory good for one
        // hold.
        std::unique_lock<std::mutex> lock(mState->mutex);
        return mState->changed.wait_for(lock, 10s, [&] { return mState->held; });
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        // Tasks left until the hold; 0 means none is armed.
        int countdown = 0;
        bool held = false;
        bool stopping = false;
    };
    class Held : public rdxclients::ForwardingActiveObject {
    public:
        Held(std::shared_ptr<zell::iface::ao::IActiveObject> real, std::shared_ptr<State> state)
            : ForwardingActiveObject(std::move(real)), mState(std::move(state)) {}
        void post(zell::iface::ao::Task task) override {
            real().post([state = mState, task = std::move(task)]() mutable {
                {
                    std::unique_lock<std::mutex> lock(state->mutex);
                    if (state->countdown > 0 && --state->countdown == 0) {
                        state->held = true;
                        state->changed.notify_all();
                        state->changed.wait_for(lock, 10s, [&] { return state->stopping; });
                    }
                }
                task();
            });
        }
        // Releasing the last handle stops an object as stop does.
        ~Held() override { release(); }
        void stop() override {
            release();
            ForwardingActiveObject::stop();
        }
        void release() {
            std::lock_guard<std::mutex> lock(mState->mutex);
            mState->stopping = true;
            mState->changed.notify_all();
        }

    private:
        std::shared_ptr<State> mState;
    };

    std::string mName;
    std::shared_ptr<State> mState = std::make_shared<State>();
};

// The last handle goes on another thread while a task of the component is running: the
// variant's part is destroyed first, so the task must not go on into variant calls.
TEST_F(ReliabilityTest, AccessorGoneWhileItsAdministrationTaskRunsCallsNoVariant) {
    auto held = std::make_shared<HeldTaskFactory>("RDX Accessor");
    zell::platform::setObjectFactory(held);
    NullAccessorClient client;
    auto accessor = std::make_shared<zell::dvcprx::rdx_tarvo::AccessorW6K>(&client);
    accessor->connectIPC();
    quiesce();
    rdxtest::LogCapture log;
    // connectDevice's task attaches, opens port 0 and reads the secret for the first step.
    held->arm(1);
    accessor->connectDevice();
    ASSERT_TRUE(held->waitHeld());
    accessor->disconnectIPC(); // the service lets go of it
    std::thread([last = std::move(accessor)]() mutable { last.reset(); }).join();
    quiesce();
    EXPECT_FALSE(log.hasTrace("Accessor::initAdminPort"));
}

TEST_F(ReliabilityTest, EngineLinkGoneWhileItsConnectTaskRunsCallsNoVariant) {
    auto held = std::make_shared<HeldTaskFactory>("RDX Tuif");
    zell::platform::setObjectFactory(held);
    rdxtest::RecordingTuifClient client;
    auto tuif = std::make_shared<zell::dvcprx::rdx_tarvo::TuifW6K>(&client);
    tuif->connectIPC();
    quiesce();
    rdxtest::LogCapture log;
    // The connect task asks the variant for the engine address.
    held->arm(1);
    tuif->connectDevice();
    ASSERT_TRUE(held->waitHeld());
    tuif->disconnectIPC(); // the service lets go of it
    std::thread([last = std::move(tuif)]() mutable { last.reset(); }).join();
    quiesce();
    EXPECT_FALSE(log.hasTrace("Tuif::connectDevice"));
    EXPECT_TRUE(journalCallsWithPrefix("tuif.connectDevice").empty());
}

TEST_F(ReliabilityTest, ModuleGoneWhileItsConnectTaskRunsCreatesNoComponent) {
    auto held = std::make_shared<HeldTaskFactory>(zell::dvcprx::rdx_tarvo::Protocols::kTaskName);
    zell::platform::setObjectFactory(held);
    module.reset();
    auto victim = std::make_shared<rdxtest::TestProtocols>();
    held->arm(1);
    victim->connectModule();
    ASSERT_TRUE(held->waitHeld());
    std::thread([last = std::move(victim)]() mutable { last.reset(); }).join();
    quiesce();
    EXPECT_TRUE(journalCallsWithPrefix("accessor.").empty());
    EXPECT_TRUE(zell::platform::confirms().empty());
}

// ---- destroyed while busy -------------------------------------------------------------

// A component, the work to queue on it, and one round of callbacks as its services
// would make them: through a weak handle, false once the component is gone.
struct Busy {
    // Untyped so that one test serves every component; a shared_ptr<void> still deletes the object
    // as its real type.
    std::shared_ptr<void> strong;
    // Works through a raw pointer, so it must be called while strong is still set.
    std::function<void()> queueWork;
    std::function<bool()> callBack;
};

struct BusyCase {
    const char* name;
    // Takes the base fixture because the derived one is declared further down; the cases cast back
    // to it.
    std::function<Busy(ReliabilityTest&)> make;
};

// Named in test listings by its name, not its bytes (which hold pointers).
void PrintTo(const BusyCase& c, std::ostream* os) {
    *os << c.name;
}

// The component is locked for one call at a time, so f always has a live object, and a failed lock
// ends the calling thread.
template <class T, class F> std::function<bool()> through(const std::shared_ptr<T>& strong, F f) {
    return [weak = std::weak_ptr<T>(strong), f] {
        auto self = weak.lock();
        if (!self) return false;
        f(*self);
        return true; // the last handle may go here, on this thread
    };
}

// The clients are members of the fixture so that they outlive the components that were given their
// addresses.
class DestroyedWhileBusyTest : public ReliabilityTest, public ::testing::WithParamInterface<BusyCase> {
public:
    NullAccessorClient accessorClient;
    rdxtest::RecordingTuifClient tuifClient;
    NullPingClient pingClient;
    using ReliabilityTest::connect;
    // Leaves the fixture without a module, so that it does not keep alive the one under test.
    std::shared_ptr<rdxtest::TestProtocols> takeModule() { return std::move(module); }
};

TEST_P(DestroyedWhileBusyTest, NoLateWorkRunsAndNothingIsKeptAlive) {
    Busy busy = GetParam().make(*this);
    std::weak_ptr<void> weak = busy.strong;
    {
        Hammer services(3, busy.callBack);
        busy.queueWork();
        busy.strong.reset();
        services.stop();
    }
    quiesce();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(Engine::instance().heldClients(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Components, DestroyedWhileBusyTest,
    ::testing::Values(
        BusyCase{"Accessor",
                 [](ReliabilityTest& test) {
                     auto& self = static_cast<DestroyedWhileBusyTest&>(test);
                     auto a = std::make_shared<zell::dvcprx::rdx_tarvo::AccessorW6K>(&self.accessorClient);
                     a->connectIPC();
                     // A strong handle in the closure would last as long as busy does and keep the
                     // accessor from ever expiring.
                     Accessor* raw = a.get();
                     return Busy{a,
                                 [raw] {
                                     // Enough pairs to leave a backlog in the queue when the
                                     // handle is dropped.
                                     for (int i = 0; i < 50; ++i) {
                                         raw->connectDevice();
                                         raw->disconnectDevice();
                                     }
                                     // Ends the services' hold on the accessor; it would stay
                                     // alive without this.
                                     raw->disconnectIPC();
                                 },
                                 through(a, [](Accessor& x) {
                                     zell::iface::accessori::IRdx& rdx = x;
                                     rdx.connectSequenceComplete();
                                     rdx.connectionError();
                                     rdx.disconnectSequenceComplete();
                                 })};
                 }},
        BusyCase{"Tuif",
                 [](ReliabilityTest& test) {
                     auto& self = static_cast<DestroyedWhileBusyTest&>(test);
                     auto tu = std::make_shared<zell::dvcprx::rdx_tarvo::TuifW6K>(&self.tuifClient);
                     tu->connectIPC();
                     zell::dvcprx::rdx_tarvo::Tuif* raw = tu.get();
                     return Busy{tu,
                                 [raw] {
                                     for (int i = 0; i < 50; ++i) {
                                         raw->connectDevice();
                                         raw->sendToStandby();
                                         raw->getVersions();
                                     }
                                     raw->disconnectIPC();
                                 },
                                 through(tu, [](zell::dvcprx::rdx_tarvo::Tuif& x) {
                                     x.onDevicePowerStateChanged(TuifStateStandby);
                                     x.onEnterBootrom();
                                     x.onConnected(1);
                                     // Goes by way of the engine and its registered clients,
                                     // beside the direct calls above.
                                     Engine::instance().emitPower(2);
                                 })};
                 }},
        BusyCase{"Ping",
                 [](ReliabilityTest& test) {
                     auto& self = static_cast<DestroyedWhileBusyTest&>(test);
                     auto p = std::make_shared<zell::dvcprx::rdx_tarvo::Ping>(&self.pingClient);
                     zell::dvcprx::rdx_tarvo::Ping* raw = p.get();
                     return Busy{p,
                                 [raw] {
                                     // Ping has no connectIPC to undo, so the queue gets nothing
                                     // but pings.
                                     for (int i = 0; i < 20; ++i)
                                         raw->ping(10);
                                 },
                                 through(p, [](zell::dvcprx::rdx_tarvo::Ping& x) { x.ping(10); })};
                 }},
        BusyCase{"Module",
                 [](ReliabilityTest& test) {
                     auto& self = static_cast<DestroyedWhileBusyTest&>(test);
                     // The phases need the fixture's module, so they run before it is taken away.
                     self.connect();
                     auto m = self.takeModule();
                     rdxtest::TestProtocols* raw = m.get();
                     return Busy{m,
                                 [raw] {
                                     for (int i = 0; i < 20; ++i) {
                                         raw->connectAccessorDevice();
                                         raw->connectTuifDevice();
                                         raw->sendToStandby();
                                         raw->ping(10);
                                         raw->disconnectAccessorDevice();
                                     }
                                     // The connector holds the module until the terminate phase.
                                     zell::platform::runPhase(*raw, Phase::Disconnect, 60s);
                                     zell::platform::runPhase(*raw, Phase::Terminate, 60s);
                                 },
                                 through(m, [](rdxtest::TestProtocols& x) {
                                     x.onDevicePowerStateChanged(TuifStateStandby);
                                     x.onAccessorConnected();
                                     x.onPingFailed();
                                     x.onTuifDisconnected();
                                     Engine::instance().emitPower(1);
                                 })};
                 }}),
    caseName<BusyCase>);

} // namespace
