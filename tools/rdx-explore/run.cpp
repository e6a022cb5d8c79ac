// The host's side of a run: the phases, the schedule's actions, the end.
#include "rdx-explore/run.h"

#include "generic/icmpapi.h"
#include "harness/requests.h"
#include "interfaces/settings.h"
#include "platform/controls.h"
#include "platform/platform.h"
#include "platform/sim/accessor_controls.h"

#include <type_traits>
#include <utility>

namespace rdxexplore {

using zell::platform::det::scheduler;
using zell::platform::sim::Engine;
using zell::platform::sim::FailMode;

Run* gRun = nullptr;
std::uint64_t gFatals = 0;

namespace {
std::size_t confirmsOf(const char* call) {
    std::size_t n = 0;
    for (const auto& c : zell::platform::confirms())
        if (c.call == call) ++n;
    return n;
}
} // namespace

void Record::client(const rdxclients::ClientCall& call, int of) {
    if (events) events->push_back(rdxhost::clientEvent(call));
    if (of != generation) return;
    if (call.operation == "onPingFailed" || call.operation == "onPingSucceeded") {
        ++pingOutcomes;
        if (lastAccessorReport == "connected") pingWhileConnected = true;
    } else if (call.operation == "onAccessorConnected") {
        if (lastAccessorReport == "connected") connectedTwice = true;
        lastAccessorReport = "connected";
    } else if (call.operation == "onAccessorDisconnected") {
        lastAccessorReport = "disconnected";
    } else if (call.operation == "onTuifConnected") {
        lastTuifReport = "connected";
    } else if (call.operation == "onTuifDisconnected") {
        lastTuifReport = "disconnected";
    }
}

Outcome Run::go() {
    setUp();
    for (const Step& s : mSchedule.actions) {
        for (std::uint32_t i = 0; i < s.gap && !mOutcome.failed; ++i)
            if (!stepOnce()) break;
        if (mOutcome.failed) break;
        apply(s);
        check();
        if (mOutcome.failed) break;
    }
    if (!mOutcome.failed) finish();
    mOutcome.schedulerSteps = scheduler().steps();
    if (mRecord.events)
        mOutcome.events.push_back(rdxhost::event::Result{
            mOutcome.failed ? 1 : 0, mOutcome.failed ? mOutcome.invariant : "every invariant held"});
    tearDown();
    return mOutcome;
}

bool Run::stepOnce() {
    ++mDepth;
    const bool stepped = scheduler().step();
    --mDepth;
    if (!stepped) {
        // Not from within a task at the platform: that may be the connect itself.
        if (mConnectAwaitsAttach && mDepth == 0 && !mOutcome.failed)
            fail("a connect taken while a retry waited did not attach before the next timer");
        if (!scheduler().fireNextTimer()) return false;
        note("timer fired at " + std::to_string(scheduler().now().count()) + " ms");
        return true;
    }
    check();
    return true;
}

void Run::fail(const std::string& why) {
    if (mOutcome.failed) return;
    mOutcome.failed = true;
    mOutcome.invariant = why;
}

void Run::note(std::string what) {
    ++mNotes;
    if (mRecord.events) mOutcome.events.push_back(rdxhost::event::Step{mNotes, what});
    if (mOutcome.steps.size() < 400) mOutcome.steps.push_back(std::move(what));
}

void Run::setUp() {
    scheduler().reset(mSchedule.seed);
    zell::platform::resetPlatform();
    mRng = zell::platform::det::Rng(mSchedule.seed ^ 0x5EEDull);
    mCredentials = zell::platform::sim::throwawayCredentials();
    namespace names = zell::iface::settings;
    zell::platform::setSetting(names::kEngineAddress, "127.0.0.1");
    zell::platform::setSetting(names::kControllerAddress, "127.0.0.1");
    zell::platform::setSetting(names::kAdminUser, mCredentials.user);
    zell::platform::setSetting(names::kAdminCode, mCredentials.code);
    zell::platform::setSetting(names::kDeviceSecret, mCredentials.secret);
    zell::platform::setLocalEngine(1);
    zell::platform::setTimeService(scheduler().timeService());
    // How cancels are answered is part of the schedule.
    scheduler().setCancelWeights(mRng.below(3), mRng.below(3), mRng.below(2));
    Engine::instance().setReactive(mRng.chance(50));
    mModule = std::make_shared<Module>(&mPingGone, mSchedule.testFault);
    phase(&Module::registerModule, "confirmRegisterModule");
    phase(&Module::connectModule, "confirmConnectModule");
    setClients();
    mRegistered = mConnected = mComponents = true;
}

// As the clients do once the module is connected.
void Run::setClients() {
    mController = std::make_shared<rdxclients::RecordingControllerState>(mRecord.hook());
    mPrinter = std::make_shared<rdxclients::RecordingPrinterState>(mRecord.hook());
    mModule->setClient(mController);
    mModule->setClient(mPrinter);
}

// As a host calls a phase: it waits for the confirm, not for the module to settle.
void Run::hostPhase(void (Module::*op)(), const char* confirm) {
    const std::size_t before = confirmsOf(confirm);
    (mModule.get()->*op)();
    note(std::string("phase ") + confirm);
    for (std::uint64_t n = 0; n < 20000 && !mOutcome.failed && confirmsOf(confirm) == before; ++n)
        if (!stepOnce()) break;
    if (!mOutcome.failed && confirmsOf(confirm) == before) fail(std::string("no ") + confirm);
}

void Run::phase(void (Module::*op)(), const char* confirm) {
    const std::size_t before = confirmsOf(confirm);
    (mModule.get()->*op)();
    note(std::string("phase ") + confirm);
    quiet();
    if (confirmsOf(confirm) != before + 1) fail(std::string("no ") + confirm + " once quiet");
}

// What the clients saw of the components is over, and the pings asked of them may go
// unanswered.
void Run::componentsGone() {
    mRecord.componentsGone();
    mLastRequest.clear();
    mPingsAnswered = false;
    mRetryWaiting = mConnectAwaitsAttach = false;
}

// The host unloads the module's library: the last handle goes at once. Then nothing of
// the module may be left: no task, no timer, nothing the platform holds.
void Run::unload() {
    if (!mModule) return;
    std::weak_ptr<Module> weak = mModule;
    mModule.reset();
    mRegistered = mConnected = mComponents = false;
    componentsGone();
    mRecord.moduleGone();
    note("host unloads the module");
    // What is runnable settles; a timer still pending is not fired: its expiry would run
    // the unloaded module's code.
    for (std::uint64_t n = 0; n < 20000 && !mOutcome.failed && scheduler().runnable(); ++n)
        stepOnce();
    if (mOutcome.failed) return;
    if (!weak.expired()) return fail("after unload something still holds the module");
    if (scheduler().pendingTimers() != 0)
        return fail("after unload the platform still holds timers pending: " +
                    std::to_string(scheduler().pendingTimers()));
    const auto held = zell::platform::heldModuleObjects(zell::dvcprx::rdx_tarvo::Protocols::kModuleName);
    const std::string text = zell::platform::describeHeld(held);
    if (!text.empty()) return fail("after unload the platform still holds " + text);
    if (!mIcmpHandles.empty()) fail("after unload ICMP handles are still open");
}

void Run::release() {
    if (!mModule) return;
    checkQuietState(false);
    // The task of the terminate phase keeps the module until it has confirmed.
    mModule->terminateModule();
    mModule.reset();
    mRegistered = mConnected = mComponents = false;
    componentsGone();
    mRecord.moduleGone();
}

void Run::quiet() {
    for (std::uint64_t n = 0; n < 20000 && !mOutcome.failed; ++n)
        if (!stepOnce()) return;
    if (!mOutcome.failed) fail("never quiet: still work after 20000 steps");
}

void Run::apply(const Step& s) {
    const std::string text = actionText(s.action);
    note(s.gap == 0 ? text : "after " + std::to_string(s.gap) + " steps: " + text);
    std::visit([this](const auto& a) { act(a); }, s.action);
}

void Run::act(const Release&) {
    release();
}

void Run::act(const rdxhost::Action& action) {
    using namespace rdxhost::command;
    if (const auto* p = std::get_if<Phase>(&action)) return hostPhaseNamed(p->name);
    if (const auto* r = std::get_if<rdxhost::command::Request>(&action)) return request(*r);
    if (const auto* e = std::get_if<rdxhost::command::Engine>(&action)) return engine(e->control);
    if (const auto* u = std::get_if<Unload>(&action)) {
        if (!u->now) quiet();
        return mOutcome.failed ? void() : unload();
    }
    if (std::holds_alternative<Wait>(action)) return quiet();
    if (std::holds_alternative<Load>(action) && !mModule) {
        mModule = std::make_shared<Module>(&mPingGone, mSchedule.testFault);
        note("host loads the module again");
    }
    // Await, sleep and advance wait on real time: a schedule never has them.
}

void Run::hostPhaseNamed(const std::string& name) {
    if (!mModule) return;
    if (name == "register") {
        hostPhase(&Module::registerModule, "confirmRegisterModule");
        mRegistered = true;
    } else if (name == "connect") {
        // A host connects a module that holds no components: after the load or a
        // disconnect phase; the clients set themselves again then.
        if (!mRegistered || mComponents) return;
        hostPhase(&Module::connectModule, "confirmConnectModule");
        setClients();
        mConnected = mComponents = true;
    } else if (name == "disconnect") {
        if (!mComponents) return;
        hostPhase(&Module::disconnectModule, "confirmDisconnectModule");
        mConnected = mComponents = false;
        componentsGone();
    } else if (name == "terminate") {
        if (!mRegistered) return;
        hostPhase(&Module::terminateModule, "confirmTerminateModule");
        mRegistered = mConnected = false;
    }
}

// Requests come from clients, which have the module's interfaces while it is connected.
void Run::request(const rdxhost::command::Request& r) {
    if (mModule == nullptr || !mConnected) return;
    if (r.name == "connectAccessorDevice") mLastRequest = "connected";
    if (r.name == "disconnectAccessorDevice") mLastRequest = "disconnected";
    if (r.name == "ping") ++mPings;
    if (r.client == rdxhost::Client::Printer) {
        // Asked without an engine link, the module reports it.
        explain("mSession not set");
        explain("mStartupService not set");
    }
    rdxhost::RequestTargets targets{mModule.get(), mModule.get(), mController, mPrinter};
    rdxhost::findRequest(r.client, r.name)->invoke(targets, r);
}

void Run::engine(const rdxhost::EngineControl& control) {
    using namespace rdxhost::control;
    using Mode = Sequences::Mode;
    if (const auto* power = std::get_if<Power>(&control); power && power->level > 4)
        explain("Unexpected value for PowerLev"); // bad engine input
    // Nothing ends an attempt that is never answered, nor one failed until given up.
    if (const auto* f = std::get_if<Fail>(&control);
        f && f->step != "none" &&
        (f->mode == FailMode::Silent || f->count > zell::dvcprx::rdx_tarvo::Accessor::kConnectionRetries))
        mNeverAnswered = true;
    // Its answer may reach the accessor after a later request.
    if (std::holds_alternative<AccessorError>(control)) mNeverAnswered = true;
    // Held or never ended, a sequence leaves its request unanswered until the next one.
    if (const auto* s = std::get_if<Sequences>(&control);
        s && (s->mode == Mode::Hold || s->mode == Mode::Never))
        mNeverAnswered = true;
    rdxhost::runEngineControl(control, Engine::instance());
}

void Run::finish() {
    // A host may also shut down at once, whatever is still under way.
    const bool settle = mSchedule.phases == Phases::Ends || mRng.chance(50);
    if (settle) {
        quiet();
        checkQuietState(true);
        liveness();
    } else {
        note("host shuts down at once");
    }
    if (mModule && mSchedule.phases == Phases::Any) {
        if (mSchedule.withDisconnectPhase && mComponents)
            hostPhase(&Module::disconnectModule, "confirmDisconnectModule");
        // Right after the terminate phase's confirm, as a hasty host does.
        if (!mOutcome.failed && mRegistered) hostPhase(&Module::terminateModule, "confirmTerminateModule");
        if (!mOutcome.failed) unload();
    } else if (mModule) {
        if (mSchedule.withDisconnectPhase) phase(&Module::disconnectModule, "confirmDisconnectModule");
        if (!mOutcome.failed) release();
    }
    quiet();
    if (mOutcome.failed) return;
    const auto held = zell::platform::heldModuleObjects(zell::dvcprx::rdx_tarvo::Protocols::kModuleName);
    const std::string text = zell::platform::describeHeld(held);
    if (!text.empty()) fail("after release the platform still holds " + text);
    if (!mIcmpHandles.empty()) fail("after release ICMP handles are still open");
}

void Run::tearDown() {
    mModule.reset();
    mController.reset();
    mPrinter.reset();
    zell::platform::journal().removeListener(mJournalListener);
    Engine::instance().setAnswerListener({});
    zell::platform::removeLogSink(mSink);
    // A failed run may leave the module held by the platform, its clients and pings
    // pointing into this run: it goes now, not in the next run's reset.
    if (mOutcome.failed) zell::platform::resetPlatform();
    scheduler().reset(0);
    zell::dvcprx::rdx_tarvo::resetIcmpApi();
    gRun = nullptr;
}

} // namespace rdxexplore

namespace rdxexplore {
namespace {

Outcome runOnce(const Schedule& schedule, bool record) {
    useIcmpStandIn();
    Run r(schedule, record);
    r.listen();
    return r.go();
}

// The simulated services and the clock's queue are made on first use and kept; the
// scheduler picks among the queues there are. One run that makes them all, before the
// first schedule, gives the first schedule of a process the queues every later one has,
// so that a seed runs alike wherever it comes.
void makeEveryQueue() {
    static const bool made = [] {
        std::string error;
        const auto warm = parseSchedule("# seed 0\n"
                                        "controller connectAccessorDevice\n"
                                        "engine fail initPrintPort result\n"
                                        "controller connectTuifDevice\n"
                                        "controller ping 100\n"
                                        "wait\n",
                                        error);
        runOnce(*warm, false);
        return true;
    }();
    (void)made;
}

} // namespace

void enableDeterministicMode() {
    zell::platform::det::enable();
    zell::platform::setTraceOutput(false);
    zell::platform::setTraceLevel(2);
}

Outcome run(const Schedule& schedule, bool record) {
    makeEveryQueue();
    return runOnce(schedule, record);
}

} // namespace rdxexplore
