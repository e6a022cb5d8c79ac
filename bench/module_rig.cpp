/*
 * Sets up the module under measurement on the simulated platform and supplies the probes that time
 * and count what it does. A rig installs an object factory, so the module's threads are pinned and
 * given their allocation role as they are made, and their posts can be counted or hooked. Commands
 * leave through a wrapped session, which charges the work to the service or stops it there and
 * marks an arrival. A benchmark's thread spins on such arrivals, then turns its samples into
 * medians and 99th percentiles. Set-up and teardown follow a fixed order, since platform settings
 * and the object factory are shared by the whole process.
 */
#include "bench/module_rig.h"

#include "platform/sim/engine.h"
#include "common/forwarding_active_object.h"

#include <algorithm>
#include <optional>
#include <thread>

#include <sched.h>

namespace rdxbench {

using zell::platform::Phase;

namespace {
inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}
} // namespace

// The acquire load pairs with the release increment in mark(), so once the target count is seen,
// the lastNs stored before that increment is visible too. The count is a running total, so a
// caller passes the total it expects, not the number still to come.
bool Arrivals::waitFor(std::uint64_t target, std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    std::uint32_t spins = 0;
    while (count.load(std::memory_order_acquire) < target) {
        // Paused between looks, so the spin takes the counter's cache line from the thread
        // that marks it less often.
        cpuRelax();
        // The clock is read only when the low twelve bits of the counter are zero, once in 4096
        // looks, to keep the loop tight. A timeout is therefore noticed slightly late, and a
        // target already reached returns true without this test.
        if ((++spins & 0xFFFu) == 0 && Clock::now() > deadline) return false;
    }
    return true;
}

namespace {

// Lists the cores in ascending order, which makes an index into the list a stable choice of core.
// An empty list means the mask could not be read, and setAffinityOfThisThread takes that as
// "change nothing".
std::vector<int> affinityOfThisThread() {
    std::vector<int> cores;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cores;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) cores.push_back(cpu);
    return cores;
}

void setAffinityOfThisThread(const std::vector<int>& cores) {
    if (cores.empty()) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (const int cpu : cores)
        CPU_SET(cpu, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// The process's cores as it started, before any thread was pinned.
const std::vector<int> kAllowedCores = affinityOfThisThread();

} // namespace

void pinThisThread(Core core) {
    const auto index = static_cast<std::size_t>(core);
    // With three cores or more the enum value indexes the allowed list, not the machine's
    // numbering: if the process may use 2, 5 and 7, Poster gets 2, FirstHop 5 and SecondHop 7.
    if (kAllowedCores.size() < 3) return;
    setAffinityOfThisThread({kAllowedCores[index]});
}

// The old mask is read in the initializer, before the body pins the thread; read any later it
// would hold just the poster's core, and the destructor would restore that. The destructor must
// run on the same thread, as both calls act on the calling one.
PosterPin::PosterPin() : mBefore(affinityOfThisThread()) {
    pinThisThread(Core::Poster);
}

PosterPin::~PosterPin() {
    setAffinityOfThisThread(mBefore);
}

namespace {

// Any of the three pointers may be null, which turns that probe off. The counters are shared with
// the factory, so its totals stay readable after this object is gone.
class CountedObject : public rdxclients::ForwardingActiveObject {
public:
    CountedObject(std::shared_ptr<zell::iface::ao::IActiveObject> real,
                  std::shared_ptr<std::atomic<std::uint64_t>> total,
                  std::shared_ptr<std::atomic<std::uint64_t>> own,
                  std::shared_ptr<const TaskStartHook> onStart)
        : ForwardingActiveObject(std::move(real)), mTotal(std::move(total)), mOwn(std::move(own)),
          mOnStart(std::move(onStart)) {}
    void post(zell::iface::ao::Task task) override {
        // Counted before the task is handed on, so the figure is posts made, not tasks finished.
        // Relaxed order is enough for a plain tally that publishes no other data.
        if (mTotal) mTotal->fetch_add(1, std::memory_order_relaxed);
        if (mOwn) mOwn->fetch_add(1, std::memory_order_relaxed);
        if (mOnStart) {
            // The wrapped task shares ownership of the hook but holds the name by address, so the
            // string name() refers to must outlive every queued task.
            real().post([onStart = mOnStart, object = &name(), task = std::move(task)]() mutable {
                (*onStart)(*object);
                task();
            });
            return;
        }
        ForwardingActiveObject::post(std::move(task));
    }

private:
    std::shared_ptr<std::atomic<std::uint64_t>> mTotal;
    std::shared_ptr<std::atomic<std::uint64_t>> mOwn;
    std::shared_ptr<const TaskStartHook> mOnStart;
};

// Forwards every call to the service's session as the service's work.
class ServiceSession : public zell::iface::tuifi::TuifSession {
public:
    ServiceSession(std::shared_ptr<zell::iface::tuifi::TuifSession> real,
                   std::shared_ptr<const std::atomic<Arrivals*>> sendsEnd)
        : mReal(std::move(real)), mSendsEnd(std::move(sendsEnd)) {}
    void connectDevice(const std::string& address) override {
        alloc::RoleScope role(alloc::Role::Service);
        mReal->connectDevice(address);
    }
    void disconnectDevice() override {
        alloc::RoleScope role(alloc::Role::Service);
        mReal->disconnectDevice();
    }
    void enableWatchdog() override {
        alloc::RoleScope role(alloc::Role::Service);
        mReal->enableWatchdog();
    }
    void disableWatchdog() override {
        alloc::RoleScope role(alloc::Role::Service);
        mReal->disableWatchdog();
    }
    int send(std::uint32_t id, std::uint32_t suid, std::uint32_t byteCount,
             const std::vector<std::uint32_t>& words) override {
        // While a target is set the command ends here: it is marked, 0 is returned and the real
        // session never sees it. The acquire load pairs with the release store in
        // endSendsAtTheSession, and the pointer is not owned, so the Arrivals must outlive its use
        // here.
        if (Arrivals* sends = mSendsEnd->load(std::memory_order_acquire)) {
            sends->mark();
            return 0;
        }
        alloc::RoleScope role(alloc::Role::Service);
        return mReal->send(id, suid, byteCount, words);
    }
    void addEventClient(std::shared_ptr<zell::iface::tuifi::IEventClient> client,
                        std::uint32_t suid) override {
        alloc::RoleScope role(alloc::Role::Service);
        mReal->addEventClient(std::move(client), suid);
    }
    void removeEventClients() override {
        alloc::RoleScope role(alloc::Role::Service);
        mReal->removeEventClients();
    }
    void close() override {
        alloc::RoleScope role(alloc::Role::Service);
        mReal->close();
    }
    std::shared_ptr<zell::iface::tuifi::EngineStartupService>
    openEngineStartupService(std::shared_ptr<zell::iface::tuifi::IEngineStartupEventClient> client,
                             const std::string& name) override {
        alloc::RoleScope role(alloc::Role::Service);
        return mReal->openEngineStartupService(std::move(client), name);
    }

private:
    std::shared_ptr<zell::iface::tuifi::TuifSession> mReal;
    std::shared_ptr<const std::atomic<Arrivals*>> mSendsEnd;
};

} // namespace

std::shared_ptr<zell::iface::ao::IActiveObject>
CountingObjectFactory::createActiveObject(const std::string& name) {
    // This first task is posted to the bare object, before any wrapper exists, so it appears
    // neither in the post counts nor in the hook's calls.
    std::shared_ptr<zell::iface::ao::IActiveObject> real = zell::platform::makeActiveObject(name);
    // Runs before any task of the module's on that thread. The two objects of the event and
    // request paths run on the hops' cores: the event's first hop is the Tuif's.
    real->post([core = name == "RDX Tuif"        ? std::optional<Core>(Core::FirstHop)
                       : name == "RDX Protocols" ? std::optional<Core>(Core::SecondHop)
                                                 : std::nullopt] {
        alloc::setThreadRole(alloc::Role::Module);
        if (core) pinThisThread(*core);
    });
    // With neither probe asked for, the module gets the bare object and its posts pay for no extra
    // layer.
    if (!mCountPosts && !mOnStart) return real;
    std::shared_ptr<std::atomic<std::uint64_t>> own;
    if (mCountPosts) {
        std::lock_guard<std::mutex> lock(mMutex);
        // Objects made under the same name share one counter, so their posts add up under that
        // name.
        auto& slot = mByObject[name];
        if (!slot) slot = std::make_shared<std::atomic<std::uint64_t>>(0);
        own = slot;
    }
    return std::make_shared<CountedObject>(std::move(real), mCountPosts ? mPosts : nullptr, own, mOnStart);
}

std::map<std::string, std::uint64_t> CountingObjectFactory::postsByObject() const {
    // The lock guards the map against objects being created meanwhile, not the counters, which may
    // go on rising while they are copied.
    std::lock_guard<std::mutex> lock(mMutex);
    std::map<std::string, std::uint64_t> out;
    for (const auto& [name, count] : mByObject)
        out[name] = count->load();
    return out;
}

void MarkingMessageFactory::eventNotify(std::shared_ptr<zell::iface::tuifi::TuifEvent> event) {
    alloc::RoleScope role(alloc::Role::Module);
    ReallyRebootMessageFactory::eventNotify(std::move(event));
}

// This and the other send overrides only swap the session for its wrapper; the base class then
// issues the command on that, which is how it reaches ServiceSession::send.
void MarkingMessageFactory::sendToStandby(Session session) {
    ReallyRebootMessageFactory::sendToStandby(marked(session));
}

void MarkingMessageFactory::sendToStandbyFromEnergySaver(Session session) {
    ReallyRebootMessageFactory::sendToStandbyFromEnergySaver(marked(session));
}

void MarkingMessageFactory::sendToLowPower(Session session) {
    ReallyRebootMessageFactory::sendToLowPower(marked(session));
}

void MarkingMessageFactory::sendToSleep(Session session) {
    ReallyRebootMessageFactory::sendToSleep(marked(session));
}

void MarkingMessageFactory::sendShutdown(Session session) {
    ReallyRebootMessageFactory::sendShutdown(marked(session));
}

void MarkingMessageFactory::sendForcedShutdown(Session session) {
    ReallyRebootMessageFactory::sendForcedShutdown(marked(session));
}

// Remembers the last session only: the same one again gets the same wrapper, a different one
// replaces it. A null session passes through unwrapped.
MarkingMessageFactory::Session MarkingMessageFactory::marked(const Session& session) {
    if (!session) return session;
    std::lock_guard<std::mutex> lock(mMutex);
    if (session != mReal) {
        // Made outside the counts of the path: once per session, as the harness's.
        alloc::RoleScope role(alloc::Role::Bench);
        mMarked = std::make_shared<ServiceSession>(session, mSendsEnd);
        // Holding the real session also keeps its address from being reused, so the pointer
        // comparison above cannot mistake a new session for the old one.
        mReal = session;
    }
    return mMarked;
}

std::shared_ptr<zell::dvcprx::rdx_tarvo::Tuif> BenchProtocols::createTuif() {
    // What the W6K variant builds, with the factory kept here, and marked.
    auto factory = std::make_shared<MarkingMessageFactory>();
    messageFactory = factory;
    return std::make_shared<zell::dvcprx::rdx_tarvo::Tuif>(
        static_cast<zell::dvcprx::rdx_tarvo::ITuifClient*>(this), factory);
}

void applyThrowawaySettings() {
    const zell::platform::sim::Credentials credentials = zell::platform::sim::throwawayCredentials();
    zell::platform::setSetting("RDX_ENGINE_ADDRESS", "127.0.0.1");
    zell::platform::setSetting("RDX_CONTROLLER_ADDRESS", "127.0.0.1");
    zell::platform::setSetting("RDX_ADMIN_USER", credentials.user);
    zell::platform::setSetting("RDX_ADMIN_CODE", credentials.code);
    zell::platform::setSetting("RDX_DEVICE_SECRET", credentials.secret);
    zell::platform::setLocalEngine(1);
}

// The object factory is installed before the module is made and its phases run, so that active
// objects created from then on come from it.
ModuleRig::ModuleRig(bool countPosts, TaskStartHook onTaskStart)
    : factory(std::make_shared<CountingObjectFactory>(countPosts, std::move(onTaskStart))) {
    zell::platform::setTraceOutput(false);
    zell::platform::resetPlatform();
    // The engine stays quiet: a path measured is the module's alone, not its answers too.
    zell::platform::sim::Engine::instance().setReactive(false);
    applyThrowawaySettings();
    // Every call stays observable to listeners; nothing piles up.
    zell::platform::journal().setCapacity(0);
    zell::platform::setObjectFactory(factory);
    mModule = std::make_shared<BenchProtocols>();
    // Connect runs only if Register succeeded; the steps below run either way, and ok() reports
    // the outcome.
    mOk = zell::platform::runPhase(*mModule, Phase::Register) &&
          zell::platform::runPhase(*mModule, Phase::Connect);
    mModule->setClient(std::shared_ptr<zell::dvcprx::rdx_tarvo::IControllerState>(controller));
    mModule->setClient(std::shared_ptr<zell::dvcprx::rdx_tarvo::IPrinterState>(printer));
    mModule->connectTuifDevice();
    // The wait stands on the left of && so that it happens even when a phase has already failed.
    mOk = zell::platform::waitQuiescent() && mOk;
    zell::platform::setTraceOutput(true);
}

// Work in flight is drained before the phases are undone and again after them, and the module is
// released before the factory and platform beneath it are reset.
ModuleRig::~ModuleRig() {
    zell::platform::waitQuiescent();
    zell::platform::setTraceOutput(false);
    zell::platform::runPhase(*mModule, Phase::Disconnect);
    zell::platform::runPhase(*mModule, Phase::Terminate);
    zell::platform::waitQuiescent();
    mModule.reset();
    zell::platform::setObjectFactory(nullptr);
    zell::platform::resetPlatform();
    zell::platform::setTraceOutput(true);
}

// Sorted samples are picked by index, without interpolation: of 200, the median is index 100 (the
// upper of the middle two) and the 99th percentile index 198. With 100 samples or fewer the latter
// is the largest one. No samples give zeros.
LatencySummary summarize(std::vector<std::int64_t> samples) {
    LatencySummary out;
    if (samples.empty()) return out;
    std::sort(samples.begin(), samples.end());
    out.medianNs = static_cast<double>(samples[samples.size() / 2]);
    out.p99Ns = static_cast<double>(samples[std::min(samples.size() - 1, samples.size() * 99 / 100)]);
    return out;
}

void setPairedCounters(benchmark::State& state, std::vector<std::int64_t> path,
                       std::vector<std::int64_t> baseline) {
    const LatencySummary ours = summarize(std::move(path));
    const LatencySummary bare = summarize(std::move(baseline));
    state.counters["median_us"] = ours.medianNs / 1000.0;
    state.counters["p99_us"] = ours.p99Ns / 1000.0;
    state.counters["baseline_median_us"] = bare.medianNs / 1000.0;
    state.counters["baseline_p99_us"] = bare.p99Ns / 1000.0;
    // Left out when the baseline's median is zero, as with no baseline samples, to avoid dividing
    // by it. Medians of 12000 ns and 4000 ns show as 12 and 4 us with a ratio of 3.
    if (bare.medianNs > 0) state.counters["ratio"] = ours.medianNs / bare.medianNs;
}

} // namespace rdxbench
