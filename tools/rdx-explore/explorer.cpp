// One schedule: a fresh platform, the module through its phases, the generator's actions
// between seeded scheduler steps, every invariant after every step.
#include "rdx-explore/explorer.h"

#include "generic/accessor.h"
#include "generic/icmpapi.h"
#include "generic/ping.h"
#include "w6k/accessorw6k.h"
#include "w6k/protocolsw6k.h"
#include "platform/controls.h"
#include "platform/det/scheduler.h"
#include "platform/platform.h"
#include "platform/sim/accessor_controls.h"
#include "platform/sim/engine.h"
#include "interfaces/settings.h"
#include "common/recording_clients.h"
#include "harness/engine_controls.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <variant>
#include <vector>

namespace rdxexplore {
namespace {

using zell::dvcprx::rdx_tarvo::Accessor;
using zell::platform::det::scheduler;
using zell::platform::sim::Engine;
using zell::platform::sim::FailMode;

enum Kind {
    ConnectAccessor,
    DisconnectAccessor,
    ConnectTuif,
    DisconnectTuif,
    PowerRequest, // arg: which
    PingRequest,  // arg: time-out
    OtherRequest, // arg: which
    EnginePower,  // arg: power level
    EngineConsole,
    EngineStartup,
    FailStep,   // arg: step * 3 + mode
    FailAll,    // arg: step; every attempt fails until given up
    AnswerHeld, // arg: mode
    SequencesOff,
    SequencesOn,
    ConnectionError, // arg: 1 the service then ends the sequences it holds
    DropLink,
    SequenceEnds, // arg: how the service ends its sequences from now on
    Quiet,        // runs until nothing is left, timers included
    Release,      // terminate, then the last handle goes: no disconnect phase
    // The host's whole life (Phases::Any) only. A phase is called and its confirm waited for.
    PhaseRegister,
    PhaseConnect,
    PhaseDisconnect,
    PhaseTerminate,
    Unload, // right after the terminate phase's confirm, as a hasty host does
    Reload, // a fresh module, after an unload
    kKinds
};
constexpr int kEndsKinds = Release + 1;

const std::vector<std::string>& kSteps = rdxhost::failSteps();
const char* const kModes[] = {"result", "failed", "silent"};
const char* const kPower[] = {"sendToStandby", "sendToLowPower",     "sendToSleep",
                              "sendShutdown",  "sendForcedShutdown", "sendReboot"};
const char* const kOther[] = {"triggerPlugAndPlayCommit", "reportPrinterReady", "sendFmvlRequest1",
                              "sendFmvlRequest2",         "getVersions",        "gotoNormalMode"};
const char* const kConsole[] = {"BOOTROM READY", "REBOOT", "Loading firmware", "POWER SWITCH"};
using SequenceMode = rdxhost::control::Sequences::Mode;
constexpr SequenceMode kSequenceModes[] = {SequenceMode::Answer, SequenceMode::Hold, SequenceMode::Never,
                                           SequenceMode::Twice, SequenceMode::NewestFirst};

// Weights of the kinds, in the order above.
constexpr std::uint32_t kWeights[kKinds] = {8, 6, 3, 2, 3, 3, 2, 2, 1, 1, 5, 1, 2,
                                            1, 1, 2, 1, 3, 2, 1, 1, 3, 3, 1, 2, 3};

constexpr int kControls = static_cast<int>(std::variant_size_v<rdxhost::EngineControl>);

// The engine controls of rdxhost's table. The kinds above run and script theirs through it;
// every other control of the table is a kind of its own, numbered from kKinds by its place
// in the table, injected as its help's example.
std::optional<rdxhost::EngineControl> controlOf(const Action& a) {
    using namespace rdxhost::control;
    switch (a.kind) {
    case EnginePower:
        return Power{a.arg};
    case EngineConsole:
        return Console{kConsole[a.arg % 4]};
    case EngineStartup:
        return Startup{1 + a.arg % 8, a.arg % 2, "x"};
    case FailStep:
        return Fail{kSteps[(a.arg / 3) % 5], static_cast<FailMode>(a.arg % 3), 1};
    case FailAll:
        return Fail{kSteps[a.arg % 5], FailMode::Result, 1000};
    case ConnectionError:
        return AccessorError{a.arg % 2 == 1};
    case DropLink:
        return LinkDown{};
    case SequenceEnds:
        return Sequences{kSequenceModes[a.arg % 5]};
    case AnswerHeld:
        return rdxhost::control::AnswerHeld{static_cast<FailMode>(a.arg % 2)};
    default:
        break;
    }
    if (a.kind >= kKinds && a.kind < kKinds + kControls) return rdxhost::exampleOf(a.kind - kKinds);
    return std::nullopt;
}

// The kinds of the table's controls that no kind above stands for.
const std::vector<int>& tableKinds() {
    static const std::vector<int> kinds = [] {
        std::set<std::size_t> covered;
        for (int kind = 0; kind < kKinds; ++kind)
            if (const auto control = controlOf(Action{kind, 0, 0})) covered.insert(control->index());
        std::vector<int> out;
        for (int i = 0; i < kControls; ++i)
            if (!covered.count(static_cast<std::size_t>(i))) out.push_back(kKinds + i);
        return out;
    }();
    return kinds;
}

// Platform calls a task makes after which, in the whole life, other tasks may run before
// it goes on, as they would on other threads. Only calls that hold no lock of the service.
bool preemptsAt(const std::string& call) {
    static const char* const kCalls[] = {"accessor.createMessage", "accessor.send", "accessor.openPort",
                                         "accessor.attachDevice", "accessor.startConnectSequence"};
    return std::any_of(std::begin(kCalls), std::end(kCalls), [&](const char* c) { return call == c; });
}

// Runs up over all the runs of the process, explained reports included; neither setUp nor tearDown
// clears it.
std::uint64_t gFatals = 0;

// ---- clients ------------------------------------------------------------------------

struct Record {
    // Clients of a module the host let go of without waiting may still be called: only the
    // clients set since then count.
    int generation = 0;
    std::string lastAccessorReport; // "connected", "disconnected" or empty
    std::string lastTuifReport;     // the same for the engine link
    // Stays set once raised, so the next check finds it even if a disconnect report has followed.
    bool connectedTwice = false;
    bool pingWhileConnected = false;
    // Compared with Run::mPings: never more outcomes than pings, and equal once the whole run is
    // quiet.
    std::uint64_t pingOutcomes = 0;
    std::vector<rdxhost::Event>* events = nullptr; // when the run is recorded

    // Every client call; some reports also tell how the run went.
    void client(const rdxclients::ClientCall& call, int of) {
        if (events) events->push_back(rdxhost::clientEvent(call));
        if (of != generation) return;
        if (call.operation == "onPingFailed" || call.operation == "onPingSucceeded") {
            pingOutcome();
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
    void pingOutcome() {
        ++pingOutcomes;
        if (lastAccessorReport == "connected") pingWhileConnected = true;
    }
    rdxclients::CallHook hook() {
        return [this, of = generation](const rdxclients::ClientCall& call) { client(call, of); };
    }
    // The module's components went (disconnect phase, unload): what they reported is over.
    void componentsGone() {
        lastAccessorReport.clear();
        lastTuifReport.clear();
    }
    // The module is let go of: whatever its clients are told from now on is not this record's.
    void moduleGone() {
        componentsGone();
        ++generation;
    }
};

// ---- the run ------------------------------------------------------------------------

class Run;
// Set by listen and cleared at the end of tearDown. The ICMP functions use it without a check, so
// no handle may be opened or closed outside that span.
Run* gRun = nullptr; // the run the ICMP stand-in and the sinks report to

class TrackedPing : public zell::dvcprx::rdx_tarvo::Ping {
public:
    TrackedPing(zell::dvcprx::rdx_tarvo::IPingClient* client, bool* gone) : Ping(client), mGone(gone) {}
    // A derived destructor runs before its base's, so the flag is already up while Ping does its
    // own clean-up.
    ~TrackedPing() override { *mGone = true; }

private:
    // Points at mPingGone of the Run, which has to outlive the ping.
    bool* mGone;
};

// The accessor with its sequence ends matched by order, as it once was, for the mutation
// runs that show the liveness check finds what that wedges. Each end is taken for the oldest
// sequence of its kind asked for and not ended; it counts only if no other wait (an attach,
// a detach, a request, a sequence) began after that sequence was asked. Fed from the
// journal, on the scheduler's one thread.
class OrderMatchingAccessor : public zell::dvcprx::rdx_tarvo::AccessorW6K {
public:
    OrderMatchingAccessor(zell::dvcprx::rdx_tarvo::IAccessorClient* client, bool errorClearsWhileIdle)
        : AccessorW6K(client), mErrorClearsWhileIdle(errorClearsWhileIdle) {}
    void journaled(const std::string& call) {
        if (call == "accessor.startConnectSequence") return mConnects.push_back(++mWaits);
        if (call == "accessor.startDisconnectSequence") return mDisconnects.push_back(++mWaits);
        if (call == "accessor.attachDevice" || call == "accessor.detachDevice" || call == "accessor.send")
            ++mWaits;
        if (call == "accessor.attachDevice") mAttached = true;
        if (call == "accessor.detachDevice") mAttached = false;
    }
    void connectSequenceComplete() override {
        if (current(mConnects)) AccessorW6K::connectSequenceComplete();
    }
    void disconnectSequenceComplete() override {
        if (current(mDisconnects)) AccessorW6K::disconnectSequenceComplete();
    }
    void connectionError() override {
        // It stood for the end of the connect sequences not ended yet, and was dropped while
        // nothing was attached.
        if (mAttached || mErrorClearsWhileIdle) mConnects.clear();
        AccessorW6K::connectionError();
    }

private:
    bool current(std::deque<std::uint64_t>& asked) {
        if (asked.empty()) return false;
        const std::uint64_t wait = asked.front();
        asked.pop_front();
        return wait == mWaits;
    }
    const bool mErrorClearsWhileIdle;
    bool mAttached = false;
    std::uint64_t mWaits = 0;
    std::deque<std::uint64_t> mConnects, mDisconnects;
};

class Module : public zell::dvcprx::rdx_tarvo::ProtocolsW6K {
public:
    Module(bool* pingGone, TestFault fault) : mPingGone(pingGone), mFault(fault) {}
    std::shared_ptr<zell::dvcprx::rdx_tarvo::Ping> createPing() override {
        *mPingGone = false;
        return std::make_shared<TrackedPing>(static_cast<zell::dvcprx::rdx_tarvo::IPingClient*>(this),
                                             mPingGone);
    }
    std::shared_ptr<zell::dvcprx::rdx_tarvo::Accessor> createAccessor() override {
        if (mFault != TestFault::OrderMatching && mFault != TestFault::OrderMatchingErrorClearsWhileIdle)
            return ProtocolsW6K::createAccessor();
        auto accessor = std::make_shared<OrderMatchingAccessor>(
            static_cast<zell::dvcprx::rdx_tarvo::IAccessorClient*>(this),
            mFault == TestFault::OrderMatchingErrorClearsWhileIdle);
        mOrderMatching = accessor;
        return accessor;
    }
    void journaled(const std::string& call) {
        if (const auto accessor = mOrderMatching.lock()) accessor->journaled(call);
    }

private:
    bool* mPingGone;
    const TestFault mFault;
    std::weak_ptr<OrderMatchingAccessor> mOrderMatching;
};

class Run {
public:
    Run(const Schedule& s, bool record) : mSchedule(s) {
        if (record) mRecord.events = &mOutcome.events;
    }

    Outcome go() {
        setUp();
        for (const Action& a : mSchedule.actions) {
            for (std::uint32_t i = 0; i < a.gap && !mOutcome.failed; ++i)
                if (!stepOnce()) break;
            if (mOutcome.failed) break;
            apply(a);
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

    // One scheduler step, or a timer when nothing is runnable. False when nothing is left.
    bool stepOnce() {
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

    void fail(const std::string& why) {
        if (mOutcome.failed) return;
        mOutcome.failed = true;
        mOutcome.invariant = why;
    }
    void note(std::string what) {
        ++mNotes;
        if (mRecord.events) mOutcome.events.push_back(rdxhost::event::Step{mNotes, what});
        if (mOutcome.steps.size() < 400) mOutcome.steps.push_back(std::move(what));
    }
    const zell::platform::sim::Credentials& credentials() const { return mCredentials; }
    bool pingGone() const { return mPingGone; }
    zell::platform::det::Rng& rng() { return mRng; }
    std::set<std::uintptr_t>& icmpHandles() { return mIcmpHandles; }
    std::uintptr_t newHandle() { return mNextHandle++; }

private:
    void setUp() {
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
    void setClients() {
        mModule->setClient(std::shared_ptr<zell::dvcprx::rdx_tarvo::IControllerState>(
            std::make_shared<rdxclients::RecordingControllerState>(mRecord.hook())));
        mModule->setClient(std::shared_ptr<zell::dvcprx::rdx_tarvo::IPrinterState>(
            std::make_shared<rdxclients::RecordingPrinterState>(mRecord.hook())));
    }

    // As a host calls a phase: it waits for the confirm, not for the module to settle.
    void hostPhase(void (Module::*op)(), const char* confirm) {
        const std::size_t before = confirms(confirm);
        (mModule.get()->*op)();
        note(std::string("phase ") + confirm);
        for (std::uint64_t n = 0; n < 20000 && !mOutcome.failed && confirms(confirm) == before; ++n)
            if (!stepOnce()) break;
        if (!mOutcome.failed && confirms(confirm) == before) fail(std::string("no ") + confirm);
    }

    // What the clients saw of the components is over, and the pings asked of them may go
    // unanswered.
    void componentsGone() {
        mRecord.componentsGone();
        mLastRequest.clear();
        mPingsAnswered = false;
        mRetryWaiting = mConnectAwaitsAttach = false;
    }

    // The host unloads the module's library right after the terminate phase's confirm: the
    // last handle goes at once. Then nothing of the module may be left: no task, no timer,
    // nothing the platform holds.
    void unload() {
        if (!mModule) return;
        if (mRegistered) hostPhase(&Module::terminateModule, "confirmTerminateModule");
        if (mOutcome.failed) return;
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

    void phase(void (Module::*op)(), const char* confirm) {
        // Confirmations add up over the run, so the phase is judged by the increase and not by the
        // total.
        const std::size_t before = confirms(confirm);
        (mModule.get()->*op)();
        note(std::string("phase ") + confirm);
        quiet();
        // Exactly one new confirmation is wanted: none fails the run, and so do two.
        if (confirms(confirm) != before + 1) fail(std::string("no ") + confirm + " once quiet");
    }
    static std::size_t confirms(const char* call) {
        std::size_t n = 0;
        for (const auto& c : zell::platform::confirms())
            if (c.call == call) ++n;
        return n;
    }

    void quiet() {
        // The limit turns endless activity, such as a timer that keeps starting itself again, into
        // a failure instead of a hang.
        for (std::uint64_t n = 0; n < 20000 && !mOutcome.failed; ++n)
            if (!stepOnce()) return;
        if (!mOutcome.failed) fail("never quiet: still work after 20000 steps");
    }

    void apply(const Action& a) {
        note(describe(a));
        Engine& engine = Engine::instance();
        // Requests come from clients, which have the module's interfaces while it is connected.
        const bool module = mModule != nullptr && mConnected;
        switch (a.kind) {
        case ConnectAccessor:
            if (!module) return;
            mLastRequest = "connected";
            mModule->connectAccessorDevice();
            return;
        case DisconnectAccessor:
            if (!module) return;
            mLastRequest = "disconnected";
            mModule->disconnectAccessorDevice();
            return;
        case ConnectTuif:
            if (module) mModule->connectTuifDevice();
            return;
        case DisconnectTuif:
            if (module) mModule->disconnectTuifDevice();
            return;
        case PowerRequest: {
            if (!module) return;
            // Asked without an engine link, the module reports it.
            explain("mSession not set");
            explain("mStartupService not set");
            using P = void (Module::*)();
            static const P ops[] = {&Module::sendToStandby, &Module::sendToLowPower,     &Module::sendToSleep,
                                    &Module::sendShutdown,  &Module::sendForcedShutdown, &Module::sendReboot};
            (mModule.get()->*ops[a.arg % 6])();
            return;
        }
        case PingRequest:
            if (!module) return;
            ++mPings;
            mModule->ping(static_cast<std::uint32_t>(a.arg));
            return;
        case OtherRequest: {
            if (!module) return;
            using P = void (Module::*)();
            static const P ops[] = {
                &Module::triggerPlugAndPlayCommit, &Module::reportPrinterReady, &Module::sendFmvlRequest1,
                &Module::sendFmvlRequest2,         &Module::getVersions,        &Module::gotoNormalMode};
            (mModule.get()->*ops[a.arg % 6])();
            return;
        }
        case EnginePower:
            if (a.arg > 4) explain("Unexpected value for PowerLev"); // bad engine input
            break;
        case FailStep:
            // Nothing ends an attempt that is never answered.
            if (static_cast<FailMode>(a.arg % 3) == FailMode::Silent) mNeverAnswered = true;
            break;
        case FailAll:
            mNeverAnswered = true;
            break;
        case SequencesOff:
            mNeverAnswered = true;
            engine.setAnswerSequences(false);
            return;
        case SequencesOn:
            engine.setAnswerSequences(true);
            return;
        case ConnectionError:
            // Its answer may reach the accessor after a later request.
            mNeverAnswered = true;
            break;
        case SequenceEnds:
            // Held or never ended, a sequence leaves its request unanswered until the next one.
            if (kSequenceModes[a.arg % 5] == SequenceMode::Hold ||
                kSequenceModes[a.arg % 5] == SequenceMode::Never)
                mNeverAnswered = true;
            break;
        case Quiet:
            quiet();
            return;
        case Release:
            release();
            return;
        case PhaseRegister:
            if (!mModule) return;
            hostPhase(&Module::registerModule, "confirmRegisterModule");
            mRegistered = true;
            return;
        case PhaseConnect:
            // A host connects a module that holds no components: after the load or a
            // disconnect phase; the clients set themselves again then.
            if (!mModule || !mRegistered || mComponents) return;
            hostPhase(&Module::connectModule, "confirmConnectModule");
            setClients();
            mConnected = mComponents = true;
            return;
        case PhaseDisconnect:
            if (!mModule || !mComponents) return;
            hostPhase(&Module::disconnectModule, "confirmDisconnectModule");
            mConnected = mComponents = false;
            componentsGone();
            return;
        case PhaseTerminate:
            if (!mModule || !mRegistered) return;
            hostPhase(&Module::terminateModule, "confirmTerminateModule");
            mRegistered = mConnected = false;
            return;
        case Unload:
            unload();
            return;
        case Reload:
            if (mModule) return;
            mModule = std::make_shared<Module>(&mPingGone, mSchedule.testFault);
            note("host loads the module again");
            return;
        default:
            break;
        }
        if (const auto control = controlOf(a)) rdxhost::runEngineControl(*control, engine);
    }

    void release() {
        if (!mModule) return;
        checkQuietState(false);
        // The task of the terminate phase keeps the module until it has confirmed.
        mModule->terminateModule();
        mModule.reset();
        mReleased = true;
        mRegistered = mConnected = mComponents = false;
        componentsGone();
        mRecord.moduleGone();
    }

    void finish() {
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

    // Whatever the services did before, once they answer everything a connect reaches
    // onAccessorConnected (or a give-up reported) and a disconnect onAccessorDisconnected.
    void liveness() {
        if (mOutcome.failed || !mModule || !mConnected) return;
        note("from here on the services answer everything");
        Engine::instance().answerEverything();
        if (mSchedule.testFault == TestFault::SequenceEndsNeverSent)
            Engine::instance().setAnswerSequences(false);
        quiet();
        const struct {
            const char* request;
            void (Module::*call)();
            const char* name;
            const std::string Record::*report;
        } probes[] = {
            {"connected", &Module::connectAccessorDevice, "connectAccessorDevice",
             &Record::lastAccessorReport},
            {"disconnected", &Module::disconnectAccessorDevice, "disconnectAccessorDevice",
             &Record::lastAccessorReport},
            {"connected", &Module::connectTuifDevice, "connectTuifDevice", &Record::lastTuifReport},
            {"disconnected", &Module::disconnectTuifDevice, "disconnectTuifDevice", &Record::lastTuifReport},
        };
        for (const auto& probe : probes) {
            if (mOutcome.failed) return;
            note(std::string("liveness: controller ") + probe.name);
            const bool accessor = probe.report == &Record::lastAccessorReport;
            if (accessor) mLastRequest = probe.request;
            (mModule.get()->*probe.call)();
            quiet();
            if (mOutcome.failed) return;
            const std::string& report = mRecord.*probe.report;
            const bool gaveUp = accessor && mGaveUp && mLastRequest == "connected";
            if (report != probe.request && !gaveUp)
                return fail(std::string("liveness: once the services answer everything, ") + probe.name +
                            " was answered by " +
                            (report.empty() ? std::string("nothing") : "the last report " + report));
        }
        // A firmware status request is answered by the service's status report.
        note("liveness: controller sendFmvlRequest1");
        const std::size_t before = mFmvlAnswers;
        mModule->sendFmvlRequest1();
        quiet();
        if (!mOutcome.failed && mFmvlAnswers == before)
            fail("liveness: once the services answer everything, sendFmvlRequest1 got no status report");
    }

    // Only once quiet: what the clients saw matches what they asked for.
    void checkQuietState(bool wholeRun) {
        if (mOutcome.failed || !mModule) return;
        if (scheduler().runnable() || scheduler().pendingTimers() != 0) return;
        if (!mNeverAnswered && !mGaveUp && !mLastRequest.empty() &&
            mLastRequest != mRecord.lastAccessorReport &&
            !(mLastRequest == "disconnected" && mRecord.lastAccessorReport.empty()))
            fail("quiet, the last accessor request was " + mLastRequest + " but the last report " +
                 (mRecord.lastAccessorReport.empty() ? std::string("none") : mRecord.lastAccessorReport));
        if (wholeRun && mPingsAnswered && mRecord.pingOutcomes != mPings)
            fail("quiet, " + std::to_string(mPings) + " pings asked and " +
                 std::to_string(mRecord.pingOutcomes) + " outcomes");
    }

    void check() {
        if (mOutcome.failed) return;
        struct Refusals {
            const char* service;
            const char* call;
            std::size_t count;
        };
        const Refusals refusals[] = {{"accessor", "accessor.fault", Engine::instance().accessorFaults()},
                                     {"engine link", "tuif.fault", Engine::instance().tuifFaults()}};
        for (const Refusals& r : refusals) {
            if (r.count == 0) continue;
            std::string text;
            for (const auto& e : zell::platform::journal().entries())
                if (e.call == r.call && !e.args.empty()) text = zell::platform::toString(e.args[0]);
            return fail(std::string("the ") + r.service + " service refused a call: " + text);
        }
        if (mRecord.connectedTwice) fail("onAccessorConnected twice in a row");
        if (mSchedule.testFault == TestFault::PingWhileConnected && mRecord.pingWhileConnected)
            fail("test fault: a ping outcome while the accessor is connected");
        if (mRecord.pingOutcomes > mPings) fail("more ping outcomes than pings");
        if (mRetries > Accessor::kConnectionRetries)
            fail(std::to_string(mRetries) + " retries since the last connectAccessorDevice");
        const auto errors = zell::platform::reportedErrors();
        const auto giveUps = static_cast<std::size_t>(
            std::count(errors.begin(), errors.end(), Accessor::kRetriesExhaustedError));
        if (giveUps > mGiveUps) {
            if (mGaveUp || giveUps > mGiveUps + 1)
                fail("11520 reported twice for one connectAccessorDevice");
            else if (mRetries != Accessor::kConnectionRetries)
                fail("11520 reported after " + std::to_string(mRetries) + " retries");
            mGiveUps = giveUps;
            mGaveUp = true;
        }
        if (!mLeak.empty()) fail(mLeak);
        if (!mFatal.empty()) fail("fatal report: " + mFatal);
    }

    void tearDown() {
        mModule.reset();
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

public:
    void listen() {
        gRun = this;
        mJournalListener =
            zell::platform::journal().addListener([this](const zell::platform::JournalEntry& e) {
                if (mRecord.events) mOutcome.events.push_back(rdxhost::event::Platform{e.call, e.args});
                // Other tasks run while this one is at the platform, as on other threads; not
                // once the host has let the module go, whose last handle would then go inside
                // this task, where no wait for it can end.
                if (mSchedule.phases == Phases::Any && mModule && mDepth == 1 && preemptsAt(e.call) &&
                    mRng.chance(50)) {
                    note("while at " + e.call + ":");
                    const std::uint32_t steps = 1 + mRng.below(4);
                    for (std::uint32_t i = 0; i < steps && !mOutcome.failed; ++i)
                        if (!scheduler().runnable() || !stepOnce()) break;
                }
                if (e.call == "timer.startTimer" && !e.args.empty() &&
                    zell::platform::toString(e.args[0]) == Accessor::kRetryTimerName) {
                    ++mRetries;
                    mRetryWaiting = true;
                }
                if (e.call == "accessor.attachDevice") mRetryWaiting = mConnectAwaitsAttach = false;
                if (mModule) mModule->journaled(e.call);
                for (const auto& arg : e.args)
                    if (const auto* s = std::get_if<std::string>(&arg); s && holdsCredential(*s))
                        mLeak = "the journal holds a credential in " + e.call;
            });
        Engine::instance().setAnswerListener([this](const std::string& call, const std::vector<long long>&) {
            if (call == "fmvl.reportStatus") ++mFmvlAnswers;
        });
        mSink = zell::platform::addLogSink([this](const zell::platform::LogRecord& r) {
            if (holdsCredential(r.text)) mLeak = "a trace line holds a credential";
            // The accessor takes a connect request: its retries count from here.
            if (r.kind == zell::platform::LogRecord::Kind::Trace && r.text == "Accessor::connectDevice") {
                mRetries = 0;
                mGaveUp = false;
                if (mRetryWaiting) mConnectAwaitsAttach = true;
            }
            // A disconnect ends the wait: what comes after it starts afresh.
            if (r.kind == zell::platform::LogRecord::Kind::Trace &&
                (r.function == "zell::dvcprx::rdx_tarvo::Accessor::disconnectDevice" ||
                 r.function == "zell::dvcprx::rdx_tarvo::Accessor::disconnectIPC"))
                mRetryWaiting = mConnectAwaitsAttach = false;
            if (r.kind != zell::platform::LogRecord::Kind::Fatal) return;
            ++gFatals;
            if (mRecord.events) mOutcome.events.push_back(rdxhost::event::Fatal{r.function, r.text});
            const bool explained =
                std::any_of(mExplained.begin(), mExplained.end(),
                            [&](const std::string& e) { return r.text.find(e) != std::string::npos; });
            if (!explained && mFatal.empty()) mFatal = r.text;
        });
    }

private:
    // An explanation is a piece of text to look for in a report. It holds for the rest of the run,
    // since the report may come some steps after the action.
    void explain(const std::string& text) {
        if (std::find(mExplained.begin(), mExplained.end(), text) == mExplained.end())
            mExplained.push_back(text);
    }
    bool holdsCredential(const std::string& text) const {
        return (!mCredentials.user.empty() && text.find(mCredentials.user) != std::string::npos) ||
               (!mCredentials.secret.empty() && text.find(mCredentials.secret) != std::string::npos) ||
               holdsNumber(text, mCredentials.code);
    }
    // The code is six digits: only a number of its own counts, and never inside a hex
    // payload, where any six digits may turn up.
    static bool holdsNumber(const std::string& text, const std::string& code) {
        if (code.empty()) return false;
        const auto hexDigit = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
        // A text of hex digits only is passed over whole. This also covers a text that is nothing
        // but the code itself.
        if (std::all_of(text.begin(), text.end(), hexDigit)) return false;
        const auto digit = [](char c) { return c >= '0' && c <= '9'; };
        // With the code 123456, "pin 123456 ok" is a hit, while "pin 1234567" is not, because a
        // digit follows. The search goes on from the next character, so a later stand-alone copy
        // is still found.
        for (auto at = text.find(code); at != std::string::npos; at = text.find(code, at + 1)) {
            const bool before = at > 0 && digit(text[at - 1]);
            const bool after = at + code.size() < text.size() && digit(text[at + code.size()]);
            if (!before && !after) return true;
        }
        return false;
    }

    const Schedule& mSchedule;
    Outcome mOutcome;
    zell::platform::det::Rng mRng;
    zell::platform::sim::Credentials mCredentials;
    std::shared_ptr<Module> mModule;
    Record mRecord;
    bool mPingGone = false;
    bool mReleased = false;
    bool mRegistered = false;
    bool mConnected = false;    // the clients have the module's interfaces
    bool mComponents = false;   // connected and not disconnected since
    bool mPingsAnswered = true; // every ping asked should have its outcome by the end
    int mDepth = 0;             // scheduler steps under way: a platform call inside one may preempt
    std::string mLastRequest;
    bool mNeverAnswered = false; // a fault of the run may leave the device disconnected for good
    int mRetries = 0;
    bool mGaveUp = false;
    // A retry waits; a connect taken meanwhile attaches at once, before any timer is due.
    bool mRetryWaiting = false;
    bool mConnectAwaitsAttach = false;
    std::size_t mGiveUps = 0;
    std::uint64_t mPings = 0;
    std::size_t mFmvlAnswers = 0; // status reports of the firmware status service
    std::string mLeak;
    std::string mFatal;
    std::vector<std::string> mExplained; // fatal reports the schedule's faults account for
    std::set<std::uintptr_t> mIcmpHandles;
    std::uintptr_t mNextHandle = 0x100;
    long long mNotes = 0;
    int mJournalListener = 0;
    int mSink = 0;
};

// ---- ICMP under the scheduler -----------------------------------------------------
// An echo is out for a few scheduler steps, during which the module may go; a Ping
// that goes must end its echo at once (it closes the handle), never wait out the time-out.

HANDLE icmpCreate() {
    Run& run = *gRun;
    const std::uintptr_t h = run.newHandle();
    run.icmpHandles().insert(h);
    return reinterpret_cast<HANDLE>(h);
}

BOOL icmpClose(HANDLE handle) {
    Run& run = *gRun;
    // Catches a second close as well as a handle that was never opened, since closed handles leave
    // the set.
    if (run.icmpHandles().erase(reinterpret_cast<std::uintptr_t>(handle)) == 0) {
        run.fail("IcmpCloseHandle of a handle not open");
        return 0;
    }
    return 1;
}

// Stands in for the blocking call by running the scheduler from inside it, so other tasks, even
// the one that releases the ping, go on while the echo is out.
DWORD icmpEcho(HANDLE handle, HANDLE, PIO_APC_ROUTINE, PVOID, IPAddr, IPAddr destination, LPVOID, WORD,
               PIP_OPTION_INFORMATION, LPVOID reply, DWORD replySize, DWORD) {
    Run& run = *gRun;
    const auto h = reinterpret_cast<std::uintptr_t>(handle);
    // Both draws come before the first step, so an echo takes the same number of draws from the
    // generator whether or not it is cut short.
    const std::uint32_t steps = run.rng().below(12);
    const std::uint32_t outcome = run.rng().below(4);
    for (std::uint32_t i = 0; i < steps; ++i) {
        // Looked at before each step, so an echo whose handle has been closed ends without running
        // more work.
        if (!run.icmpHandles().count(h)) break;
        if (!run.stepOnce()) break;
        // The Ping is gone but its handle is still open, so nothing would end this echo early.
        if (run.pingGone() && run.icmpHandles().count(h)) {
            run.fail("an echo waits on after its Ping was released");
            break;
        }
    }
    // Checked again after the loop, because the last step may have closed the handle. The reply
    // buffer is then left untouched.
    if (!run.icmpHandles().count(h)) {
        SetLastError(995); // aborted by the close
        return 0;
    }
    // A buffer too small for one reply fails like outcome 3, so the write below stays within
    // replySize.
    if (outcome == 3 || replySize < sizeof(ICMP_ECHO_REPLY)) {
        SetLastError(11010);
        return 0;
    }
    auto* first = static_cast<ICMP_ECHO_REPLY*>(reply);
    std::memset(first, 0, sizeof *first);
    first->Address = destination;
    // Outcomes 1 and 2 return a reply with a bad status, unlike outcome 3, where the call itself
    // fails. The module thus meets both ways a ping can go wrong.
    first->Status = outcome == 0 ? IP_SUCCESS : outcome == 1 ? IP_REQ_TIMED_OUT : IP_DEST_HOST_UNREACHABLE;
    return 1;
}

void* icmpAllocate(std::size_t size) {
    return std::malloc(size);
}

void icmpRelease(void* p) {
    std::free(p);
}

} // namespace

void enableDeterministicMode() {
    zell::platform::det::enable();
    zell::platform::setTraceOutput(false);
    // listen reads the trace lines to find leaked credentials and to restart the retry count, so
    // they must be produced even though their output is off.
    zell::platform::setTraceLevel(2);
}

Schedule generate(std::uint64_t seed, std::uint32_t maxActions, Phases phases) {
    zell::platform::det::Rng rng(seed);
    Schedule s;
    s.seed = seed;
    s.phases = phases;
    s.withDisconnectPhase = rng.chance(60);
    // The explorer's own kinds with their weights, then the table's other controls.
    std::vector<std::pair<int, std::uint32_t>> kinds;
    for (int k = 0; k < (phases == Phases::Any ? kKinds : kEndsKinds); ++k)
        kinds.emplace_back(k, kWeights[k]);
    for (const int k : tableKinds())
        kinds.emplace_back(k, 1);
    std::uint32_t total = 0;
    for (const auto& kind : kinds)
        total += kind.second;
    const std::uint32_t n = 1 + rng.below(maxActions);
    for (std::uint32_t i = 0; i < n; ++i) {
        Action a;
        std::uint32_t pick = rng.below(total);
        std::size_t at = 0;
        while (pick >= kinds[at].second)
            pick -= kinds[at++].second;
        a.kind = kinds[at].first;
        a.gap = rng.chance(30) ? 0 : rng.below(40);
        switch (a.kind) {
        case PowerRequest:
        case OtherRequest:
            a.arg = static_cast<int>(rng.below(6));
            break;
        case PingRequest:
            a.arg = static_cast<int>(100 + rng.below(900));
            break;
        case EnginePower:
            a.arg = static_cast<int>(rng.below(7));
            break;
        case EngineConsole:
        case EngineStartup:
            a.arg = static_cast<int>(rng.below(16));
            break;
        case FailStep:
            a.arg = static_cast<int>(rng.below(15));
            break;
        case FailAll:
            a.arg = static_cast<int>(rng.below(5));
            break;
        case AnswerHeld:
        case ConnectionError:
            a.arg = static_cast<int>(rng.below(2));
            break;
        case SequenceEnds:
            a.arg = static_cast<int>(rng.below(5));
            break;
        default:
            break;
        }
        s.actions.push_back(a);
    }
    return s;
}

namespace {
Outcome runOnce(const Schedule& schedule, bool record);

// The simulated services and the clock's queue are made on first use and kept; the
// scheduler picks among the queues there are. One run that makes them all, before the
// first schedule, gives the first schedule of a process the queues every later one has,
// so that a seed runs alike wherever it comes.
void makeEveryQueue() {
    static const bool made = [] {
        Schedule warm;
        warm.actions = {Action{ConnectAccessor, 0, 0}, Action{FailStep, 3, 0}, Action{ConnectTuif, 0, 0},
                        Action{PingRequest, 100, 0}, Action{Quiet, 0, 0}};
        runOnce(warm, false);
        return true;
    }();
    (void)made;
}
} // namespace

Outcome run(const Schedule& schedule, bool record) {
    makeEveryQueue();
    return runOnce(schedule, record);
}

namespace {
Outcome runOnce(const Schedule& schedule, bool record) {
    zell::dvcprx::rdx_tarvo::IcmpApi api = zell::dvcprx::rdx_tarvo::systemIcmpApi();
    api.createFile = &icmpCreate;
    api.sendEcho2Ex = &icmpEcho;
    api.closeHandle = &icmpClose;
    api.allocate = &icmpAllocate;
    api.release = &icmpRelease;
    zell::dvcprx::rdx_tarvo::setIcmpApi(api);
    Run r(schedule, record);
    r.listen();
    return r.go();
}
} // namespace

namespace {
// Which invariant: the text before its details.
std::string invariantKind(const std::string& invariant) {
    return invariant.substr(0, invariant.find(':'));
}
} // namespace

Schedule shrink(const Schedule& failing) {
    // A smaller schedule counts only when it breaks the same invariant, not another one
    // found on the way.
    const std::string kind = invariantKind(run(failing).invariant);
    const auto stillFails = [&kind](const Schedule& trial) {
        const Outcome out = run(trial);
        return out.failed && invariantKind(out.invariant) == kind;
    };
    Schedule best = failing;
    for (bool smaller = true; smaller;) {
        smaller = false;
        std::size_t i = 0;
        while (i < best.actions.size()) {
            Schedule trial = best;
            trial.actions.erase(trial.actions.begin() + static_cast<std::ptrdiff_t>(i));
            if (stillFails(trial)) {
                best = trial;
                smaller = true;
            } else {
                ++i;
            }
        }
        // Shorter gaps too, where the run still fails.
        for (std::size_t j = 0; j < best.actions.size(); ++j) {
            if (best.actions[j].gap == 0) continue;
            Schedule trial = best;
            trial.actions[j].gap = 0;
            if (stillFails(trial)) {
                best = trial;
                smaller = true;
            }
        }
    }
    return best;
}

std::string describe(const Action& a) {
    std::string out;
    switch (a.kind) {
    case ConnectAccessor:
        out = "controller connectAccessorDevice";
        break;
    case DisconnectAccessor:
        out = "controller disconnectAccessorDevice";
        break;
    case ConnectTuif:
        out = "controller connectTuifDevice";
        break;
    case DisconnectTuif:
        out = "controller disconnectTuifDevice";
        break;
    case PowerRequest:
        out = std::string("printer ") + kPower[a.arg % 6];
        break;
    case PingRequest:
        out = "controller ping " + std::to_string(a.arg);
        break;
    case OtherRequest:
        out = std::string("controller ") + kOther[a.arg % 6];
        break;
    case EnginePower:
        out = "engine power " + std::to_string(a.arg);
        break;
    case EngineConsole:
        out = std::string("engine console \"") + kConsole[a.arg % 4] + "\"";
        break;
    case EngineStartup:
        out = "engine startup " + std::to_string(1 + a.arg % 8);
        break;
    case FailStep:
        out = std::string("engine fail ") + kSteps[(a.arg / 3) % 5] + " " + kModes[a.arg % 3];
        break;
    case FailAll:
        out = std::string("engine fail ") + kSteps[a.arg % 5] + " result every time";
        break;
    case AnswerHeld:
        out = std::string("engine answer held requests ") + kModes[a.arg % 3];
        break;
    case SequencesOff:
        out = "engine sequences unanswered";
        break;
    case SequencesOn:
        out = "engine sequences answered";
        break;
    case ConnectionError:
        out =
            a.arg % 2 ? "engine connection error, then the held sequences ended" : "engine connection error";
        break;
    case SequenceEnds:
        out = rdxhost::scriptLine(*controlOf(a));
        break;
    case DropLink:
        out = "engine drop link";
        break;
    case Quiet:
        out = "await quiet";
        break;
    case Release:
        out = "host terminate and release without disconnect";
        break;
    case PhaseRegister:
        out = "host phase register";
        break;
    case PhaseConnect:
        out = "host phase connect";
        break;
    case PhaseDisconnect:
        out = "host phase disconnect";
        break;
    case PhaseTerminate:
        out = "host phase terminate";
        break;
    case Unload:
        out = "host unload right after the terminate confirm";
        break;
    case Reload:
        out = "host load again";
        break;
    default: {
        const auto control = controlOf(a);
        out = control ? rdxhost::scriptLine(*control) : "?";
        break;
    }
    }
    if (a.gap != 0) out = "after " + std::to_string(a.gap) + " steps: " + out;
    return out;
}

std::string hostScript(const Schedule& s) {
    std::string out = "# rdx-explore --seed " + std::to_string(s.seed) +
                      (s.phases == Phases::Any ? " --phases any" : "") + "\nphase register\nphase connect\n";
    bool loaded = true, registered = true, connected = true, components = true;
    const auto line = [&out](const std::string& text) { out += text + "\n"; };
    const auto left = [&](const Action& a, const char* why) { line("# " + describe(a) + ": " + why); };
    for (const Action& a : s.actions) {
        const bool requests = loaded && connected;
        if (const auto control = controlOf(a)) {
            if (a.kind == EnginePower && a.arg > 4) {
                left(a, "its fatal report would end the run");
            } else {
                line(rdxhost::scriptLine(*control));
            }
            continue;
        }
        switch (a.kind) {
        case ConnectAccessor:
        case DisconnectAccessor:
        case ConnectTuif:
        case DisconnectTuif:
        case PingRequest:
        case OtherRequest:
            if (requests) {
                line(describe(Action{a.kind, a.arg, 0}));
            } else {
                left(a, "not connected");
            }
            break;
        case PowerRequest:
            left(a, "its fatal report without an engine link would end the run");
            break;
        case Quiet:
            line("wait");
            break;
        case PhaseRegister:
            if (loaded) line("phase register");
            registered = registered || loaded;
            break;
        case PhaseConnect:
            if (!loaded || !registered || components) break;
            line("phase connect");
            connected = components = true;
            break;
        case PhaseDisconnect:
            if (!components) break;
            line("phase disconnect");
            connected = components = false;
            break;
        case PhaseTerminate:
            if (!registered) break;
            line("phase terminate");
            registered = connected = false;
            break;
        case Release:
        case Unload:
            if (!loaded) break;
            if (registered) line("phase terminate");
            line("unload now");
            loaded = registered = connected = components = false;
            break;
        case Reload:
            if (loaded) break;
            line("load");
            loaded = true;
            break;
        default:
            left(a, "not an rdxhost command");
            break;
        }
    }
    line("wait");
    if (loaded && connected) {
        line(kLivenessMark);
        const bool ends = s.testFault != TestFault::SequenceEndsNeverSent;
        for (const char* probe :
             {ends ? "engine sequences answer" : "engine sequences never", "engine answer-held result",
              "engine fail none", "wait", "controller connectAccessorDevice", "wait",
              "controller disconnectAccessorDevice", "wait", "controller connectTuifDevice", "wait",
              "controller disconnectTuifDevice", "wait", "controller sendFmvlRequest1", "wait"})
            line(probe);
    }
    if (loaded) {
        if (components && s.withDisconnectPhase) line("phase disconnect");
        if (registered) line("phase terminate");
        line(s.phases == Phases::Any ? "unload now" : "unload");
    }
    return out;
}

namespace {
// One request pair of the liveness lines, as rdxhost's transcript spells its steps and calls.
struct LivenessPair {
    const char* connect; // the request steps
    const char* disconnect;
    const char* connected; // the client calls that answer them
    const char* disconnected;
    bool retries; // a retry timed or a give-up answers the connect too
};

std::string livenessOf(const std::string& json, const LivenessPair& pair) {
    const std::string step = "\"kind\":\"step\",";
    const std::string connectText = std::string("\"text\":\"controller ") + pair.connect + "\"";
    const std::string disconnectText = std::string("\"text\":\"controller ") + pair.disconnect + "\"";
    const std::string connected = std::string("\"call\":\"") + pair.connected + "\"";
    const std::string disconnected = std::string("\"call\":\"") + pair.disconnected + "\"";
    const auto count = [&json](const std::string& text) {
        std::size_t n = 0;
        for (std::size_t at = 0; (at = json.find(text, at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    // The liveness lines' steps are the last of their kind.
    const std::size_t connectSteps = count(connectText), disconnectSteps = count(disconnectText);
    const auto got = [](const std::string& last) {
        return last.empty() ? std::string("no report") : "the last report " + last;
    };
    std::string last;
    int probe = 0; // 1 after the connect's step, 2 after the disconnect's
    bool answered = false;
    std::size_t connects = 0, disconnects = 0;
    for (std::size_t at = 0; at < json.size();) {
        std::size_t end = json.find('\n', at);
        if (end == std::string::npos) end = json.size();
        const std::string line = json.substr(at, end - at);
        at = end + 1;
        const bool isStep = line.find(step) != std::string::npos;
        if (isStep && line.find(connectText) != std::string::npos) {
            if (++connects == connectSteps) probe = 1;
        } else if (isStep && line.find(disconnectText) != std::string::npos) {
            if (++disconnects == disconnectSteps && probe == 1) {
                if (last != "connected" && !answered)
                    return std::string("liveness on real threads: ") + pair.connect +
                           " after the services answered everything got " + got(last);
                probe = 2;
            }
        } else if (line.find(connected) != std::string::npos) {
            last = "connected";
        } else if (line.find(disconnected) != std::string::npos) {
            last = "disconnected";
        } else if (pair.retries && probe == 1 &&
                   (line.find("\"call\":\"connector.reportError\",\"args\":[11520]") != std::string::npos ||
                    line.find(std::string("\"call\":\"timer.startTimer\",\"args\":[\"") +
                              Accessor::kRetryTimerName) != std::string::npos)) {
            answered = true;
        } else if (isStep && probe == 2 && line.find("\"text\":\"phase ") != std::string::npos) {
            break; // what the disconnect got comes before the phases that end the run
        }
    }
    if (probe == 0) return std::string("liveness on real threads: no ") + pair.connect + " step";
    if (probe == 1)
        return std::string("liveness on real threads: the transcript ends before the ") + pair.disconnect +
               " step";
    if (last != "disconnected")
        return std::string("liveness on real threads: ") + pair.disconnect +
               " after the services answered everything got " + got(last);
    return {};
}

constexpr LivenessPair kLivenessPairs[] = {
    {"connectAccessorDevice", "disconnectAccessorDevice", "onAccessorConnected", "onAccessorDisconnected",
     true},
    {"connectTuifDevice", "disconnectTuifDevice", "onTuifConnected", "onTuifDisconnected", false},
};
} // namespace

std::string livenessOfTranscript(const std::string& json) {
    for (const LivenessPair& pair : kLivenessPairs)
        if (std::string broke = livenessOf(json, pair); !broke.empty()) return broke;
    // The firmware status request, last of the liveness lines, has its status report.
    const std::size_t request = json.rfind("\"text\":\"controller sendFmvlRequest1\"");
    if (request == std::string::npos) return "liveness on real threads: no sendFmvlRequest1 step";
    const std::size_t phase = json.find("\"text\":\"phase ", request);
    const std::size_t answer = json.find("\"call\":\"fmvl.reportStatus\"", request);
    if (answer == std::string::npos || answer > phase)
        return "liveness on real threads: sendFmvlRequest1 after the services answered everything got no "
               "status "
               "report";
    return {};
}

const char* testFaultName(TestFault fault) {
    switch (fault) {
    case TestFault::PingWhileConnected:
        return "ping-while-connected";
    case TestFault::SequenceEndsNeverSent:
        return "sequence-ends-never-sent";
    case TestFault::OrderMatching:
        return "order-matching";
    case TestFault::OrderMatchingErrorClearsWhileIdle:
        return "order-matching-error-clears-while-idle";
    default:
        return "none";
    }
}

std::optional<TestFault> testFaultNamed(const std::string& name) {
    for (TestFault f : {TestFault::None, TestFault::PingWhileConnected, TestFault::SequenceEndsNeverSent,
                        TestFault::OrderMatching, TestFault::OrderMatchingErrorClearsWhileIdle})
        if (name == testFaultName(f)) return f;
    return std::nullopt;
}

std::string scheduleText(const Schedule& s) {
    std::string out = "  seed " + std::to_string(s.seed) + "\n";
    out += s.withDisconnectPhase ? "  (ends with the disconnect phase)\n"
                                 : "  (ends without a disconnect phase)\n";
    if (s.testFault != TestFault::None)
        out += std::string("  (test fault ") + testFaultName(s.testFault) + ")\n";
    if (s.phases == Phases::Any) out += "  (the host's whole life)\n";
    for (const auto& a : s.actions)
        out += "  " + describe(a) + "\n";
    return out;
}

namespace {

bool wholeNumber(const std::string& text, unsigned long long& out) {
    // Nineteen digits at most always fit 64 bits, so stoull cannot throw.
    if (text.empty() || text.size() > 19 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    out = std::stoull(text);
    return true;
}

// The action describe() gives `text` for; the arguments that print alike act alike.
std::optional<Action> actionNamed(const std::string& text) {
    Action a;
    std::string rest = text;
    if (rest.rfind("after ", 0) == 0) {
        const std::size_t end = rest.find(" steps: ");
        unsigned long long gap = 0;
        if (end == std::string::npos || !wholeNumber(rest.substr(6, end - 6), gap) || gap == 0 ||
            gap > 0xFFFFFFFFull)
            return std::nullopt;
        a.gap = static_cast<std::uint32_t>(gap);
        rest = rest.substr(end + 8);
    }
    // Numbers printed as they are.
    for (const auto& [prefix, kind] : {std::pair<const char*, int>{"controller ping ", PingRequest},
                                       std::pair<const char*, int>{"engine power ", EnginePower}}) {
        const std::string p = prefix;
        unsigned long long v = 0;
        if (rest.rfind(p, 0) == 0 && wholeNumber(rest.substr(p.size()), v) && v <= 1000000) {
            a.kind = kind;
            a.arg = static_cast<int>(v);
            return a;
        }
    }
    std::vector<int> kinds(kKinds);
    for (int kind = 0; kind < kKinds; ++kind)
        kinds[static_cast<std::size_t>(kind)] = kind;
    kinds.insert(kinds.end(), tableKinds().begin(), tableKinds().end());
    for (const int kind : kinds)
        for (int arg = 0; arg < 16; ++arg) {
            const Action trial{kind, arg, 0};
            if (describe(trial) == rest) {
                a.kind = kind;
                a.arg = arg;
                return a;
            }
        }
    return std::nullopt;
}

} // namespace

std::optional<Schedule> parseSchedule(const std::string& text, std::string& error) {
    Schedule s;
    bool seeded = false;
    std::size_t lineNumber = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("  ", 0) != 0) continue;
        line = line.substr(2);
        unsigned long long seed = 0;
        if (line.rfind("seed ", 0) == 0 && wholeNumber(line.substr(5), seed)) {
            s.seed = seed;
            seeded = true;
        } else if (line == "(ends with the disconnect phase)") {
            s.withDisconnectPhase = true;
        } else if (line == "(ends without a disconnect phase)") {
            s.withDisconnectPhase = false;
        } else if (line == "(the host's whole life)") {
            s.phases = Phases::Any;
        } else if (line.rfind("(test fault ", 0) == 0 && line.back() == ')') {
            const auto fault = testFaultNamed(line.substr(12, line.size() - 13));
            if (!fault) {
                error = "line " + std::to_string(lineNumber) + ": no such test fault";
                return std::nullopt;
            }
            s.testFault = *fault;
        } else if (const auto a = actionNamed(line)) {
            s.actions.push_back(*a);
        } else {
            error = "line " + std::to_string(lineNumber) + ": not a step of a schedule: " + line;
            return std::nullopt;
        }
    }
    if (!seeded) {
        error = "no \"  seed N\" line";
        return std::nullopt;
    }
    return s;
}

std::string failureReport(const Schedule& failing, std::uint64_t schedulesRun, const Outcome& failure,
                          const Schedule& shrunk, const Outcome& shrunkFailure, std::uint32_t maxActions) {
    const std::string seed = std::to_string(failing.seed);
    std::string out = "seed " + seed + " failed after " + std::to_string(schedulesRun) +
                      " schedules: " + failure.invariant + "\n";
    out += "shrunk to " + std::to_string(shrunk.actions.size()) + " of " +
           std::to_string(failing.actions.size()) + " actions:\n";
    out += scheduleText(shrunk);
    out += "the shrunk schedule fails: " + shrunkFailure.invariant + "\n";
    out += "replay: rdx-explore --seed " + seed + " --steps " + std::to_string(maxActions);
    if (failing.phases == Phases::Any) out += " --phases any";
    if (failing.testFault != TestFault::None)
        out += std::string(" --test-fault ") + testFaultName(failing.testFault);
    out +=
        " (the whole schedule), or this text saved as FILE and rdx-explore --replay FILE (the shrunk one)\n";
    return out;
}

std::uint64_t fatalReports() {
    return gFatals;
}

} // namespace rdxexplore
