// The deterministic mode's scheduler and clock, and bounded schedule exploration.
#include "explorer.h"

#include "platform/det/scheduler.h"
#include "platform/platform.h"
#include "tests/support/fatal_check.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using zell::platform::det::scheduler;

// Before anything makes an active object: the simulated services keep their first ones.
const bool kDeterministic = [] {
    rdxexplore::enableDeterministicMode();
    return true;
}();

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
    scheduler().reset(seed);
    std::string order;
    std::vector<std::shared_ptr<zell::iface::ao::IActiveObject>> objects;
    for (const char* name : {"a", "b", "c"})
        objects.push_back(zell::platform::makeActiveObject(name));
    for (int i = 0; i < 4; ++i)
        for (std::size_t o = 0; o < objects.size(); ++o)
            objects[o]->post(
                [&order, o, i] { order += std::string(1, static_cast<char>('a' + o)) + std::to_string(i); });
    while (scheduler().step()) {
    }
    return order;
}

TEST_F(DetTest, ARunIsAFunctionOfItsSeed) {
    for (std::uint64_t seed : {1u, 2u, 77u})
        EXPECT_EQ(orderFor(seed), orderFor(seed)) << seed;
    EXPECT_NE(orderFor(1), orderFor(2)) << "seeds should pick different interleavings";
}

TEST_F(DetTest, TasksOfOneObjectRunInTheOrderPosted) {
    for (std::uint64_t seed = 1; seed < 20; ++seed) {
        const std::string order = orderFor(seed);
        for (char o : std::string("abc")) {
            std::string mine;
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
        seen.push_back(std::string("b on a:") + (b->isActiveObjectThread() ? "yes" : "no"));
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
    a->post([&] { ++ran; });
    a->stop();
    a->post([&] { ++ran; });
    EXPECT_FALSE(scheduler().step());
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(zell::platform::waitQuiescent()) << "dropped tasks are no work in flight";
}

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
    time->startTimer("late", 20000, std::make_shared<Notify>(log, "late"), 0);
    time->startTimer("early", 10000, std::make_shared<Notify>(log, "early"), 0);
    a->post([&] { log.push_back("task"); });
    EXPECT_TRUE(scheduler().runUntilQuiet(100));
    EXPECT_EQ(log, (std::vector<std::string>{"task", "early expired", "late expired"}));
    EXPECT_EQ(scheduler().now().count(), 20000);
}

struct CancelCase {
    const char* name;
    std::uint32_t atOnce, late, never;
    std::vector<std::string> inCall;  // logged before cancelTimer returns
    std::vector<std::string> atQuiet; // logged once quiet
};

class CancelTest : public DetTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelTest, ACancelIsAnsweredAsTheScheduleSays) {
    const CancelCase& c = GetParam();
    scheduler().setCancelWeights(c.atOnce, c.late, c.never);
    auto time = scheduler().timeService();
    std::vector<std::string> log;
    const int id = time->startTimer("t", 10000, std::make_shared<Notify>(log, "t"), 0);
    time->cancelTimer(id);
    EXPECT_EQ(log, c.inCall);
    EXPECT_TRUE(scheduler().runUntilQuiet(100));
    EXPECT_EQ(log, c.atQuiet);
    EXPECT_EQ(scheduler().pendingTimers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Answers, CancelTest,
                         ::testing::Values(CancelCase{"AtOnce", 1, 0, 0, {"t cancelled"}, {"t cancelled"}},
                                           CancelCase{"Late", 0, 1, 0, {}, {"t cancelled"}},
                                           CancelCase{"Never", 0, 0, 1, {}, {}}),
                         [](const ::testing::TestParamInfo<CancelCase>& p) {
                             return std::string(p.param.name);
                         });

// ---- exploration ---------------------------------------------------------------------

TEST_F(DetTest, AReplayedSeedDoesExactlyWhatItDidBefore) {
    std::uint64_t tasks = 0;
    for (std::uint64_t seed : {3u, 41u, 2024u, 7u}) {
        const auto schedule = rdxexplore::generate(seed, 24);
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
    for (std::uint64_t seed = 100000; seed < 101000; ++seed) {
        const auto out = rdxexplore::run(rdxexplore::generate(seed, 24));
        ASSERT_FALSE(out.failed) << "seed " << seed << ": " << out.invariant << " (rdx-explore --seed "
                                 << seed << ")";
    }
    rdxtest::acknowledgeFatalReports(); // explained by the schedules' faults; the others fail a run
}

} // namespace
