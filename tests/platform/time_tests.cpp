// Time services: the manual clock and the real timer thread.
#include "tests/support/fixtures.h"

#include "interfaces/connector.h"

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace {

using zell::proglibs::timeservice::OneShotTimer;
using zell::proglibs::timeservice::TimeNotify;

// Callbacks from whatever thread record into one list through add, and the tests read copies of
// it. One mutex guards both vectors, and entry i of mThreads belongs to entry i of mEvents.
class TimeTest : public rdxtest::PlatformTest {
protected:
    // A notification that records "<tag>:expired" / "<tag>:cancelled" with the thread.
    std::shared_ptr<TimeNotify> notify(const std::string& tag) {
        // The tag is copied into both callbacks, because the argument is gone by the time they
        // run. They also hold the fixture's pointer, so a notification must not be answered after
        // the test has ended.
        return std::make_shared<TimeNotify>([this, tag] { add(tag + ":expired"); },
                                            [this, tag] { add(tag + ":cancelled"); });
    }
    void add(const std::string& what) {
        std::lock_guard<std::mutex> lock(mMutex);
        // Both entries go in under the same lock; otherwise threadOf could name the thread of
        // another event.
        mEvents.push_back(what);
        mThreads.push_back(std::this_thread::get_id());
        mChanged.notify_all();
    }
    std::vector<std::string> events() {
        std::lock_guard<std::mutex> lock(mMutex);
        // Returns a copy, so the caller compares it without holding the lock.
        return mEvents;
    }
    void clearEvents() {
        // Both lists are emptied together, so that threadOf(0) speaks of the current case's first
        // event.
        std::lock_guard<std::mutex> lock(mMutex);
        mEvents.clear();
        mThreads.clear();
    }
    // Waits for `count` events; never sleeps.
    bool waitForEvents(std::size_t count) {
        std::unique_lock<std::mutex> lock(mMutex);
        // The condition is tested before the first wait, so events recorded earlier count too. The
        // number is a minimum, and false means that ten seconds went by without reaching it.
        return mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mEvents.size() >= count; });
    }
    std::thread::id threadOf(std::size_t i) {
        std::lock_guard<std::mutex> lock(mMutex);
        // at throws for an index past the end instead of reading beyond the vector.
        return mThreads.at(i);
    }

    // A manual clock, an active object and its timer (let go first).
    struct OwnedTimer {
        // Members are destroyed in reverse order: first the timer, then its owner, then the clock.
        // Reordering these declarations would change that.
        std::shared_ptr<zell::platform::ManualTimeService> clock = zell::platform::makeManualTimeService();
        std::shared_ptr<zell::iface::ao::IActiveObject> owner =
            zell::platform::makeActiveObject("timer owner");
        std::unique_ptr<OneShotTimer> timer = std::make_unique<OneShotTimer>();
    };
    // Started for 100 ms; its expiry records "first:expired".
    OwnedTimer ownedTimer() {
        OwnedTimer t;
        // A refused start returns -1, as the test with a null owner shows, so anything from 0 up
        // counts as started. The expiry captures the fixture and not t, which is returned from
        // here.
        EXPECT_GE(t.timer->start(t.clock, t.owner, "first", 100, [this] { add("first:expired"); }), 0);
        return t;
    }
    // Started again; its expiry records "again:expired".
    void restart(OwnedTimer& t, std::uint32_t delayMs) {
        // The timer is not stopped first: replacing the pending run is the very thing the cases
        // check.
        t.timer->start(t.clock, t.owner, "again", delayMs, [this] { add("again:expired"); });
    }
    // What a case does to the timer, and the expiries then seen.
    struct TimerCase {
        const char* name;
        // Takes the struct by reference so that a case can also let the timer itself go, which
        // leaves the pointer null.
        std::function<void(OwnedTimer&)> act;
        std::vector<std::string> seen;
    };

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mEvents;
    std::vector<std::thread::id> mThreads;
};

// The owned timer: however its handle lets a pending timer go, a later expiry reaches
// nothing and the service holds no timer of it.
TEST_F(TimeTest, OneShotTimerLetGoReachesNothingAfterwards) {
    // The restarted case begins with a run due at 100 ms and replaces it with one due at 200 ms.
    // Both lie within the 300 ms advance, yet just the second may be seen.
    const TimerCase cases[] = {
        {"stopped", [](OwnedTimer& t) { EXPECT_TRUE(t.timer->stop()); }, {}},
        {"released", [](OwnedTimer& t) { t.timer.reset(); }, {}},
        {"restarted", [this](OwnedTimer& t) { restart(t, 200); }, {"again:expired"}},
    };
    for (const TimerCase& c : cases) {
        SCOPED_TRACE(c.name);
        clearEvents();
        OwnedTimer t = ownedTimer();
        EXPECT_TRUE(t.timer->pending());
        c.act(t);
        t.clock->advance(std::chrono::milliseconds(300)); // past both due times
        // Expiries run on the owner's thread. Waiting here gives a wrongly delivered one time to
        // be recorded before the events are compared.
        quiesce();
        EXPECT_EQ(events(), c.seen);
        EXPECT_EQ(t.clock->pendingTimers(), 0u);
        // The released case has no timer left to ask.
        if (t.timer) {
            EXPECT_FALSE(t.timer->pending());
        }
    }
}

// From within its own expiry the timer is no longer pending: asking, stopping or starting it
// again there returns at once.
TEST_F(TimeTest, OneShotTimerAskedStoppedOrRestartedFromItsOwnExpiry) {
    auto clock = zell::platform::makeManualTimeService();
    auto owner = zell::platform::makeActiveObject("timer owner");
    OneShotTimer timer;
    // The callback uses the timer it belongs to. By then the run counts as over: pending is false,
    // stop finds nothing to stop, and start begins a new run instead of replacing one.
    timer.start(clock, owner, "first", 100, [&] {
        add(timer.pending() ? "pending" : "not pending");
        add(timer.stop() ? "stopped" : "nothing to stop");
        timer.start(clock, owner, "again", 100, [this] { add("again:expired"); });
    });
    clock->advance(std::chrono::milliseconds(100));
    // The restart happens on the owner's thread. Without this wait the next advance could move the
    // clock to 200 ms before the second run is started, which would then be due at 300.
    quiesce();
    EXPECT_EQ(events(), (std::vector<std::string>{"not pending", "nothing to stop"}));
    // The second run was started at 100 ms for another 100, so it is still waiting and falls due
    // at 200.
    EXPECT_TRUE(timer.pending());
    clock->advance(std::chrono::milliseconds(100));
    quiesce();
    EXPECT_EQ(events(), (std::vector<std::string>{"not pending", "nothing to stop", "again:expired"}));
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

// The service has answered and the expiry waits in the owner's queue: what the owner does
// to the timer on its thread before then decides whether it runs. It runs there, or not
// at all; the service, which holds the timer no more, is not asked to cancel it.
TEST_F(TimeTest, OneShotTimerExpiryOnItsWayIsTheOwnersToDrop) {
    const TimerCase cases[] = {
        {"left alone", [](OwnedTimer&) {}, {"first:expired"}},
        {"stopped", [](OwnedTimer& t) { EXPECT_TRUE(t.timer->stop()); }, {}},
        {"released", [](OwnedTimer& t) { t.timer.reset(); }, {}},
        {"restarted",
         [this](OwnedTimer& t) {
             EXPECT_TRUE(t.timer->pending());
             restart(t, 100);
         },
         {"again:expired"}},
    };
    for (const TimerCase& c : cases) {
        SCOPED_TRACE(c.name);
        clearEvents();
        OwnedTimer t = ownedTimer();
        // The journal is shared between the cases, so it is emptied before the part whose cancel
        // calls are checked below.
        zell::platform::journal().clear();
        std::promise<void> answered;
        // This task blocks the owner's thread, so the expiry has to queue behind it and the case
        // acts first. The task refers to c and t, which stay alive because quiesce below waits for
        // it.
        t.owner->post([&, waited = answered.get_future()] {
            waited.wait();
            c.act(t);
        });
        // The promise is set after the advance has returned. In the other order the case could act
        // before the service had fired, which is what the earlier test covers.
        t.clock->advance(std::chrono::milliseconds(100));
        answered.set_value();
        quiesce();
        // The restart happened with the clock at 100 ms, so its run of 100 is due at 200, where
        // this step ends.
        t.clock->advance(std::chrono::milliseconds(100)); // the restarted one's due time
        quiesce();
        EXPECT_EQ(events(), c.seen);
        if (!c.seen.empty()) {
            // The owner's thread can be asked for its id just from within, so a second task
            // reports it for the comparison.
            std::promise<std::thread::id> ownersThread;
            t.owner->post([&] { ownersThread.set_value(std::this_thread::get_id()); });
            EXPECT_EQ(threadOf(0), ownersThread.get_future().get());
        }
        EXPECT_TRUE(journalCallsWithPrefix("timer.cancelTimer").empty());
        EXPECT_EQ(t.clock->pendingTimers(), 0u);
    }
}

// An owner gone before the service answers: the expiry has nowhere to run, and the timer's
// holder may still stop it.
TEST_F(TimeTest, OneShotTimerWhoseOwnerIsGoneRunsNothing) {
    auto clock = zell::platform::makeManualTimeService();
    auto owner = zell::platform::makeActiveObject("timer owner");
    OneShotTimer timer;
    // Without an owner there is nowhere to run the expiry, so start refuses with -1 and leaves
    // nothing pending.
    EXPECT_EQ(timer.start(clock, nullptr, "no owner", 100, [this] { add("no owner:expired"); }), -1);
    EXPECT_FALSE(timer.pending());
    timer.start(clock, owner, "first", 100, [this] { add("first:expired"); });
    // Drops the test's reference to the owner while the run is pending. This makes the owner go
    // away just because the timer does not keep it alive.
    owner.reset();
    clock->advance(std::chrono::milliseconds(100));
    quiesce();
    EXPECT_TRUE(events().empty());
    timer.stop();
    EXPECT_FALSE(timer.pending());
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST_F(TimeTest, ManualClockFiresDueTimersInDueOrderOnTheCaller) {
    auto clock = zell::platform::makeManualTimeService();
    // Numbers are given from 1 in the order of starting, whatever the due times. The timer due at
    // 300 is started first, so firing in order of starting would be noticed.
    EXPECT_EQ(clock->startTimer("c", 300, notify("c"), 0), 1);
    EXPECT_EQ(clock->startTimer("a", 100, notify("a"), 0), 2);
    EXPECT_EQ(clock->startTimer("b", 100, notify("b"), 0), 3);
    EXPECT_EQ(clock->startTimer("d", 1000, notify("d"), 0), 4);

    struct Step {
        int advanceMs;
        std::vector<std::string> seen;
        std::size_t pending;
    };
    // The clock stands at 99, 100, 600 and 1000 ms after the steps. A timer fires when its due
    // time is reached, not one step later: nothing at 99, then a and b at exactly 100, in the
    // order they were started. The jump to 600 passes c's 300 on the way.
    const Step steps[] = {
        {99, {}, 4},
        {1, {"a:expired", "b:expired"}, 2},
        {500, {"a:expired", "b:expired", "c:expired"}, 1},
        {400, {"a:expired", "b:expired", "c:expired", "d:expired"}, 0},
    };
    long long elapsed = 0;
    for (const auto& step : steps) {
        elapsed += step.advanceMs;
        SCOPED_TRACE(elapsed);
        clock->advance(std::chrono::milliseconds(step.advanceMs));
        EXPECT_EQ(events(), step.seen);
        EXPECT_EQ(clock->pendingTimers(), step.pending);
        EXPECT_EQ(clock->now(), std::chrono::milliseconds(elapsed));
    }
    EXPECT_EQ(threadOf(0), std::this_thread::get_id());
}

TEST_F(TimeTest, ManualClockFiresTimersStartedByACallbackWhenDueWithinTheSameAdvance) {
    auto clock = zell::platform::makeManualTimeService();
    std::vector<std::chrono::milliseconds> firedAt;
    auto second = std::make_shared<TimeNotify>([&] { firedAt.push_back(clock->now()); });
    // Within the callback the clock reads the timer's own due time, 10, and not the 25 being
    // advanced to. The second timer is therefore due at 20 and still fits in this advance.
    clock->startTimer("first", 10, std::make_shared<TimeNotify>([&] {
                          firedAt.push_back(clock->now());
                          clock->startTimer("second", 10, second, 0);
                      }),
                      0);
    clock->advance(std::chrono::milliseconds(25));
    EXPECT_EQ(firedAt, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(10),
                                                               std::chrono::milliseconds(20)}));
}

// What another thread starts while an advance is under way (a task an expiry posted) is due
// from the advance's end, wherever the advance has got to when that thread comes.
TEST_F(TimeTest, ManualClockDatesAnotherThreadsTimerFromTheAdvancesEnd) {
    auto clock = zell::platform::makeManualTimeService();
    std::vector<std::chrono::milliseconds> firedAt;
    // A time the clock would not give, so a task that never ran is noticed.
    std::chrono::milliseconds seenByTask{-1};
    auto second = std::make_shared<TimeNotify>([&] { firedAt.push_back(clock->now()); });
    clock->startTimer("first", 10, std::make_shared<TimeNotify>([&] {
                          firedAt.push_back(clock->now());
                          // Joining inside the callback makes sure the thread comes in the middle
                          // of the advance. It also means the clock must answer other threads
                          // while it runs a callback, or this would never return.
                          std::thread task([&] {
                              seenByTask = clock->now();
                              clock->startTimer("second", 10, second, 0);
                          });
                          task.join();
                      }),
                      0);
    clock->advance(std::chrono::milliseconds(25));
    // The other thread sees 25, so its timer is due at 35 and stays pending. The clock then goes
    // to 34, where nothing fires, and to 35, where it does.
    EXPECT_EQ(seenByTask, std::chrono::milliseconds(25));
    EXPECT_EQ(clock->pendingTimers(), 1u);
    clock->advance(std::chrono::milliseconds(9));
    EXPECT_EQ(firedAt.size(), 1u);
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(firedAt, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(10),
                                                               std::chrono::milliseconds(35)}));
}

TEST_F(TimeTest, CancelTellsOnlyAPendingTimer) {
    auto clock = zell::platform::makeManualTimeService();
    const int fired = clock->startTimer("fired", 10, notify("fired"), 0);
    const int pending = clock->startTimer("pending", 50, notify("pending"), 0);
    clock->advance(std::chrono::milliseconds(10));
    clock->cancelTimer(fired);   // already fired: nothing
    clock->cancelTimer(12345);   // unknown: nothing
    clock->cancelTimer(pending); // told at once, on the caller
    EXPECT_EQ(events(), (std::vector<std::string>{"fired:expired", "pending:cancelled"}));
    clock->cancelTimer(pending); // twice: nothing more
    // Goes to 110 ms, past the cancelled timer's 50, so an expiry after the cancellation would add
    // a third event.
    clock->advance(std::chrono::milliseconds(100));
    EXPECT_EQ(events().size(), 2u);
    EXPECT_EQ(clock->pendingTimers(), 0u);
}

TEST_F(TimeTest, ManualClockAnswersCancelAtOnceLaterOrNever) {
    using Answer = zell::platform::ManualTimeService::CancelAnswer;
    struct Case {
        const char* name;
        Answer answer;
        std::vector<std::string> seenAfterCancel;
        std::size_t held;
        std::vector<std::string> seenAfterRelease;
    };
    // The timers are cancelled in the reverse order of starting, and the answers follow the order
    // of the cancels. Events add up over a case, so the at once case lists the same two after the
    // release.
    const Case cases[] = {
        {"at once", Answer::AtOnce, {"b:cancelled", "a:cancelled"}, 0, {"b:cancelled", "a:cancelled"}},
        {"held", Answer::Held, {}, 2, {"b:cancelled", "a:cancelled"}},
        {"never", Answer::Never, {}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearEvents();
        auto clock = zell::platform::makeManualTimeService();
        clock->setCancelAnswer(c.answer);
        auto a = notify("a");
        // Taken before the pointer is moved into the clock. From then on the test holds no
        // reference of its own, so the weak pointer shows whether the clock still keeps one.
        std::weak_ptr<zell::proglibs::timeservice::ITimeNotify> watched = a;
        const int first = clock->startTimer("a", 10, std::move(a), 0);
        const int second = clock->startTimer("b", 10, notify("b"), 0);
        clock->cancelTimer(second);
        clock->cancelTimer(first);
        EXPECT_EQ(events(), c.seenAfterCancel);
        EXPECT_EQ(clock->heldCancels(), c.held);
        // A cancelled timer stops being pending right away, even where its answer is held or never
        // comes.
        EXPECT_EQ(clock->pendingTimers(), 0u);
        EXPECT_TRUE(zell::platform::waitQuiescent()) << "a held answer is no work in flight";

        clock->advance(std::chrono::milliseconds(100)); // cancelled, so never expired
        clock->cancelTimer(first);                      // already taken: nothing more held
        EXPECT_EQ(clock->releaseCancels(), c.held);
        EXPECT_EQ(events(), c.seenAfterRelease);
        EXPECT_EQ(clock->heldCancels(), 0u);
        // The first release emptied the store, so no notification is answered twice.
        EXPECT_EQ(clock->releaseCancels(), 0u);
        EXPECT_TRUE(watched.expired()) << "the clock keeps no notification once answered or dropped";
        if (!c.seenAfterRelease.empty()) {
            EXPECT_EQ(threadOf(0), std::this_thread::get_id());
        }
    }
}

TEST_F(TimeTest, ManualClockHeldExpiryLeavesNothingToCancel) {
    auto clock = zell::platform::makeManualTimeService();
    // With cancels held, one that was wrongly accepted for a timer already taken would show up in
    // heldCancels.
    clock->setCancelAnswer(zell::platform::ManualTimeService::CancelAnswer::Held);
    const int a = clock->startTimer("a", 10, notify("a"), 0);
    // b's expiry starts d, due at once: it fires on the next advance, not inside the release.
    clock->startTimer("b", 20, std::make_shared<TimeNotify>([&] {
                          add("b:expired");
                          clock->startTimer("d", 0, notify("d"), 0);
                      }),
                      0);
    clock->startTimer("c", 100, notify("c"), 0);
    clock->setHoldExpiries(true);

    // a is due at 10 and b at 20, so both are taken and held, while c, due at 100, is the one
    // still pending. Holding does not stop the clock.
    clock->advance(std::chrono::milliseconds(20));
    EXPECT_EQ(events(), std::vector<std::string>{});
    EXPECT_EQ(clock->heldExpiries(), 2u);
    EXPECT_EQ(clock->pendingTimers(), 1u);
    EXPECT_EQ(clock->now(), std::chrono::milliseconds(20));
    EXPECT_TRUE(zell::platform::waitQuiescent());

    clock->cancelTimer(a); // in the window: the service already took it
    EXPECT_EQ(clock->heldCancels(), 0u);

    EXPECT_EQ(clock->releaseExpiries(), 2u);
    EXPECT_EQ(events(), (std::vector<std::string>{"a:expired", "b:expired"}));
    EXPECT_EQ(threadOf(0), std::this_thread::get_id());
    EXPECT_EQ(clock->heldExpiries(), 0u);
    // c has been waiting all along, and d was started by b's expiry during the release with the
    // clock at 20.
    EXPECT_EQ(clock->pendingTimers(), 2u);

    // Has to be switched off first, or the next advance would hold d and c as well. That advance
    // ends at 100 and fires d, due at 20, before c.
    clock->setHoldExpiries(false);
    clock->advance(std::chrono::milliseconds(80));
    EXPECT_EQ(events(), (std::vector<std::string>{"a:expired", "b:expired", "d:expired", "c:expired"}));
}

TEST_F(TimeTest, ManualClockDropsHeldAnswersUnsaidWhenItGoes) {
    auto clock = zell::platform::makeManualTimeService();
    clock->setCancelAnswer(zell::platform::ManualTimeService::CancelAnswer::Held);
    clock->setHoldExpiries(true);
    auto cancelled = notify("cancelled");
    auto expired = notify("expired");
    // These weak pointers are made before both notifications are moved away, so afterwards they
    // show what the clock still holds.
    const std::weak_ptr<zell::proglibs::timeservice::ITimeNotify> watched[] = {cancelled, expired};
    clock->cancelTimer(clock->startTimer("cancelled", 10, std::move(cancelled), 0));
    clock->startTimer("expired", 10, std::move(expired), 0);
    clock->advance(std::chrono::milliseconds(10));
    // One answer of each kind is held, the cancel and the expiry, so that dropping the clock is
    // tried with both.
    ASSERT_EQ(clock->heldCancels() + clock->heldExpiries(), 2u);
    clock.reset();
    EXPECT_TRUE(events().empty());
    for (const auto& w : watched)
        EXPECT_TRUE(w.expired());
}

TEST_F(TimeTest, TimerWithoutCancelCallbackIsCancelledQuietly) {
    auto clock = zell::platform::makeManualTimeService();
    bool expired = false;
    // Made with an expiry callback alone, so the cancel below has no callback to tell and must get
    // by without it.
    const int id = clock->startTimer("quiet", 10, std::make_shared<TimeNotify>([&] { expired = true; }), 0);
    clock->cancelTimer(id);
    clock->advance(std::chrono::milliseconds(20));
    EXPECT_FALSE(expired);
}

TEST_F(TimeTest, BothServicesJournalTheirCalls) {
    // Both are driven through the common interface, so the same checks hold for either.
    const std::vector<std::shared_ptr<zell::proglibs::timeservice::ITimeService>> services = {
        zell::platform::makeManualTimeService(), zell::platform::makeRealTimeService()};
    for (const auto& service : services) {
        zell::platform::journal().clear();
        const int id = service->startTimer("RDX Tarvo Retry Accessor Connection", 10000, notify("x"), 0);
        service->cancelTimer(id);
        const auto entries = zell::platform::journal().entries();
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].call, "timer.startTimer");
        // startTimer takes four arguments and three are recorded: the name, the delay and the last
        // number. The notification is left out.
        ASSERT_EQ(entries[0].args.size(), 3u);
        EXPECT_EQ(zell::platform::toString(entries[0].args[0]), "RDX Tarvo Retry Accessor Connection");
        EXPECT_EQ(zell::platform::toString(entries[0].args[1]), "10000");
        EXPECT_EQ(zell::platform::toString(entries[0].args[2]), "0");
        EXPECT_EQ(entries[1].call, "timer.cancelTimer");
        ASSERT_EQ(entries[1].args.size(), 1u);
        EXPECT_EQ(zell::platform::toString(entries[1].args[0]), std::to_string(id));
    }
    // The real service tells of the cancel on its own thread, so the second event may come after
    // the loop has ended.
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events(), (std::vector<std::string>{"x:cancelled", "x:cancelled"}));
}

TEST_F(TimeTest, RealTimerFiresAndCancelsOnItsOwnThread) {
    auto service = zell::platform::makeRealTimeService();
    EXPECT_EQ(service->startTimer("soon", 1, notify("soon"), 0), 1);
    // Waiting for the first expiry before starting the second timer fixes the order of the events
    // compared below.
    ASSERT_TRUE(waitForEvents(1));
    // An hour is far longer than the test runs, so this timer can end just by being cancelled.
    const int later = service->startTimer("later", 3600 * 1000, notify("later"), 0);
    EXPECT_EQ(later, 2);
    service->cancelTimer(later);
    ASSERT_TRUE(waitForEvents(2));
    EXPECT_EQ(events(), (std::vector<std::string>{"soon:expired", "later:cancelled"}));
    EXPECT_NE(threadOf(0), std::this_thread::get_id());
    // Expiry and cancellation come from the same timer thread, whereas the manual clock answers on
    // the caller's.
    EXPECT_EQ(threadOf(0), threadOf(1));
}

TEST_F(TimeTest, RealPendingTimerIsNotWorkInFlight) {
    auto service = zell::platform::makeRealTimeService();
    service->startTimer("hour", 3600 * 1000, notify("hour"), 0);
    // If a waiting timer counted as work, the service's one-hour timer would keep this from
    // succeeding.
    EXPECT_TRUE(zell::platform::waitQuiescent());
}

TEST_F(TimeTest, ConnectorHandsOutTheInstalledServiceElseOneDefault) {
    auto connector = zell::dvcprx::rdx_tarvo::IConnector::getConnector();
    // Asked for before a service is installed, so this is the default the later checks compare
    // with.
    auto fallback = connector->getTimeService();
    ASSERT_TRUE(fallback);
    EXPECT_EQ(connector->getTimeService(), fallback) << "the default is made once";
    auto clock = zell::platform::makeManualTimeService();
    zell::platform::setTimeService(clock);
    // The connector was obtained before the clock was installed and still hands it out, so it
    // looks the service up on each call instead of keeping the first answer.
    EXPECT_EQ(connector->getTimeService(), clock);
    zell::platform::setTimeService(nullptr);
    // Installing a service hides the default without replacing it: the same object is back once
    // the installed one is taken away.
    EXPECT_EQ(connector->getTimeService(), fallback);
}

} // namespace
