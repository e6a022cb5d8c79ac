#pragma once
// The module connected to the simulated engine, with clients that stamp what they get,
// so a benchmark can time a report or a request from end to end.
#include "bench/alloc_count.h"

#include "w6k/tuifmessagefactoryw6k.h"
#include "generic/tuif.h"
#include "w6k/protocolsw6k.h"
#include "platform/platform.h"
#include "interfaces/rdx_protocols.h"
#include "common/recording_clients.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace rdxbench {

using Clock = std::chrono::steady_clock;

inline std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// How often something arrived, and when it last did. On a line of its own: the thread that
// marks it writes it for every item, and a neighbour the poster reads for every post (the
// next hop's handle) would make the two pay for each other's writes.
struct alignas(64) Arrivals {
    std::atomic<std::uint64_t> count{0};
    std::atomic<std::int64_t> lastNs{0};
    void mark() {
        lastNs.store(nowNs(), std::memory_order_relaxed);
        count.fetch_add(1, std::memory_order_release);
    }
    // Spins (the waiting thread must not add a wake-up of its own to what is timed).
    bool waitFor(std::uint64_t target, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
};

// The shared recording clients, stamping the calls the benchmarks time.
class StampingPrinterState : public rdxclients::RecordingPrinterState {
public:
    StampingPrinterState()
        : RecordingPrinterState([this](const rdxclients::ClientCall& call) {
              if (call.operation == "onPowerStateChanged") power.mark();
          }) {}
    Arrivals power;
};

class StampingControllerState : public rdxclients::RecordingControllerState {
public:
    StampingControllerState()
        : RecordingControllerState([this](const rdxclients::ClientCall& call) { stamp(call.operation); }) {}
    Arrivals pingSucceeded, pingFailed, accessorConnected, accessorDisconnected;

private:
    void stamp(std::string_view operation) {
        if (operation == "onPingSucceeded") {
            pingSucceeded.mark();
        } else if (operation == "onPingFailed") {
            pingFailed.mark();
        } else if (operation == "onAccessorConnected") {
            accessorConnected.mark();
        } else if (operation == "onAccessorDisconnected") {
            accessorDisconnected.mark();
        }
    }
};

// Where the threads of a path and of its baseline run when the run may use three cores or
// more: the benchmark's thread (the poster) on the first, each hop's thread on one of the
// next two, so that a path and its baseline hand off between the same cores (between two
// cores of one complex a hand-off costs less than between two of different ones, and left
// to the scheduler the choice changes from run to run). Nothing is pinned on fewer cores.
enum class Core { Poster = 0, FirstHop = 1, SecondHop = 2 };
void pinThisThread(Core core);
// The benchmark's thread pinned as the poster while it lives, as it was before afterwards.
// Made once the pipelines are: a thread inherits its maker's cores, and an active object
// made on a thread of one core takes the process for one.
class PosterPin {
public:
    PosterPin();
    ~PosterPin();
    PosterPin(const PosterPin&) = delete;
    PosterPin& operator=(const PosterPin&) = delete;

private:
    std::vector<int> mBefore;
};

// Called on an active object's thread as each task posted to it starts, with the object's
// name: when each hand-off arrives.
using TaskStartHook = std::function<void(const std::string&)>;

// Makes the module's active objects. Each one's thread is marked as the module's (for
// the allocation counts) by a first task. Counts posts when asked: each one is a hand-off
// to another thread. With a hook, each task is wrapped (and allocated) to call it first.
class CountingObjectFactory : public zell::iface::ao::IObjectFactory {
public:
    explicit CountingObjectFactory(bool countPosts = false, TaskStartHook onStart = {})
        : mCountPosts(countPosts),
          mOnStart(onStart ? std::make_shared<const TaskStartHook>(std::move(onStart)) : nullptr) {}
    std::shared_ptr<zell::iface::ao::IActiveObject> createActiveObject(const std::string& name) override;
    std::uint64_t posts() const { return mPosts->load(); }
    std::map<std::string, std::uint64_t> postsByObject() const;

private:
    const bool mCountPosts;
    const std::shared_ptr<const TaskStartHook> mOnStart;
    std::shared_ptr<std::atomic<std::uint64_t>> mPosts = std::make_shared<std::atomic<std::uint64_t>>(0);
    mutable std::mutex mMutex;
    std::map<std::string, std::shared_ptr<std::atomic<std::uint64_t>>> mByObject;
};

// The W6K message factory with the two edges between module and engine link service
// marked for the allocation counts: an event handed to the module is the module's work
// (on whichever thread), a command sent on the session is the service's.
class MarkingMessageFactory : public zell::dvcprx::rdx_tarvo::ReallyRebootMessageFactory {
public:
    void eventNotify(std::shared_ptr<zell::iface::tuifi::TuifEvent> event) override;
    void sendToStandby(Session session) override;
    void sendToStandbyFromEnergySaver(Session session) override;
    void sendToLowPower(Session session) override;
    void sendToSleep(Session session) override;
    void sendShutdown(Session session) override;
    void sendForcedShutdown(Session session) override;

    // From now on a command goes no further than the session's send, which marks `sends`
    // (null: on to the simulated service again, as by default).
    void endSendsAtTheSession(Arrivals* sends) { mSendsEnd->store(sends, std::memory_order_release); }

private:
    // The session seen as the service's; made once per session, so nothing is allocated
    // per command.
    Session marked(const Session& session);
    const std::shared_ptr<std::atomic<Arrivals*>> mSendsEnd =
        std::make_shared<std::atomic<Arrivals*>>(nullptr);
    std::mutex mMutex;
    Session mReal;
    Session mMarked;
};

// The W6K module whose engine link factory the benchmark keeps, so that it can play the
// engine link service's thread and hand events straight to it.
class BenchProtocols : public zell::dvcprx::rdx_tarvo::ProtocolsW6K {
public:
    std::shared_ptr<zell::dvcprx::rdx_tarvo::Tuif> createTuif() override;
    std::shared_ptr<zell::dvcprx::rdx_tarvo::ITuifMessageFactory> messageFactory;
};

// Fresh platform, throwaway settings, module registered and connected, both clients set;
// the reverse on destruction. Trace output is off while it sets up and tears down. Posts
// are counted only when asked for: the count is a cache line every thread writes.
class ModuleRig {
public:
    explicit ModuleRig(bool countPosts = false, TaskStartHook onTaskStart = {});
    ~ModuleRig();
    ModuleRig(const ModuleRig&) = delete;
    ModuleRig& operator=(const ModuleRig&) = delete;

    bool ok() const { return mOk; }
    BenchProtocols& module() { return *mModule; }
    std::shared_ptr<CountingObjectFactory> factory;
    std::shared_ptr<StampingControllerState> controller = std::make_shared<StampingControllerState>();
    std::shared_ptr<StampingPrinterState> printer = std::make_shared<StampingPrinterState>();

private:
    std::shared_ptr<BenchProtocols> mModule;
    bool mOk = false;
};

// Sees every journal entry (every call into the simulated services) while it lives.
class JournalWatch {
public:
    explicit JournalWatch(std::function<void(const zell::platform::JournalEntry&)> listener)
        : mId(zell::platform::journal().addListener(std::move(listener))) {}
    ~JournalWatch() { zell::platform::journal().removeListener(mId); }
    JournalWatch(const JournalWatch&) = delete;
    JournalWatch& operator=(const JournalWatch&) = delete;

private:
    int mId = 0;
};

// Throwaway settings the module needs: loop-back addresses and random credentials.
void applyThrowawaySettings();

// Samples in nanoseconds: median and 99th percentile into the benchmark's counters.
struct LatencySummary {
    double medianNs = 0;
    double p99Ns = 0;
};
LatencySummary summarize(std::vector<std::int64_t> samples);
// A path and its baseline timed in turns: median and 99th percentile of each, in us, and
// the ratio of the medians.
void setPairedCounters(benchmark::State& state, std::vector<std::int64_t> path,
                       std::vector<std::int64_t> baseline);
// Runs timed in turns are repeated; the table shows the one of median ratio and the spread:
// one run's ratio moves by up to 2x from the next one's on a busy machine.
constexpr int kPairedRepetitions = 7;
// Throughput too moves from run to run: the table shows the median of these.
constexpr int kThroughputRepetitions = 5;

// How a row timed in turns runs (`->Apply(inTurns)`), and a throughput row.
inline void inTurns(benchmark::internal::Benchmark* row) {
    row->UseManualTime()->Repetitions(kPairedRepetitions);
}
inline void repeatedRate(benchmark::internal::Benchmark* row) {
    row->UseRealTime()->MinTime(1.0)->Repetitions(kThroughputRepetitions);
}

} // namespace rdxbench
