// The event and request paths through the module's active objects, each beside a bare
// two-hop pipeline of mutex and condition-variable queues; and the connect sequence.
#include "bench/module_rig.h"

#include "factory/bootromevent.h"
#include "interfaces/logging.h"
#include "platform/sim/engine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

namespace rdxbench {
namespace {

using zell::dvcprx::rdx_tarvo::suid::kPower;

constexpr int kBatch = 20000;
// Batches of each, in turns, per run.
constexpr int kTurns = 42;
// Between two timed events: long enough for every thread to fall asleep again, as it
// would between real engine reports.
constexpr std::chrono::microseconds kGap{50};

void spinFor(std::chrono::microseconds gap) {
    const auto until = Clock::now() + gap;
    while (Clock::now() < until) {
    }
}

// One stage: a thread that takes items from a mutex-guarded deque and hands each on.
class BareStage {
public:
    BareStage(std::function<void(std::int64_t)> next, Core core) : mNext(std::move(next)) {
        mThread = std::thread([this, core] {
            alloc::setThreadRole(alloc::Role::Bench);
            pinThisThread(core);
            loop();
        });
    }
    ~BareStage() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStop = true;
        }
        mChanged.notify_one();
        mThread.join();
    }
    BareStage(const BareStage&) = delete;
    BareStage& operator=(const BareStage&) = delete;

    void post(std::int64_t item) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mItems.push_back(item);
        }
        mChanged.notify_one();
    }

private:
    void loop() {
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            mChanged.wait(lock, [&] { return mStop || !mItems.empty(); });
            if (mItems.empty()) return;
            const std::int64_t item = mItems.front();
            mItems.pop_front();
            lock.unlock();
            mNext(item);
            lock.lock();
        }
    }

    std::function<void(std::int64_t)> mNext;
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<std::int64_t> mItems;
    bool mStop = false;
    std::thread mThread;
};

// How the bare pipeline's item ends: marked where it arrives, as the request path's is at
// the session's send; or through the recording client the event path's reaches, whose hook
// (a std::function, the operation's name compared) is the harness's and no part of the module.
enum class BareEnd { Mark, Client };

// Its hops run on the cores of the path's: the request path's first hop is the module's
// object, whose core is the event path's second.
struct BarePipeline {
    explicit BarePipeline(BareEnd how = BareEnd::Mark, Core firstCore = Core::FirstHop,
                          Core secondCore = Core::SecondHop)
        : end(how), second([this](std::int64_t) { arrive(); }, secondCore),
          first([this](std::int64_t item) { second.post(item); }, firstCore) {}
    Arrivals& arrivals() { return client.power; }
    void arrive() {
        if (end == BareEnd::Client)
            client.onPowerStateChanged(4);
        else
            client.power.mark();
    }
    const BareEnd end;
    StampingPrinterState client;
    BareStage second;
    BareStage first;
};

std::shared_ptr<zell::iface::tuifi::TuifEvent> standbyEvent() {
    return zell::platform::sim::makeEvent(kPower, std::vector<std::uint32_t>{3u}, 4u);
}

// ---- where an item's time goes: the bare pipeline's hops, one piece of the path at a time

using zell::iface::ao::IActiveObject;

// What a path's item may meet besides its two hand-offs; a row adds one to the row before.
enum Piece : unsigned {
    kPostedHandle = 1u << 0, // each task bound with `bind`: a weak handle copied on the poster's thread
    kHeldByRunner = 1u << 1, // each task bound through a `BoundPoster`: held by the running thread
    kOwnerCheck = 1u << 2,   // the poster holds the next component while it posts (an owner's check)
    kTraceGate = 1u << 3,    // a level-2 trace line per hop, off at level 1
    kDecode = 1u << 4,       // the event's payload decoded as the message factory does
    kClientHook = 1u << 5,   // the recording client's hook at the end instead of a bare mark
};

// A component as the module's are: its own active object, a weak self-reference.
struct StandIn : std::enable_shared_from_this<StandIn> {
    explicit StandIn(const char* name)
        : object(zell::platform::makeActiveObject(name)), poster(this, object) {}
    std::shared_ptr<IActiveObject> object;
    std::weak_ptr<StandIn> owner; // what an owner's check locks, set once made
    zell::iface::ao::BoundPoster<StandIn> poster;
};

// The event path's two hops on the platform's active objects, with the pieces `P` adds.
// Without any (or with the client's hook alone) it is the floor of a path: the two
// hand-offs the module must make, on the platform it makes them with.
template <unsigned P> class PiecePipeline {
public:
    explicit PiecePipeline(Core firstCore = Core::FirstHop, Core secondCore = Core::SecondHop) {
        for (auto [c, core] : {std::pair{&mFirst, firstCore}, std::pair{&mSecond, secondCore}}) {
            (*c)->owner = *c;
            // Made ready (the thread started and pinned, its first wait behind it) before timing.
            (*c)->object->post([core = core] { pinThisThread(core); });
        }
        zell::platform::waitQuiescent();
    }
    ~PiecePipeline() {
        for (auto* c : {&mFirst, &mSecond})
            (*c)->object->stop();
    }
    PiecePipeline(const PiecePipeline&) = delete;
    PiecePipeline& operator=(const PiecePipeline&) = delete;

    // On the benchmark's thread, as the engine link service's.
    void inject() {
        std::uint32_t level = 3;
        if constexpr ((P & kDecode) != 0) {
            zell::dvcprx::tuif::eventBytes(*mEvent, mWords, mBytes);
            level = mBytes.size() == 4 ? mBytes[0] : 0;
        }
        hop(*mFirst, [this, level] {
            gate();
            hop(*mSecond, [this, level] {
                gate();
                if constexpr ((P & kClientHook) != 0)
                    mClient.onPowerStateChanged(
                        static_cast<zell::dvcprx::rdx_tarvo::PrinterPowerCode>(level + 1));
                else
                    static_cast<void>(level), mClient.power.mark();
            });
        });
    }
    Arrivals& arrivals() { return mClient.power; }

private:
    template <class Work> void post(StandIn& c, Work work) {
        if constexpr ((P & kPostedHandle) != 0)
            c.object->post(zell::iface::ao::bind(c.weak_from_this(), std::move(work)));
        else if constexpr ((P & kHeldByRunner) != 0)
            c.poster.post(std::move(work));
        else
            c.object->post(std::move(work));
    }
    template <class Work> void hop(StandIn& c, Work work) {
        if constexpr ((P & kOwnerCheck) != 0) {
            if (const auto held = c.owner.lock()) post(c, std::move(work));
        } else {
            post(c, std::move(work));
        }
    }
    static void gate() {
        if constexpr ((P & kTraceGate) != 0) RDX_TRACE(2, "rdxbench::PiecePipeline::hop", "hop");
    }

    StampingPrinterState mClient;
    std::shared_ptr<StandIn> mFirst = std::make_shared<StandIn>("bench first");
    std::shared_ptr<StandIn> mSecond = std::make_shared<StandIn>("bench second");
    std::shared_ptr<zell::iface::tuifi::TuifEvent> mEvent = standbyEvent();
    std::vector<std::uint32_t> mWords;
    std::vector<std::uint8_t> mBytes;
};

// Heap allocations per item while a benchmark ran: the module's, the simulated services',
// and every one in the process (those two, the harness's and the baseline's).
class AllocationCount {
public:
    AllocationCount() : mBefore(alloc::snapshot()) {}
    void report(benchmark::State& state, std::uint64_t items) const {
        // What the last item left running (a task ending, a reply) is counted too.
        zell::platform::waitQuiescent();
        const alloc::Counts spent = alloc::snapshot() - mBefore;
        const double n = items > 0 ? static_cast<double>(items) : 1.0;
        state.counters["allocs_module"] = static_cast<double>(spent.of(alloc::Role::Module)) / n;
        state.counters["allocs_service"] = static_cast<double>(spent.of(alloc::Role::Service)) / n;
        state.counters["allocs_all"] = static_cast<double>(spent.all()) / n;
        state.counters["bytes_module"] = static_cast<double>(spent.bytesOf(alloc::Role::Module)) / n;
        state.counters["bytes_service"] = static_cast<double>(spent.bytesOf(alloc::Role::Service)) / n;
        state.counters["bytes_all"] = static_cast<double>(spent.allBytes()) / n;
    }

private:
    alloc::Counts mBefore;
};

// One timed pass through `inject`: false when nothing arrived.
template <class Inject> bool timeOne(Arrivals& arrivals, Inject& inject, std::vector<std::int64_t>& samples) {
    spinFor(kGap);
    const std::uint64_t before = arrivals.count.load(std::memory_order_acquire);
    const std::int64_t start = nowNs();
    inject();
    if (!arrivals.waitFor(before + 1)) return false;
    samples.push_back(arrivals.lastNs.load(std::memory_order_relaxed) - start);
    return true;
}

template <class Inject> void measureLatency(benchmark::State& state, Arrivals& arrivals, Inject inject) {
    std::vector<std::int64_t> samples;
    samples.reserve(1 << 16);
    const PosterPin pin;
    const AllocationCount allocations;
    for (auto _ : state) {
        if (!timeOne(arrivals, inject, samples)) {
            state.SkipWithError("nothing arrived");
            return;
        }
        state.SetIterationTime(static_cast<double>(samples.back()) * 1e-9);
    }
    allocations.report(state, state.iterations());
    const LatencySummary summary = summarize(std::move(samples));
    state.counters["median_us"] = summary.medianNs / 1000.0;
    state.counters["p99_us"] = summary.p99Ns / 1000.0;
}

// The path and the bare pipeline in turns, so that both meet the same state of the
// machine: separate runs minutes apart can differ more than the two do.
// The samples of a paired run as JSON ({"path": [ns...], "baseline": [ns...]}) in the folder
// RDX_BENCH_SAMPLES_DIR names, for the latency plot; nothing when it is not set.
void saveSamples(const char* name, const std::vector<std::int64_t>& path,
                 const std::vector<std::int64_t>& baseline) {
    const char* dir = std::getenv("RDX_BENCH_SAMPLES_DIR");
    if (dir == nullptr || *dir == '\0' || name == nullptr) return;
    std::ofstream out(std::string(dir) + "/" + name + ".samples.json", std::ios::trunc);
    const auto list = [&](const char* key, const std::vector<std::int64_t>& values) {
        out << '"' << key << "\":[";
        for (std::size_t i = 0; i < values.size(); ++i)
            out << (i == 0 ? "" : ",") << values[i];
        out << ']';
    };
    out << '{';
    list("path", path);
    out << ',';
    list("baseline", baseline);
    out << "}\n";
}

// The bare pipeline a path is timed beside: how its item ends, and its hops' cores.
struct Baseline {
    BareEnd end = BareEnd::Mark;
    Core first = Core::FirstHop;
    Core second = Core::SecondHop;
};

template <class Inject>
void measurePaired(benchmark::State& state, Arrivals& arrivals, Inject inject, const char* name,
                   Baseline base) {
    BarePipeline pipeline(base.end, base.first, base.second);
    auto bare = [&] { pipeline.first.post(nowNs()); };
    std::vector<std::int64_t> ours;
    std::vector<std::int64_t> baseline;
    ours.reserve(1 << 16);
    baseline.reserve(1 << 16);
    const PosterPin pin;
    const AllocationCount allocations;
    for (auto _ : state) {
        if (!timeOne(arrivals, inject, ours) || !timeOne(pipeline.arrivals(), bare, baseline)) {
            state.SkipWithError("nothing arrived");
            return;
        }
        state.SetIterationTime(static_cast<double>(ours.back()) * 1e-9);
    }
    allocations.report(state, state.iterations());
    saveSamples(name, ours, baseline);
    setPairedCounters(state, std::move(ours), std::move(baseline));
}

template <class Inject> void measureThroughput(benchmark::State& state, Arrivals& arrivals, Inject inject) {
    const PosterPin pin;
    const AllocationCount allocations;
    for (auto _ : state) {
        const std::uint64_t target = arrivals.count.load(std::memory_order_acquire) + kBatch;
        for (int i = 0; i < kBatch; ++i)
            inject();
        if (!arrivals.waitFor(target, std::chrono::seconds(60))) {
            state.SkipWithError("not everything arrived");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBatch);
    allocations.report(state, state.iterations() * kBatch);
}

// Items per second of one batch through `inject`, from the first post until all arrived;
// 0 when not all of them did.
template <class Inject> double batchRate(Arrivals& arrivals, Inject& inject) {
    const std::uint64_t target = arrivals.count.load(std::memory_order_acquire) + kBatch;
    const auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i)
        inject();
    if (!arrivals.waitFor(target, std::chrono::seconds(60))) return 0;
    return kBatch / std::chrono::duration<double>(Clock::now() - start).count();
}

// The value at `q` (0 to 1) of the sorted values.
double quantile(std::vector<double> values, double q) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}
double median(std::vector<double> values) {
    return quantile(std::move(values), 0.5);
}

// The path, the bare pipeline and the path's floor (its two hand-offs on the platform's
// objects, ending as the baseline does) in turns, a batch each, as the latency is timed:
// rates taken a minute apart on a shared machine differ more than the three do. The
// medians of the turns go to the counters, with the quartiles of the path's ratio to the
// bare pipeline and its time per item over the floor's.
template <class Inject>
void measureThroughputInTurns(benchmark::State& state, Arrivals& arrivals, Inject inject,
                              Baseline base = {}) {
    BarePipeline pipeline(base.end, base.first, base.second);
    auto bare = [&] { pipeline.first.post(nowNs()); };
    std::optional<PiecePipeline<0>> markedFloor;
    std::optional<PiecePipeline<kClientHook>> clientFloor;
    Arrivals* floorArrivals = nullptr;
    std::function<void()> floor;
    if (base.end == BareEnd::Client) {
        floorArrivals = &clientFloor.emplace(base.first, base.second).arrivals();
        floor = [&] { clientFloor->inject(); };
    } else {
        floorArrivals = &markedFloor.emplace(base.first, base.second).arrivals();
        floor = [&] { markedFloor->inject(); };
    }
    std::vector<double> ours, baseline, floors, ratios, floorRatios, overFloor;
    const PosterPin pin;
    const AllocationCount allocations;
    std::size_t turn = 0;
    for (auto _ : state) {
        // Each in turn first: a batch run after another one's meets its threads' wake-ups.
        double rates[3] = {};
        for (std::size_t k = 0; k < 3; ++k) {
            const std::size_t which = (turn + k) % 3;
            rates[which] = which == 0   ? batchRate(arrivals, inject)
                           : which == 1 ? batchRate(pipeline.arrivals(), bare)
                                        : batchRate(*floorArrivals, floor);
        }
        ++turn;
        const double rate = rates[0];
        const double bareRate = rates[1];
        const double floorRate = rates[2];
        if (rate == 0 || bareRate == 0 || floorRate == 0) {
            state.SkipWithError("not everything arrived");
            return;
        }
        ours.push_back(rate);
        baseline.push_back(bareRate);
        floors.push_back(floorRate);
        ratios.push_back(rate / bareRate);
        floorRatios.push_back(rate / floorRate);
        overFloor.push_back(1e9 / rate - 1e9 / floorRate);
        state.SetIterationTime(kBatch / rate);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * kBatch);
    allocations.report(state, state.iterations() * kBatch);
    state.counters["rate"] = median(std::move(ours));
    state.counters["baseline_rate"] = median(std::move(baseline));
    state.counters["floor_rate"] = median(std::move(floors));
    state.counters["ratio_q1"] = quantile(ratios, 0.25);
    state.counters["ratio_q3"] = quantile(ratios, 0.75);
    state.counters["ratio"] = median(std::move(ratios));
    state.counters["floor_ratio"] = median(std::move(floorRatios));
    state.counters["ns_over_floor"] = median(std::move(overFloor));
}

enum class Mode { Latency, Paired, Throughput, ThroughputInTurns };

template <Mode M, class Inject>
void measure(benchmark::State& state, Arrivals& arrivals, Inject inject, const char* name = nullptr,
             Baseline base = {}) {
    if constexpr (M == Mode::Latency)
        measureLatency(state, arrivals, inject);
    else if constexpr (M == Mode::Paired)
        measurePaired(state, arrivals, inject, name, base);
    else if constexpr (M == Mode::ThroughputInTurns)
        measureThroughputInTurns(state, arrivals, inject, base);
    else
        measureThroughput(state, arrivals, inject);
}

// ---- event path: engine YS_POWER to the printer-state client ---------------------------

// The benchmark's thread plays the engine link service's thread, with the event made
// once beforehand: what the service would allocate for it is not in the counts.
template <Mode M> void eventPath(benchmark::State& state) {
    ModuleRig rig;
    if (!rig.ok() || !rig.module().messageFactory) {
        state.SkipWithError("module did not connect");
        return;
    }
    auto factory = rig.module().messageFactory;
    auto event = standbyEvent();
    // Beside a bare pipeline ending in the same client.
    measure<M>(
        state, rig.printer->power, [&] { factory->eventNotify(event); }, "event_path",
        Baseline{BareEnd::Client, Core::FirstHop, Core::SecondHop});
}

// The same event given to the simulated service, which delivers it on a thread of its own.
void eventPathThroughService(benchmark::State& state) {
    ModuleRig rig;
    if (!rig.ok()) {
        state.SkipWithError("module did not connect");
        return;
    }
    auto& engine = zell::platform::sim::Engine::instance();
    measureLatency(state, rig.printer->power, [&] {
        alloc::RoleScope role(alloc::Role::Service);
        engine.emitPower(3);
    });
}

template <Mode M> void barePipeline(benchmark::State& state) {
    BarePipeline pipeline;
    measure<M>(state, pipeline.arrivals(), [&] { pipeline.first.post(nowNs()); });
}

// ---- request path: the printer-state client's sendToStandby to the service's send -----

// Where a request is seen to arrive: in the simulated service's journal, after what the
// service does for every command (a lock or two, the command written out in hex, two
// allocations); or at the session's send, the module's last step, the service not called.
enum class SendSeen { InTheJournal, AtTheSession };

template <Mode M, SendSeen Seen = SendSeen::InTheJournal> void requestPath(benchmark::State& state) {
    ModuleRig rig;
    if (!rig.ok()) {
        state.SkipWithError("module did not connect");
        return;
    }
    Arrivals sends;
    std::optional<JournalWatch> watch;
    const auto factory = std::static_pointer_cast<MarkingMessageFactory>(rig.module().messageFactory);
    if constexpr (Seen == SendSeen::AtTheSession) {
        factory->endSendsAtTheSession(&sends);
    } else {
        watch.emplace([&](const zell::platform::JournalEntry& entry) {
            if (entry.call == "tuif.send") sends.mark();
        });
    }
    zell::dvcprx::rdx_tarvo::IPrinterStateProtocols& protocols = rig.module();
    // The benchmark's thread plays the client: what its call allocates is the module's.
    measure<M>(
        state, sends,
        [&] {
            alloc::RoleScope role(alloc::Role::Module);
            protocols.sendToStandby();
        },
        "request_path", Baseline{BareEnd::Mark, Core::SecondHop, Core::FirstHop});
    factory->endSendsAtTheSession(nullptr);
}

template <unsigned P> void piecePipeline(benchmark::State& state) {
    PiecePipeline<P> pipeline;
    measureThroughputInTurns(state, pipeline.arrivals(), [&] { pipeline.inject(); });
}

// ---- connect sequence ------------------------------------------------------------------

void connectSequence(benchmark::State& state) {
    ModuleRig rig(true);
    if (!rig.ok()) {
        state.SkipWithError("module did not connect");
        return;
    }
    std::atomic<std::uint64_t> journalCalls{0};
    JournalWatch watch([&](const zell::platform::JournalEntry&) { journalCalls.fetch_add(1); });
    std::uint64_t posts = 0;
    std::uint64_t serviceCalls = 0;
    std::vector<std::int64_t> samples;
    for (auto _ : state) {
        const std::uint64_t connected = rig.controller->accessorConnected.count.load();
        const std::uint64_t postsBefore = rig.factory->posts();
        const std::uint64_t callsBefore = journalCalls.load();
        const std::int64_t start = nowNs();
        rig.module().connectAccessorDevice();
        if (!rig.controller->accessorConnected.waitFor(connected + 1)) {
            state.SkipWithError("no onAccessorConnected");
            return;
        }
        const std::int64_t elapsed = rig.controller->accessorConnected.lastNs.load() - start;
        posts += rig.factory->posts() - postsBefore;
        serviceCalls += journalCalls.load() - callsBefore;
        samples.push_back(elapsed);
        state.SetIterationTime(static_cast<double>(elapsed) * 1e-9);

        const std::uint64_t disconnected = rig.controller->accessorDisconnected.count.load();
        rig.module().disconnectAccessorDevice();
        rig.controller->accessorDisconnected.waitFor(disconnected + 1);
        zell::platform::waitQuiescent();
    }
    const auto n = static_cast<double>(state.iterations());
    const LatencySummary summary = summarize(std::move(samples));
    state.counters["median_us"] = summary.medianNs / 1000.0;
    state.counters["module_posts"] = static_cast<double>(posts) / n;
    state.counters["service_calls"] = static_cast<double>(serviceCalls) / n;
}

} // namespace

BENCHMARK(eventPath<Mode::Latency>)->Name("event_path/latency")->UseManualTime()->Iterations(20000);
BENCHMARK(barePipeline<Mode::Latency>)
    ->Name("event_path/latency/baseline")
    ->UseManualTime()
    ->Iterations(20000);
BENCHMARK(eventPath<Mode::Paired>)->Name("event_path/latency/paired")->Apply(inTurns)->Iterations(20000);
BENCHMARK(eventPath<Mode::Throughput>)->Name("event_path/throughput")->Apply(repeatedRate);
BENCHMARK(barePipeline<Mode::Throughput>)->Name("event_path/throughput/baseline")->Apply(repeatedRate);
BENCHMARK(eventPath<Mode::ThroughputInTurns>)
    ->Name("event_path/throughput/paired")
    ->Apply(inTurns)
    ->Iterations(kTurns);
BENCHMARK(eventPathThroughService)
    ->Name("event_path/latency/via_sim_service")
    ->UseManualTime()
    ->Iterations(20000);
BENCHMARK(requestPath<Mode::Latency>)->Name("request_path/latency")->UseManualTime()->Iterations(20000);
BENCHMARK(barePipeline<Mode::Latency>)
    ->Name("request_path/latency/baseline")
    ->UseManualTime()
    ->Iterations(20000);
BENCHMARK(requestPath<Mode::Paired>)->Name("request_path/latency/paired")->Apply(inTurns)->Iterations(20000);
BENCHMARK(requestPath<Mode::Throughput, SendSeen::AtTheSession>)
    ->Name("request_path/throughput")
    ->Apply(repeatedRate);
BENCHMARK(requestPath<Mode::Throughput>)
    ->Name("request_path/throughput/via_sim_service")
    ->Apply(repeatedRate);
BENCHMARK(barePipeline<Mode::Throughput>)->Name("request_path/throughput/baseline")->Apply(repeatedRate);
BENCHMARK(requestPath<Mode::ThroughputInTurns, SendSeen::AtTheSession>)
    ->Name("request_path/throughput/paired")
    ->Apply(inTurns)
    ->Iterations(kTurns);
// Each row in turns with the bare pipeline; scripts/bench_ratios.py prints the steps.
constexpr unsigned kEventPieces = kOwnerCheck | kTraceGate | kDecode | kClientHook;
BENCHMARK(piecePipeline<0>)->Name("breakdown/objects")->Apply(inTurns)->Iterations(kTurns);
BENCHMARK(piecePipeline<kPostedHandle>)->Name("breakdown/posted_handle")->Apply(inTurns)->Iterations(kTurns);
BENCHMARK(piecePipeline<kPostedHandle | kOwnerCheck>)
    ->Name("breakdown/posted_handle+owner_check")
    ->Apply(inTurns)
    ->Iterations(kTurns);
BENCHMARK(piecePipeline<kPostedHandle | kOwnerCheck | kTraceGate>)
    ->Name("breakdown/posted_handle+owner_check+trace_gate")
    ->Apply(inTurns)
    ->Iterations(kTurns);
BENCHMARK(piecePipeline<kPostedHandle | kOwnerCheck | kTraceGate | kDecode>)
    ->Name("breakdown/posted_handle+owner_check+trace_gate+decode")
    ->Apply(inTurns)
    ->Iterations(kTurns);
BENCHMARK(piecePipeline<kPostedHandle | kEventPieces>)
    ->Name("breakdown/posted_handle+owner_check+trace_gate+decode+client_hook")
    ->Apply(inTurns)
    ->Iterations(kTurns);
BENCHMARK(piecePipeline<kHeldByRunner>)->Name("breakdown/held_by_runner")->Apply(inTurns)->Iterations(kTurns);
BENCHMARK(piecePipeline<kHeldByRunner | kOwnerCheck>)
    ->Name("breakdown/held_by_runner+owner_check")
    ->Apply(inTurns)
    ->Iterations(kTurns);
BENCHMARK(piecePipeline<kHeldByRunner | kEventPieces>)
    ->Name("breakdown/held_by_runner+owner_check+trace_gate+decode+client_hook")
    ->Apply(inTurns)
    ->Iterations(kTurns);
BENCHMARK(connectSequence)->Name("connect_sequence")->UseManualTime()->Iterations(500);

} // namespace rdxbench
