// The deterministic mode's scheduler and clock, and bounded schedule exploration.
#include "harness/diagram.h"
#include "harness/engine_controls.h"
#include "harness/requests.h"
#include "harness/script.h"
#include "rdx-explore/explorer.h"

#include "generic/protocolsgeneric.h"
#include "platform/controls.h"
#include "platform/det/scheduler.h"
#include "platform/platform.h"
#include "tests/support/fatal_check.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using zell::platform::det::scheduler;

// Before anything makes an active object: the simulated services keep their first ones.
const bool kDeterministic = [] {
    // Runs while the file's constants are initialised, before main starts a test. The bool exists
    // to give the initialiser a result, which SetUp then checks.
    rdxexplore::enableDeterministicMode();
    return true;
}();

// Seeds the one scheduler that all tests share, so a test that sets no seed of its own runs under
// seed 1 whichever tests came before it.
class DetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kDeterministic);
        scheduler().reset(1);
    }
    void TearDown() override { scheduler().reset(0); }
};

// The order in which tasks of three objects ran, for one seed.
std::string orderFor(std::uint64_t seed) {
    // Seeds the scheduler itself, so one test can call this several times and each call starts
    // from its own seed. Twelve tasks run, each adding an object letter and a digit, which makes
    // 24 characters such as "b0a0b1...".
    scheduler().reset(seed);
    std::string order;
    std::vector<std::shared_ptr<zell::iface::ao::IActiveObject>> objects;
    for (const char* name : {"a", "b", "c"})
        objects.push_back(zell::platform::makeActiveObject(name));
    // Posted in turn as a0 b0 c0 a1 and so on. A result in another order therefore comes from the
    // scheduler's choice and not from the posting.
    for (int i = 0; i < 4; ++i)
        for (std::size_t o = 0; o < objects.size(); ++o)
            objects[o]->post(
                [&order, o, i] { order += std::string(1, static_cast<char>('a' + o)) + std::to_string(i); });
    // Each step does the work, hence the empty body. The loop has to run dry before the return,
    // because the tasks write to the local string through a reference.
    while (scheduler().step()) {
    }
    return order;
}

TEST_F(DetTest, ARunIsAFunctionOfItsSeed) {
    for (std::uint64_t seed : {1u, 2u, 77u})
        EXPECT_EQ(orderFor(seed), orderFor(seed)) << seed;
    // Two seeds may well pick the same order, so the test asks for a difference between these two
    // alone. A change to how the scheduler draws may call for another pair.
    EXPECT_NE(orderFor(1), orderFor(2)) << "seeds should pick different interleavings";
}

TEST_F(DetTest, TasksOfOneObjectRunInTheOrderPosted) {
    for (std::uint64_t seed = 1; seed < 20; ++seed) {
        const std::string order = orderFor(seed);
        for (char o : std::string("abc")) {
            std::string mine;
            // Letters sit at even places and their digits right after them: "b0a0b1" gives "0" for
            // a and "01" for b. This relies on task numbers of one digit.
            for (std::size_t i = 0; i < order.size(); i += 2)
                if (order[i] == o) mine += order[i + 1];
            EXPECT_EQ(mine, "0123") << "seed " << seed << " object " << o;
        }
    }
}

TEST_F(DetTest, OnlyATaskOfTheObjectIsOnItsThreadAndPostsNeverRunInline) {
    auto a = zell::platform::makeActiveObject("a");
    auto b = zell::platform::makeActiveObject("b");
    std::vector<std::string> seen;
    a->post([&] {
        seen.push_back(std::string("a on a:") + (a->isActiveObjectThread() ? "yes" : "no"));
        // Asked from within a's task, b has to answer no: the answer depends on whose task is
        // running.
        seen.push_back(std::string("b on a:") + (b->isActiveObjectThread() ? "yes" : "no"));
        // Posted from a's own task, where running it inline would be easiest. It has to wait in
        // the queue, so "after post" is logged before "nested".
        a->post([&] { seen.push_back("nested"); });
        seen.push_back("after post");
    });
    EXPECT_FALSE(a->isActiveObjectThread());
    EXPECT_TRUE(seen.empty()) << "post never runs the task inside the call";
    while (scheduler().step()) {
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"a on a:yes", "b on a:no", "after post", "nested"}));
}

TEST_F(DetTest, AStoppedObjectDropsWhatIsQueuedAndWhatComesLater) {
    auto a = zell::platform::makeActiveObject("a");
    int ran = 0;
    // One task is queued before the stop and one is posted after it; the count has to stay at zero
    // for both.
    a->post([&] { ++ran; });
    a->stop();
    a->post([&] { ++ran; });
    EXPECT_FALSE(scheduler().step());
    EXPECT_EQ(ran, 0);
    // Were dropped tasks still counted as work, this wait would be for something that can no
    // longer run.
    EXPECT_TRUE(zell::platform::waitQuiescent()) << "dropped tasks are no work in flight";
}

// Writes each answer of the time service to a log that it holds by reference. The log belongs to
// the test, so a test has to run until quiet before its vector goes away.
class Notify : public zell::proglibs::timeservice::ITimeNotify {
public:
    explicit Notify(std::vector<std::string>& log, std::string name) : mLog(log), mName(std::move(name)) {}
    void timerExpired() override { mLog.push_back(mName + " expired"); }
    void timerCancelled() override { mLog.push_back(mName + " cancelled"); }

private:
    std::vector<std::string>& mLog;
    std::string mName;
};

TEST_F(DetTest, TheClockJumpsToTheNextTimerOnlyWhenNothingIsRunnable) {
    auto time = scheduler().timeService();
    auto a = zell::platform::makeActiveObject("a");
    std::vector<std::string> log;
    // Started before the earlier timer, so that the order in the log can't come from the order of
    // starting.
    time->startTimer("late", 20000, std::make_shared<Notify>(log, "late"), 0);
    time->startTimer("early", 10000, std::make_shared<Notify>(log, "early"), 0);
    // Posted after both timers and still logged first, because the clock stands still while a task
    // is runnable.
    a->post([&] { log.push_back("task"); });
    EXPECT_TRUE(scheduler().runUntilQuiet(100));
    EXPECT_EQ(log, (std::vector<std::string>{"task", "early expired", "late expired"}));
    // Both delays count from the start of the clock: it jumps from 0 to 10000 and then to 20000,
    // and doesn't add them up to 30000.
    EXPECT_EQ(scheduler().now().count(), 20000);
}

// The three numbers weigh the possible answers to a cancel. Each case below gives one of them
// weight 1 and the others 0, so the answer is certain and not drawn.
struct CancelCase {
    const char* name;
    std::uint32_t atOnce, late, never;
    std::vector<std::string> inCall;  // logged before cancelTimer returns
    // The log isn't cleared in between, so this list repeats what was logged in the call: "AtOnce"
    // has the same entry in both.
    std::vector<std::string> atQuiet; // logged once quiet
};

class CancelTest : public DetTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelTest, ACancelIsAnsweredAsTheScheduleSays) {
    const CancelCase& c = GetParam();
    scheduler().setCancelWeights(c.atOnce, c.late, c.never);
    auto time = scheduler().timeService();
    std::vector<std::string> log;
    const int id = time->startTimer("t", 10000, std::make_shared<Notify>(log, "t"), 0);
    // Follows the start without a step in between, so the timer can't have expired yet, and "t
    // expired" belongs to none of the expected lists.
    time->cancelTimer(id);
    EXPECT_EQ(log, c.inCall);
    EXPECT_TRUE(scheduler().runUntilQuiet(100));
    EXPECT_EQ(log, c.atQuiet);
    // Holds for the "Never" case too: a cancel without an answer still removes the timer, which
    // must not fire later.
    EXPECT_EQ(scheduler().pendingTimers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Answers, CancelTest,
                         ::testing::Values(CancelCase{"AtOnce", 1, 0, 0, {"t cancelled"}, {"t cancelled"}},
                                           CancelCase{"Late", 0, 1, 0, {}, {"t cancelled"}},
                                           CancelCase{"Never", 0, 0, 1, {}, {}}),
                         [](const ::testing::TestParamInfo<CancelCase>& p) {
                             // The name becomes part of the test's name, where GoogleTest takes
                             // letters, digits and underscores, so a case can't be called "at
                             // once".
                             return std::string(p.param.name);
                         });

// ---- exploration ---------------------------------------------------------------------

TEST_F(DetTest, AReplayedSeedDoesExactlyWhatItDidBefore) {
    std::uint64_t tasks = 0;
    for (std::uint64_t seed : {3u, 41u, 2024u, 7u, 37u, 2383u, 12u, 5u, 64u}) {
        // The whole life too, with its preempted tasks and its failures.
        const auto schedule = rdxexplore::generate(
            seed, 24, seed % 2 == 0 ? rdxexplore::Phases::Ends : rdxexplore::Phases::Any);
        const auto first = rdxexplore::run(schedule);
        const auto again = rdxexplore::run(schedule);
        EXPECT_EQ(first.steps, again.steps) << seed;
        EXPECT_EQ(first.schedulerSteps, again.schedulerSteps) << seed;
        tasks += first.schedulerSteps;
    }
    EXPECT_GT(tasks, 200u) << "the module's tasks ran under the scheduler";
    rdxtest::acknowledgeFatalReports(); // each run checks its own
}

TEST_F(DetTest, EveryInvariantHoldsOnBoundedSeeds) {
    // A thousand seeds, far from the small ones that the other tests use. The assertion stops at
    // the first failing seed, and its message holds the command that replays it.
    for (std::uint64_t seed = 100000; seed < 101000; ++seed) {
        const auto out = rdxexplore::run(rdxexplore::generate(seed, 24));
        ASSERT_FALSE(out.failed) << "seed " << seed << ": " << out.invariant << " (rdx-explore --seed "
                                 << seed << ")";
    }
    rdxtest::acknowledgeFatalReports(); // explained by the schedules' faults; the others fail a run
}

TEST_F(DetTest, EveryInvariantHoldsOnBoundedWholeLifeSeeds) {
    for (std::uint64_t seed = 100000; seed < 101000; ++seed) {
        const auto out = rdxexplore::run(rdxexplore::generate(seed, 24, rdxexplore::Phases::Any));
        ASSERT_FALSE(out.failed) << "seed " << seed << ": " << out.invariant << " (rdx-explore --seed "
                                 << seed << " --phases any)";
    }
    rdxtest::acknowledgeFatalReports();
}

// ---- replays of printed schedules ----------------------------------------------------

// The first `count` seeds from 1 on that fail under `fault`.
std::vector<rdxexplore::Schedule> failingSchedules(rdxexplore::TestFault fault, std::size_t count) {
    std::vector<rdxexplore::Schedule> found;
    for (std::uint64_t seed = 1; seed < 2000 && found.size() < count; ++seed) {
        auto s = rdxexplore::generate(seed, 24);
        // Set after generating, so the actions are those that the seed gives without the fault.
        // The fault travels with the schedule into later calls of run and shrink.
        s.testFault = fault;
        if (rdxexplore::run(s).failed) found.push_back(s);
    }
    return found;
}

TEST_F(DetTest, APrintedShrunkScheduleReplaysToTheSameFailure) {
    const auto failing = failingSchedules(rdxexplore::TestFault::PingWhileConnected, 4);
    ASSERT_EQ(failing.size(), 4u) << "the test fault should fail some seeds";
    for (const auto& s : failing) {
        const auto out = rdxexplore::run(s);
        const auto small = rdxexplore::shrink(s);
        const auto smallOut = rdxexplore::run(small);
        ASSERT_TRUE(smallOut.failed) << s.seed;
        const std::string printed = rdxexplore::failureReport(s, 1, out, small, smallOut, 24);
        const auto script = rdxhost::parseScript(printed);
        EXPECT_FALSE(script.error) << script.error->line << ": " << script.error->message << "\n" << printed;
        std::string error;
        const auto read = rdxexplore::parseSchedule(printed, error);
        ASSERT_TRUE(read) << error << "\n" << printed;
        EXPECT_EQ(read->seed, s.seed);
        EXPECT_EQ(read->actions.size(), small.actions.size()) << printed;
        const auto again = rdxexplore::run(*read);
        EXPECT_TRUE(again.failed) << printed;
        EXPECT_EQ(again.invariant, smallOut.invariant) << printed;
        EXPECT_EQ(again.steps, smallOut.steps) << printed;
        EXPECT_EQ(again.schedulerSteps, smallOut.schedulerSteps) << printed;
    }
    rdxtest::acknowledgeFatalReports(); // each run checks its own
}

TEST_F(DetTest, AFailedRunLeavesNothingOfTheModuleForTheNextRun) {
    const auto failing = failingSchedules(rdxexplore::TestFault::PingWhileConnected, 3);
    ASSERT_EQ(failing.size(), 3u);
    for (const auto& s : failing) {
        ASSERT_TRUE(rdxexplore::run(s).failed);
        // A failing run has to let go of the module's objects like any other, because the next run
        // takes place in the same process. An empty description means that nothing is held.
        const auto held = zell::platform::heldModuleObjects(zell::dvcprx::rdx_tarvo::Protocols::kModuleName);
        EXPECT_EQ(zell::platform::describeHeld(held), "") << "seed " << s.seed;
    }
    rdxtest::acknowledgeFatalReports();
}

TEST_F(DetTest, WithoutItsTestFaultTheShrunkScheduleHolds) {
    for (const auto& s : failingSchedules(rdxexplore::TestFault::PingWhileConnected, 2)) {
        auto small = rdxexplore::shrink(s);
        // The shrunk schedule still carries the fault. With it taken away the same actions have to
        // pass, which shows that shrinking didn't end on some other failure.
        small.testFault = rdxexplore::TestFault::None;
        EXPECT_FALSE(rdxexplore::run(small).failed) << "seed " << s.seed << " fails by the test fault alone";
    }
    rdxtest::acknowledgeFatalReports();
}

TEST_F(DetTest, EveryGeneratedScheduleReadsBackAsItself) {
    // Every kind of action, gap and phase ending turns up in a few hundred seeds.
    for (std::uint64_t seed = 1; seed < 400; ++seed) {
        auto s = rdxexplore::generate(seed, 24,
                                      seed % 2 == 0 ? rdxexplore::Phases::Ends : rdxexplore::Phases::Any);
        if (seed % 3 == 0) s.testFault = rdxexplore::TestFault::PingWhileConnected;
        const std::string text = rdxexplore::hostScript(s);
        std::string error;
        const auto read = rdxexplore::parseSchedule(text, error);
        ASSERT_TRUE(read) << "seed " << seed << ": " << error << "\n" << text;
        EXPECT_EQ(rdxexplore::hostScript(*read), text) << seed;
        EXPECT_EQ(read->withDisconnectPhase, s.withDisconnectPhase) << seed;
        EXPECT_EQ(read->testFault, s.testFault) << seed;
        EXPECT_EQ(read->phases, s.phases) << seed;
        ASSERT_EQ(read->actions.size(), s.actions.size()) << seed;
        for (std::size_t i = 0; i < s.actions.size(); ++i) {
            EXPECT_EQ(rdxexplore::kindOf(read->actions[i].action), rdxexplore::kindOf(s.actions[i].action))
                << seed;
            EXPECT_EQ(read->actions[i].gap, s.actions[i].gap) << seed;
            EXPECT_TRUE(read->actions[i] == s.actions[i]) << seed << " action " << i << "\n" << text;
        }
        if (seed % 40 == 0) {
            EXPECT_EQ(rdxexplore::run(*read).steps, rdxexplore::run(s).steps) << seed;
        }
    }
    rdxtest::acknowledgeFatalReports();
}

// Each request of the table, each engine control's example and each other command reads
// back from its line as itself: a schedule's script is made of these lines.
TEST_F(DetTest, EveryActionsLineReadsBackAsItself) {
    std::vector<rdxhost::Action> actions;
    for (const rdxhost::Request& r : rdxhost::requests()) {
        rdxhost::command::Request request{r.client, std::string(r.name)};
        if (r.argument == rdxhost::RequestArgument::Milliseconds) request.milliseconds = 4000000000u;
        actions.emplace_back(request);
        if (r.argument == rdxhost::RequestArgument::Client) {
            request.emptyHandle = true;
            actions.emplace_back(request);
        }
    }
    for (std::size_t i = 0; i < rdxhost::engineControlHelps().size(); ++i)
        actions.emplace_back(rdxhost::command::Engine{rdxhost::exampleOf(i)});
    for (const char* line : {"phase register", "phase terminate", "unload", "unload now", "load", "wait",
                             "await icmp.IcmpSendEcho2Ex", "sleep 5", "advance 10000"})
        actions.push_back(rdxhost::parseScript(line).commands.at(0).action);
    for (const rdxhost::Action& a : actions) {
        const std::string line = rdxhost::actionLine(a);
        const auto read = rdxhost::parseScript(line);
        ASSERT_FALSE(read.error) << line << ": " << read.error->message;
        ASSERT_EQ(read.commands.size(), 1u) << line;
        EXPECT_TRUE(read.commands[0].action == a) << line;
    }
}

// Each kind of action has its weight, named once, and each kind that weighs is drawn.
TEST_F(DetTest, EveryKindHasItsWeightAndEveryWeighedKindIsDrawn) {
    std::multiset<std::string> weighed;
    std::set<std::string> drawable;
    for (const auto& w : rdxexplore::kindWeights()) {
        weighed.emplace(w.kind);
        if (w.weight != 0) drawable.emplace(w.kind);
    }
    const std::vector<std::string> kinds = rdxexplore::actionKinds();
    EXPECT_EQ(std::multiset<std::string>(kinds.begin(), kinds.end()), weighed);
    std::set<std::string> drawn;
    for (std::uint64_t seed = 1; seed < 400; ++seed)
        for (const auto& a : rdxexplore::generate(seed, 24, rdxexplore::Phases::Any).actions)
            drawn.insert(rdxexplore::kindOf(a.action));
    EXPECT_EQ(drawn, drawable);
}

// The whole life's phases, unload and load come up, and each keeps to the host's order.
TEST_F(DetTest, WholeLifeSchedulesCallThePhasesAsAHostDoes) {
    std::set<std::string> seen;
    for (std::uint64_t seed = 1; seed < 300; ++seed) {
        const auto s = rdxexplore::generate(seed, 24, rdxexplore::Phases::Any);
        for (const auto& a : s.actions)
            seen.insert(rdxexplore::kindOf(a.action));
        const auto out = rdxexplore::run(s);
        // A phase is confirmed before the host calls another; a load comes only after an unload.
        bool loaded = true;
        for (const auto& step : out.steps) {
            const std::string released = "release without disconnect";
            if (step == "host unloads the module" ||
                (step.size() > released.size() && step.ends_with(released)))
                loaded = false;
            if (step == "host loads the module again") {
                EXPECT_FALSE(loaded) << "seed " << seed;
                loaded = true;
            }
        }
    }
    for (const char* action : {"phase register", "phase connect", "phase disconnect", "phase terminate",
                               "unload now", "unload", "load", "release"})
        EXPECT_TRUE(seen.count(action)) << action;
    rdxtest::acknowledgeFatalReports();
}

// What runs on real threads is an rdxhost script: every one reads, and no request goes to a
// module that is not connected (rdxhost would end the run there).
TEST_F(DetTest, HostScriptsReadAndAskOnlyAConnectedModule) {
    for (std::uint64_t seed = 1; seed < 400; ++seed) {
        const auto s = rdxexplore::generate(
            seed, 24, seed % 2 == 0 ? rdxexplore::Phases::Ends : rdxexplore::Phases::Any);
        const std::string script = rdxexplore::hostScript(s);
        const auto read = rdxhost::parseScript(script);
        ASSERT_FALSE(read.error) << "seed " << seed << " line " << read.error->line << ": "
                                 << read.error->message << "\n"
                                 << script;
        bool loaded = true, connected = true;
        for (const auto& c : read.commands) {
            using namespace rdxhost::command;
            if (c.is<Unload>()) loaded = connected = false;
            if (c.is<Load>()) loaded = true;
            if (const auto* phase = c.as<Phase>()) {
                if (phase->name == "connect") connected = true;
                if (phase->name == "disconnect" || phase->name == "terminate") connected = false;
            }
            if (c.is<Request>()) {
                EXPECT_TRUE(loaded && connected) << "seed " << seed << " line " << c.line << "\n" << script;
            }
        }
        // A module the clients can ask at the end is asked a connect and a disconnect.
        if (connected && loaded) {
            EXPECT_NE(script.find(rdxexplore::kLivenessMark), std::string::npos) << "seed " << seed;
        }
        // The whole life unloads hastily, as its schedules do.
        if (s.phases == rdxexplore::Phases::Any && read.commands.back().is<rdxhost::command::Unload>()) {
            EXPECT_EQ(read.commands.back().source, "unload now") << "seed " << seed;
        }
    }
}

#if defined(RDX_HOST_PATH) && !defined(_WIN32)
// A failing seed's printed text runs as it stands on rdxhost, on real threads, and breaks
// the same liveness check there; read back here it replays the same failure.
class HostReplayTest : public DetTest, public ::testing::WithParamInterface<rdxexplore::Phases> {};

TEST_P(HostReplayTest, APrintedFailureFailsAlikeOnRdxhost) {
    std::optional<rdxexplore::Schedule> failing;
    for (std::uint64_t seed = 1; seed < 200 && !failing; ++seed) {
        auto s = rdxexplore::generate(seed, 24, GetParam());
        s.testFault = rdxexplore::TestFault::SequenceEndsNeverSent;
        if (rdxexplore::run(s).failed) failing = s;
    }
    ASSERT_TRUE(failing);
    const auto out = rdxexplore::run(*failing);
    const auto small = rdxexplore::shrink(*failing);
    const auto smallOut = rdxexplore::run(small);
    // The probe that went unanswered: "...everything, connectAccessorDevice was answered by ...".
    const std::string here = "liveness: once the services answer everything, ";
    ASSERT_EQ(smallOut.invariant.rfind(here, 0), 0u) << smallOut.invariant;
    const std::string probe =
        smallOut.invariant.substr(here.size(), smallOut.invariant.find(' ', here.size()) - here.size());
    const std::string printed = rdxexplore::failureReport(*failing, 1, out, small, smallOut, 24);
    const std::string file = ::testing::TempDir() + "explore-printed-" + std::to_string(::getpid()) + ".rdx";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << printed;
    FILE* pipe =
        ::popen((std::string(RDX_HOST_PATH) + " --json --quiet --script '" + file + "' 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string transcript;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        transcript.append(chunk, n);
    const int status = ::pclose(pipe);
    std::remove(file.c_str());
    EXPECT_EQ(status, 0) << printed << transcript.substr(0, 4000);
    const std::string broke = rdxexplore::livenessOfTranscript(transcript);
    EXPECT_EQ(broke.rfind("liveness on real threads: " + probe + " ", 0), 0u) << broke << "\n" << printed;
    std::string error;
    const auto read = rdxexplore::parseSchedule(printed, error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(rdxexplore::run(*read).invariant, smallOut.invariant) << printed;
    rdxtest::acknowledgeFatalReports();
}

INSTANTIATE_TEST_SUITE_P(Phases, HostReplayTest,
                         ::testing::Values(rdxexplore::Phases::Ends, rdxexplore::Phases::Any),
                         [](const ::testing::TestParamInfo<rdxexplore::Phases>& p) {
                             return std::string(p.param == rdxexplore::Phases::Ends ? "Ends" : "WholeLife");
                         });
#endif

// ---- liveness ------------------------------------------------------------------------

// A fault the liveness check must find, in each mode, within a budget of seeds the test
// command can afford; without the fault the failing schedule holds.
struct MutationCase {
    const char* name;
    rdxexplore::TestFault fault;
    rdxexplore::Phases phases;
};

void PrintTo(const MutationCase& c, std::ostream* os) {
    *os << c.name;
}

class LivenessMutationTest : public DetTest, public ::testing::WithParamInterface<MutationCase> {};

TEST_P(LivenessMutationTest, IsFoundWithinTheBudgetAndOnlyWithTheFault) {
    const MutationCase& c = GetParam();
    constexpr std::uint64_t kBudget = 2000;
    std::uint64_t seed = 1;
    rdxexplore::Outcome out;
    rdxexplore::Schedule s;
    for (; seed <= kBudget; ++seed) {
        s = rdxexplore::generate(seed, 24, c.phases);
        s.testFault = c.fault;
        out = rdxexplore::run(s);
        if (out.failed) break;
    }
    ASSERT_LE(seed, kBudget) << "no seed of " << kBudget << " fails";
    EXPECT_EQ(out.invariant.rfind("liveness:", 0), 0u) << "seed " << seed << ": " << out.invariant;
    s.testFault = rdxexplore::TestFault::None;
    EXPECT_FALSE(rdxexplore::run(s).failed) << "seed " << seed << " fails without the fault";
    rdxtest::acknowledgeFatalReports();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, LivenessMutationTest,
    ::testing::Values(
        MutationCase{"OrderMatching", rdxexplore::TestFault::OrderMatching, rdxexplore::Phases::Ends},
        MutationCase{"OrderMatchingWholeLife", rdxexplore::TestFault::OrderMatching, rdxexplore::Phases::Any},
        MutationCase{"OrderMatchingErrorClearsWhileIdle",
                     rdxexplore::TestFault::OrderMatchingErrorClearsWhileIdle, rdxexplore::Phases::Ends},
        MutationCase{"OrderMatchingErrorClearsWhileIdleWholeLife",
                     rdxexplore::TestFault::OrderMatchingErrorClearsWhileIdle, rdxexplore::Phases::Any},
        MutationCase{"SequenceEndsNeverSent", rdxexplore::TestFault::SequenceEndsNeverSent,
                     rdxexplore::Phases::Ends},
        MutationCase{"SequenceEndsNeverSentWholeLife", rdxexplore::TestFault::SequenceEndsNeverSent,
                     rdxexplore::Phases::Any}),
    [](const ::testing::TestParamInfo<MutationCase>& param) { return std::string(param.param.name); });

std::size_t countOf(const std::vector<rdxhost::Event>& events, const std::string& call) {
    std::size_t n = 0;
    for (const auto& e : events)
        if (const auto* c = std::get_if<rdxhost::event::Client>(&e); c && c->call == call) ++n;
    return n;
}

// A connect sequence left by a local disconnect, then a connection error while idle: the
// next connect still attaches and is reported; matched by order, it never was.
TEST_F(DetTest, AConnectAfterAnErrorWhileIdleIsReported) {
    std::string error;
    auto s = rdxexplore::parseSchedule("# seed 1\n"
                                       "engine sequences never\n"
                                       "controller connectAccessorDevice\n"
                                       "wait\n"
                                       "controller disconnectAccessorDevice\n"
                                       "wait\n"
                                       "engine accessor-error\n"
                                       "wait\n"
                                       "engine sequences answer\n"
                                       "controller connectAccessorDevice\n"
                                       "wait\n"
                                       "controller connectAccessorDevice\n"
                                       "wait\n",
                                       error);
    ASSERT_TRUE(s) << error;
    const auto out = rdxexplore::run(*s, true);
    EXPECT_FALSE(out.failed) << out.invariant;
    // Reported to the schedule's connect, before the liveness check asks its own.
    EXPECT_EQ(countOf(out.events, "onAccessorConnected"), 1u);
    s->testFault = rdxexplore::TestFault::OrderMatching;
    const auto matched = rdxexplore::run(*s);
    EXPECT_TRUE(matched.failed);
    EXPECT_EQ(matched.invariant.rfind("liveness:", 0), 0u) << matched.invariant;
    rdxtest::acknowledgeFatalReports();
}

// A module let go of without waiting for its terminate may still tell its clients; the next
// module's record holds only what its own clients hear.
TEST_F(DetTest, AReleasedModulesReportsStayOutOfTheNextModulesRecord) {
    std::string error;
    const auto s = rdxexplore::parseSchedule("# seed 3\n"
                                             "# the host's whole life\n"
                                             "controller connectAccessorDevice\n"
                                             "# release\n"
                                             "load\n"
                                             "phase register\n"
                                             "phase connect\n"
                                             "controller connectAccessorDevice\n"
                                             "wait\n",
                                             error);
    ASSERT_TRUE(s) << error;
    for (std::uint64_t seed = 1; seed < 200; ++seed) {
        auto run = *s;
        run.seed = seed;
        const auto out = rdxexplore::run(run);
        ASSERT_FALSE(out.failed) << "seed " << seed << ": " << out.invariant;
    }
    rdxtest::acknowledgeFatalReports();
}

// The end of rdxhost's transcript after the liveness lines of a host script: the accessor's
// requests and reports, the engine link's, then the phases that end the run.
struct TranscriptCase {
    const char* name;
    std::vector<const char*> accessor;
    std::vector<const char*> link;
    bool holds;
};

void PrintTo(const TranscriptCase& c, std::ostream* os) {
    *os << c.name;
}

class LivenessTranscriptTest : public DetTest, public ::testing::WithParamInterface<TranscriptCase> {};

TEST_P(LivenessTranscriptTest, IsReadFromTheProbesSteps) {
    std::string json;
    for (const auto* part : {&GetParam().accessor, &GetParam().link})
        for (const char* line : *part)
            json += std::string(line) + "\n";
    json += R"({"kind":"step","line":20,"text":"phase disconnect"})"
            "\n"
            R"({"kind":"client","to":"controller","call":"onAccessorDisconnected","args":[]})"
            "\n";
    EXPECT_EQ(rdxexplore::livenessOfTranscript(json).empty(), GetParam().holds)
        << rdxexplore::livenessOfTranscript(json);
}

constexpr const char* kConnectStep = R"({"kind":"step","line":9,"text":"controller connectAccessorDevice"})";
constexpr const char* kDisconnectStep =
    R"({"kind":"step","line":11,"text":"controller disconnectAccessorDevice"})";
constexpr const char* kConnected =
    R"({"kind":"client","to":"controller","call":"onAccessorConnected","args":[]})";
constexpr const char* kDisconnected =
    R"({"kind":"client","to":"controller","call":"onAccessorDisconnected","args":[]})";
constexpr const char* kRetryTimed =
    R"({"kind":"platform","call":"timer.startTimer","args":["RDX Tarvo Retry Accessor Connection",10000]})";
constexpr const char* kLinkConnectStep = R"({"kind":"step","line":13,"text":"controller connectTuifDevice"})";
constexpr const char* kLinkDisconnectStep =
    R"({"kind":"step","line":15,"text":"controller disconnectTuifDevice"})";
constexpr const char* kLinkConnected =
    R"({"kind":"client","to":"controller","call":"onTuifConnected","args":[1]})";
constexpr const char* kLinkDisconnected =
    R"({"kind":"client","to":"printer","call":"onTuifDisconnected","args":[]})";
constexpr const char* kFmvlStep = R"({"kind":"step","line":17,"text":"controller sendFmvlRequest1"})";
constexpr const char* kFmvlAnswer = R"({"kind":"engine","call":"fmvl.reportStatus","args":[1,"Idle"]})";
const std::vector<const char*> kLinkAnswered{kLinkConnectStep,  kLinkConnected, kLinkDisconnectStep,
                                             kLinkDisconnected, kFmvlStep,      kFmvlAnswer};

INSTANTIATE_TEST_SUITE_P(
    Transcripts, LivenessTranscriptTest,
    ::testing::Values(
        TranscriptCase{
            "BothReported", {kConnectStep, kConnected, kDisconnectStep, kDisconnected}, kLinkAnswered, true},
        TranscriptCase{"ConnectedBeforeTheProbe",
                       {kConnected, kConnectStep, kDisconnectStep, kDisconnected},
                       kLinkAnswered,
                       true},
        TranscriptCase{
            "ConnectUnanswered", {kConnectStep, kDisconnectStep, kDisconnected}, kLinkAnswered, false},
        TranscriptCase{
            "ARetryTimed", {kConnectStep, kRetryTimed, kDisconnectStep, kDisconnected}, kLinkAnswered, true},
        TranscriptCase{
            "DisconnectUnanswered", {kConnectStep, kConnected, kDisconnectStep}, kLinkAnswered, false},
        TranscriptCase{"DisconnectedOnlyByThePhase", {kConnectStep, kConnected, kDisconnectStep}, {}, false},
        TranscriptCase{"EngineLinkConnectUnanswered",
                       {kConnectStep, kConnected, kDisconnectStep, kDisconnected},
                       {kLinkConnectStep, kLinkDisconnectStep, kLinkDisconnected},
                       false},
        TranscriptCase{"EngineLinkRetryIsNoAnswer",
                       {kConnectStep, kConnected, kDisconnectStep, kDisconnected},
                       {kLinkConnectStep, kRetryTimed, kLinkDisconnectStep, kLinkDisconnected},
                       false},
        TranscriptCase{"FirmwareStatusUnanswered",
                       {kConnectStep, kConnected, kDisconnectStep, kDisconnected},
                       {kLinkConnectStep, kLinkConnected, kLinkDisconnectStep, kLinkDisconnected, kFmvlStep},
                       false},
        TranscriptCase{"EndsBeforeTheDisconnect", {kConnectStep, kConnected}, {}, false}),
    [](const ::testing::TestParamInfo<TranscriptCase>& param) { return std::string(param.param.name); });

// A text that the parser has to refuse, with a part of the message it has to give: either the line
// at fault or the thing that is missing.
struct BadText {
    const char* name;
    const char* text;
    const char* error; // part of the message
};

class BadScheduleTest : public DetTest, public ::testing::WithParamInterface<BadText> {};

TEST_P(BadScheduleTest, IsRefusedWithTheLine) {
    std::string error;
    EXPECT_FALSE(rdxexplore::parseSchedule(GetParam().text, error));
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, BadScheduleTest,
    ::testing::Values(BadText{"NoSeed", "controller ping 300\n", "seed"},
                      BadText{"SeedNotANumber", "# seed x1\n", "line 1"},
                      BadText{"UnknownAction", "# header\n# seed 4\ncontroller dance\n", "line 3"},
                      BadText{"ZeroGap", "# seed 4\n# after 0 steps\ncontroller ping 300\n", "line 2"},
                      BadText{"UnknownTestFault", "# seed 4\n# test fault sneeze\n", "test fault"},
                      BadText{"AReplayNotASchedule", "seed 4: ok\n  phase confirmRegisterModule\n", "line 1"},
                      BadText{"LeftOutLineUnread", "# seed 4\n# left out (why): controller dance\n",
                              "line 2"},
                      BadText{"RealTime", "# seed 4\nsleep 10\n", "real time"}),
    [](const ::testing::TestParamInfo<BadText>& p) { return std::string(p.param.name); });

TEST_F(DetTest, LinesOutsideTheScheduleArePassedOver) {
    std::string error;
    const auto s = rdxexplore::parseSchedule("# rdx-explore: seed 9 failed: x\r\n# seed 9\r\n"
                                             "# ends without a disconnect phase\r\nphase register\r\n"
                                             "# the schedule\r\n# after 7 steps\r\nengine power 3\r\n"
                                             "# the schedule's end\r\nwait\r\n# replay: ...\n",
                                             error);
    ASSERT_TRUE(s) << error;
    EXPECT_EQ(s->seed, 9u);
    EXPECT_FALSE(s->withDisconnectPhase);
    ASSERT_EQ(s->actions.size(), 1u);
    EXPECT_EQ(s->actions[0].gap, 7u);
    EXPECT_EQ(rdxexplore::actionText(s->actions[0].action), "engine power 3");
}

// ---- the diagram of a replay ----------------------------------------------------------

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST_F(DetTest, AReplaysDiagramHasAnArrowPerJournalCallClientCallAndFatalReport) {
    std::size_t clients = 0;
    for (std::uint64_t seed : {3u, 41u, 2024u}) {
        const auto schedule = rdxexplore::generate(seed, 24);
        const auto out = rdxexplore::run(schedule, true);
        // The platform's own journal of the run, beside the recorded events.
        std::vector<std::string> journaled;
        for (const auto& e : zell::platform::journal().entries())
            journaled.push_back(e.call);
        std::vector<std::string> platform;
        std::size_t arrows = 0;
        for (const auto& e : out.events) {
            if (const auto* call = std::get_if<rdxhost::event::Platform>(&e)) platform.push_back(call->call);
            if (rdxhost::is<rdxhost::event::Client>(e)) ++clients;
            if (!rdxhost::is<rdxhost::event::Step>(e) && !rdxhost::is<rdxhost::event::Result>(e)) ++arrows;
        }
        EXPECT_EQ(platform, journaled) << seed;
        ASSERT_FALSE(out.events.empty());
        EXPECT_TRUE(rdxhost::is<rdxhost::event::Result>(out.events.back()));

        // In order: each arrow's seq is its event's place.
        std::vector<std::size_t> expected, drawn;
        for (std::size_t i = 0; i < out.events.size(); ++i) {
            const rdxhost::Event& e = out.events[i];
            if (!rdxhost::is<rdxhost::event::Step>(e) && !rdxhost::is<rdxhost::event::Result>(e))
                expected.push_back(i + 1);
        }
        for (const rdxhost::DiagramRow& row : rdxhost::diagramRows(out.events))
            if (row.kind != "step" && row.kind != "phase" && row.seq != 0) drawn.push_back(row.seq);
        EXPECT_EQ(drawn, expected) << seed;
        EXPECT_EQ(drawn.size(), arrows) << seed;
        const std::string page = rdxhost::diagramPage(out.events, "seed " + std::to_string(seed));
        EXPECT_EQ(count(page, "id=\"rdx-data\""), 1u) << seed;
        EXPECT_TRUE(rdxexplore::run(schedule).events.empty()) << "only a recorded run keeps its events";
    }
    EXPECT_GT(clients, 0u) << "client calls are among the arrows";
    rdxtest::acknowledgeFatalReports();
}

} // namespace
