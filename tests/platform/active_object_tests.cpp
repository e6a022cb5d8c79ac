// Real active objects: order, thread, stop, lifetime, failures and the factory.
#include "tests/support/fixtures.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace {

using zell::iface::ao::IActiveObject;
using zell::platform::LogRecord;

// A latch a test opens once; tasks wait on it to hold their object's thread.
class Gate {
public:
    void open() { mPromise.set_value(); }
    void wait() const { mOpened.wait(); }

private:
    std::promise<void> mPromise;
    std::shared_future<void> mOpened = mPromise.get_future().share();
};

class ActiveObjectTest : public rdxtest::PlatformTest {
protected:
    // Queues `n` tasks counting into `ran`; the answer expires once all of them are
    // dropped, which is how a test knows the object has stopped.
    static std::weak_ptr<int> postCounting(IActiveObject& ao, std::atomic<int>& ran, int n) {
        auto token = std::make_shared<int>(0);
        for (int i = 0; i < n; ++i)
            ao.post([&ran, token] { ++ran; });
        return token;
    }
    // Opens the gate once the queued tasks are gone, so a stop racing with the running
    // task's end cannot let a queued one start first.
    static std::thread openOnceDropped(std::weak_ptr<int> queued, Gate& gate) {
        return std::thread([queued, &gate] {
            while (!queued.expired())
                std::this_thread::yield();
            gate.open();
        });
    }
};

TEST_F(ActiveObjectTest, TasksRunInPostOrderOnTheObjectsOwnThread) {
    auto ao = zell::platform::makeActiveObject("test.fifo");
    EXPECT_EQ(ao->name(), "test.fifo");
    EXPECT_FALSE(ao->isActiveObjectThread());
    std::vector<int> order;
    std::vector<bool> onThread;
    std::set<std::thread::id> threads;
    for (int i = 0; i < 200; ++i)
        ao->post([&, i] {
            order.push_back(i);
            onThread.push_back(ao->isActiveObjectThread());
            threads.insert(std::this_thread::get_id());
        });
    quiesce();
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(std::count(onThread.begin(), onThread.end(), false), 0);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

// More tasks than wait in place: posters, held back or not, each see their own tasks run
// in their order, and none is lost while posts switch between the places tasks wait.
TEST_F(ActiveObjectTest, EachPostersTasksRunInItsOrderWhateverTheBacklog) {
    constexpr int kPosters = 4;
    struct Case {
        const char* name;
        int perPoster;
        bool held; // the thread waits until every task is posted
    };
    for (const Case& c : {Case{"short, running", 100, false}, Case{"long, running", 3000, false},
                          Case{"long, held", 1000, true}}) {
        SCOPED_TRACE(c.name);
        auto ao = zell::platform::makeActiveObject("test.backlog");
        Gate gate;
        if (c.held) ao->post([&] { gate.wait(); });
        std::vector<std::pair<int, int>> order; // only the object's thread writes it
        std::vector<std::thread> posters;
        for (int p = 0; p < kPosters; ++p)
            posters.emplace_back([&, p] {
                for (int i = 0; i < c.perPoster; ++i)
                    ao->post([&order, p, i] { order.emplace_back(p, i); });
            });
        for (auto& poster : posters)
            poster.join();
        if (c.held) gate.open();
        quiesce();
        ASSERT_EQ(order.size(), static_cast<std::size_t>(kPosters * c.perPoster));
        std::vector<int> next(kPosters, 0);
        for (const auto& [p, i] : order)
            ASSERT_EQ(i, next[static_cast<std::size_t>(p)]++) << "poster " << p;
    }
}

// Bursts from several posters at once, each after the thread has gone idle, so that it falls
// asleep again and again while posts come in: a wake-up lost on the way leaves a task
// unrun, and the burst never ends.
TEST_F(ActiveObjectTest, BurstsOnASleepingThreadAllRun) {
    constexpr int kPosters = 4;
    struct Case {
        const char* name;
        int bursts;
        int perPoster; // tasks each poster posts a burst
    };
    for (const Case& c :
         {Case{"one each", 400, 1}, Case{"in the ring", 150, 8}, Case{"past the ring", 100, 100}}) {
        SCOPED_TRACE(c.name);
        auto ao = zell::platform::makeActiveObject("test.bursts");
        std::atomic<int> ran{0};
        std::mutex mutex;
        std::condition_variable changed;
        int burst = 0;  // the burst the posters are to post
        int posted = 0; // posters done with the current burst
        std::vector<std::thread> posters;
        for (int p = 0; p < kPosters; ++p)
            posters.emplace_back([&] {
                for (int b = 1; b <= c.bursts; ++b) {
                    {
                        std::unique_lock<std::mutex> lock(mutex);
                        changed.wait(lock, [&] { return burst >= b; });
                    }
                    for (int i = 0; i < c.perPoster; ++i)
                        ao->post([&ran] { ++ran; });
                    const std::lock_guard<std::mutex> lock(mutex);
                    ++posted;
                    changed.notify_all();
                }
            });
        bool lost = false;
        for (int b = 1; b <= c.bursts && !lost; ++b) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                posted = 0;
                burst = b;
                changed.notify_all();
                changed.wait(lock, [&] { return posted == kPosters; });
            }
            lost = !zell::platform::waitQuiescent(std::chrono::seconds(10)) ||
                   ran.load() != b * kPosters * c.perPoster;
            EXPECT_FALSE(lost) << "burst " << b << ": " << ran.load() << " tasks ran";
        }
        {
            // Posters still waiting for a burst go on to their end.
            const std::lock_guard<std::mutex> lock(mutex);
            burst = c.bursts;
            changed.notify_all();
        }
        for (auto& poster : posters)
            poster.join();
    }
}

TEST_F(ActiveObjectTest, PostReturnsWhileTheThreadIsBusy) {
    auto ao = zell::platform::makeActiveObject("test.busy");
    Gate gate;
    ao->post([&] { gate.wait(); });
    bool ran = false;
    ao->post([&] { ran = true; }); // must not block behind the waiting task
    EXPECT_FALSE(zell::platform::waitQuiescent(std::chrono::milliseconds(20))) << "two tasks in flight";
    gate.open();
    quiesce();
    EXPECT_TRUE(ran);
}

TEST_F(ActiveObjectTest, StopWaitsForTheRunningTaskAndStartsNoQueuedOne) {
    struct Case {
        int ahead;   // run before the running task, all posted while the thread was held
        int backlog; // queued behind it
    };
    // A few queued tasks, more than wait in place, and a running task taken among many that
    // waited (the thread holds the rest when the stop comes).
    for (const Case c : {Case{0, 10}, Case{0, 2000}, Case{1000, 1000}}) {
        SCOPED_TRACE(testing::Message() << c.ahead << " ahead, " << c.backlog << " queued");
        auto ao = zell::platform::makeActiveObject("test.stop");
        Gate hold, started, release;
        std::atomic<bool> finished{false};
        std::atomic<int> aheadRan{0};
        std::atomic<int> queuedRan{0};
        if (c.ahead > 0) ao->post([&] { hold.wait(); });
        postCounting(*ao, aheadRan, c.ahead);
        ao->post([&] {
            started.open();
            release.wait();
            finished = true;
        });
        std::weak_ptr<int> queued = postCounting(*ao, queuedRan, c.backlog);
        if (c.ahead > 0) hold.open();
        started.wait();
        std::thread opener = openOnceDropped(queued, release);
        ao->stop();
        EXPECT_TRUE(finished.load()) << "stop returned while a task was still running";
        opener.join();
        quiesce();
        EXPECT_EQ(aheadRan.load(), c.ahead);
        EXPECT_EQ(queuedRan.load(), 0);
    }
}

TEST_F(ActiveObjectTest, PostAfterStopIsDroppedAndLeavesNothingInFlight) {
    auto ao = zell::platform::makeActiveObject("test.dropped");
    ao->stop();
    auto captured = std::make_shared<int>(0);
    bool ran = false;
    ao->post([&ran, captured] { ran = true; });
    quiesce();
    EXPECT_FALSE(ran);
    EXPECT_EQ(captured.use_count(), 1) << "a dropped task is not kept";
}

TEST_F(ActiveObjectTest, StopFromItsOwnTaskFinishesThatTaskOnly) {
    auto ao = zell::platform::makeActiveObject("test.selfstop");
    std::atomic<int> after{0};
    bool finished = false;
    ao->post([&] {
        ao->stop(); // must not wait for itself
        finished = true;
    });
    ao->post([&] { ++after; });
    quiesce();
    EXPECT_TRUE(finished);
    EXPECT_EQ(after.load(), 0);
}

TEST_F(ActiveObjectTest, LastHandleDroppedInsideItsOwnTaskIsSafe) {
    auto ao = zell::platform::makeActiveObject("test.selfdestroy");
    std::weak_ptr<IActiveObject> weak = ao;
    Gate gate;
    std::atomic<int> after{0};
    ao->post([&] { gate.wait(); });
    ao->post([owner = std::move(ao)]() mutable { owner.reset(); });
    auto raw = weak.lock();
    for (int i = 0; i < 50; ++i)
        raw->post([&] { ++after; });
    raw.reset();
    gate.open();
    quiesce();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(after.load(), 0) << "tasks queued behind the destruction must not start";
}

// The task a poster hands over takes the object's last handle with it: the poster may
// still be inside post while the task runs and the object goes. Handed to a thread that
// is asleep or starting (the post wakes it), and to one looking for work after a run of
// quick tasks (it takes the task at once).
TEST_F(ActiveObjectTest, PostOutlivedByTheObjectItsTaskDestroysIsSafe) {
    struct Case {
        const char* name;
        int quickTasks; // run one by one just before the last one is posted
    };
    for (const Case c : {Case{"asleep", 0}, Case{"looking", 3}}) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 1000; ++i) {
            std::shared_ptr<IActiveObject> ao = zell::platform::makeActiveObject("test.lastpost");
            IActiveObject* poster = ao.get(); // as a caller that does not own the handle it posts through
            for (int k = 0; k < c.quickTasks; ++k) {
                std::promise<void> ran;
                std::future<void> taskRan = ran.get_future();
                poster->post([ran = std::move(ran)]() mutable { ran.set_value(); });
                taskRan.wait();
            }
            std::promise<void> gone;
            std::future<void> objectGone = gone.get_future();
            poster->post([owner = std::move(ao), gone = std::move(gone)]() mutable {
                owner.reset();
                gone.set_value();
            });
            objectGone.wait();
        }
    }
    quiesce();
}

// A component as the module's are, its tasks posted through a BoundPoster: where and
// whether it was destroyed.
struct PostingComponent : std::enable_shared_from_this<PostingComponent> {
    explicit PostingComponent(std::shared_ptr<IActiveObject> ao)
        : object(std::move(ao)), poster(this, object) {}
    ~PostingComponent() {
        destroyedOnItsThread = object->isActiveObjectThread();
        if (gone) gone->set_value(destroyedOnItsThread);
    }
    std::shared_ptr<IActiveObject> object;
    std::promise<bool>* gone = nullptr;
    static inline std::atomic<bool> destroyedOnItsThread{false};
    int state = 7;
    zell::iface::ao::BoundPoster<PostingComponent> poster;
};

// The running task holds its component: the last handle let go meanwhile elsewhere leaves
// it to the task's end, on its own thread, and the tasks queued behind do not start.
TEST_F(ActiveObjectTest, BoundTaskHoldsItsComponentWhoseLastHandleGoesMeanwhile) {
    Gate started, release;
    std::promise<bool> gone;
    std::future<bool> destroyed = gone.get_future();
    std::atomic<int> seen{0}, after{0};
    auto component = std::make_shared<PostingComponent>(zell::platform::makeActiveObject("test.bound"));
    component->gone = &gone;
    PostingComponent* raw = component.get();
    raw->poster.post([&, raw] {
        started.open();
        release.wait();
        seen = raw->state;
    });
    for (int i = 0; i < 5; ++i)
        raw->poster.post([&] { ++after; });
    started.wait();
    component.reset();
    release.open();
    EXPECT_TRUE(destroyed.get()) << "destroyed on its own thread, once its task was over";
    quiesce();
    EXPECT_EQ(seen.load(), 7);
    EXPECT_EQ(after.load(), 0);
}

// Let go while another task runs on its object, which outlives it: the queued bound tasks
// are dropped and the end waits for the running one, so none reads the component once gone.
TEST_F(ActiveObjectTest, BoundTasksQueuedWhenTheirComponentGoesNeverStart) {
    Gate started, release;
    std::atomic<int> ran{0};
    auto component =
        std::make_shared<PostingComponent>(zell::platform::makeActiveObject("test.bound.queued"));
    // Held elsewhere as well, so the object outlives the component.
    const std::shared_ptr<IActiveObject> alsoHeld = component->object;
    alsoHeld->post([&] {
        started.open();
        release.wait();
    });
    auto token = std::make_shared<int>(0);
    for (int i = 0; i < 5; ++i)
        component->poster.post([&ran, token] { ++ran; });
    std::thread opener = openOnceDropped(token, release);
    token.reset();
    started.wait();
    component.reset(); // returns once the running task is over
    EXPECT_FALSE(PostingComponent::destroyedOnItsThread.load());
    opener.join();
    quiesce();
    EXPECT_EQ(ran.load(), 0);
}

TEST_F(ActiveObjectTest, DestroyedFromAnotherThreadDropsItsQueue) {
    Gate started, release;
    std::atomic<int> ran{0};
    auto ao = zell::platform::makeActiveObject("test.destroy");
    ao->post([&] {
        started.open();
        release.wait();
    });
    std::weak_ptr<int> queued = postCounting(*ao, ran, 5);
    started.wait();
    std::thread opener = openOnceDropped(queued, release);
    ao.reset(); // waits for the running task
    opener.join();
    quiesce();
    EXPECT_EQ(ran.load(), 0);
}

// A task's captures of a given size and alignment.
template <std::size_t Size, std::size_t Align> struct alignas(Align) Payload {
    unsigned char bytes[Size] = {};
};

struct ShapeCounts {
    std::atomic<int> ran{0};
    std::atomic<int> misaligned{0};
    std::vector<std::weak_ptr<int>> captures;
};

template <std::size_t Size, std::size_t Align> zell::iface::ao::Task shaped(ShapeCounts& counts) {
    auto capture = std::make_shared<int>(0);
    counts.captures.push_back(capture);
    return [payload = Payload<Size, Align>{}, capture = std::move(capture), &counts] {
        if (reinterpret_cast<std::uintptr_t>(&payload) % Align != 0) ++counts.misaligned;
        ++counts.ran;
    };
}

// A task kept where nothing wider than its own alignment is promised: a word past a line.
struct alignas(64) TaskAfterAWord {
    std::uint64_t word = 0;
    zell::iface::ao::Task task;
};

// Held in place or on the heap (too big, or aligned wider than the place is), run where it
// was made or posted: each runs once, where its alignment asks, and its captures are gone
// after it.
TEST_F(ActiveObjectTest, TasksOfEveryShapeRunOnceAlignedAndLeaveNothing) {
    using Make = zell::iface::ao::Task (*)(ShapeCounts&);
    const Make shapes[] = {shaped<1, 1>,   shaped<8, 8>,   shaped<16, 16>, shaped<24, 16>,
                           shaped<32, 32>, shaped<64, 64>, shaped<200, 8>};
    auto ao = zell::platform::makeActiveObject("test.shapes");
    ShapeCounts counts;
    for (const Make make : shapes) {
        TaskAfterAWord held;
        held.task = make(counts);
        held.task();
        held.task = nullptr;
        ao->post(make(counts));
    }
    quiesce();
    EXPECT_EQ(counts.ran.load(), 2 * static_cast<int>(std::size(shapes)));
    EXPECT_EQ(counts.misaligned.load(), 0);
    for (const auto& capture : counts.captures)
        EXPECT_TRUE(capture.expired());
}

TEST_F(ActiveObjectTest, ThrowingTaskIsReportedAndTheQueueGoesOn) {
    rdxtest::LogCapture log;
    auto ao = zell::platform::makeActiveObject("RDX Protocols");
    const auto before = zell::platform::fatalCount();
    bool next = false;
    ao->post([] { throw std::runtime_error("bad state"); });
    ao->post([] { throw 42; });
    ao->post([&] { next = true; });
    quiesce();
    EXPECT_TRUE(next);
    EXPECT_EQ(zell::platform::fatalCount() - before, 2u);
    EXPECT_EQ(log.fatalTexts(),
              (std::vector<std::string>{"Task of active object RDX Protocols threw: bad state",
                                        "Task of active object RDX Protocols threw: unknown exception"}));
}

TEST_F(ActiveObjectTest, FactoryIsTheInstalledOneOrTheDefault) {
    using zell::iface::ao::IObjectFactory;
    struct Named : IObjectFactory {
        std::vector<std::string> made;
        std::shared_ptr<IActiveObject> createActiveObject(const std::string& name) override {
            made.push_back(name);
            return zell::platform::makeActiveObject(name);
        }
    };
    auto defaultFactory = IObjectFactory::GetObjectFactory();
    ASSERT_TRUE(defaultFactory);
    auto real = defaultFactory->createActiveObject("test.default");
    ASSERT_TRUE(real);
    EXPECT_EQ(real->name(), "test.default");

    auto named = std::make_shared<Named>();
    zell::platform::setObjectFactory(named);
    EXPECT_EQ(IObjectFactory::GetObjectFactory(), named);
    IObjectFactory::GetObjectFactory()->createActiveObject("RDX Tuif");
    EXPECT_EQ(named->made, std::vector<std::string>{"RDX Tuif"});

    zell::platform::resetPlatform();
    EXPECT_EQ(IObjectFactory::GetObjectFactory(), defaultFactory);
}

} // namespace
