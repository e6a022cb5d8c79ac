// The credential token, the module's start-up from loading its library, and the echo
// check beside a minimal ICMP echo loop.
#include "bench/module_rig.h"

#include "credential/credential.h"
#include "interfaces/vel2.h"
#include "interfaces/win32.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <thread>
#include <ctime>
#include <atomic>
#include <iterator>
#include <string>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

namespace rdxbench {
namespace {

using zell::platform::Phase;

// ---- token -----------------------------------------------------------------------------

void token(benchmark::State& state) {
    // Throwaway values of the provisioned lengths.
    const std::string user = "jqzx";
    const std::string code = std::to_string(100000 + (nowNs() % 900000));
    const std::string secret = std::to_string(nowNs()).append("kq");
    std::array<std::uint8_t, 128> buffer{};
    for (auto _ : state) {
        std::size_t capacity = buffer.size();
        const bool built =
            zell::dvcprx::rdx_tarvo::buildCredentialToken(user, code, secret, buffer.data(), capacity);
        benchmark::DoNotOptimize(built);
        benchmark::DoNotOptimize(buffer.data());
    }
    buffer.fill(0);
}

// ---- start-up --------------------------------------------------------------------------

using GetModuleFn = zell::iface::vel2::IModule* (*)(const std::string&);

void startUp(benchmark::State& state) {
    zell::platform::resetPlatform();
    applyThrowawaySettings();
    for (auto _ : state) {
        const std::int64_t start = nowNs();
        void* library = dlopen(RDX_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            state.SkipWithError("cannot load the module library");
            return;
        }
        auto getModule = reinterpret_cast<GetModuleFn>(dlsym(library, "GetVel2Module"));
        zell::iface::vel2::IModule* module = getModule ? getModule("RDX_PROTOCOLS Module") : nullptr;
        const bool up = module != nullptr && zell::platform::runPhase(*module, Phase::Register) &&
                        zell::platform::runPhase(*module, Phase::Connect);
        const std::int64_t elapsed = nowNs() - start;
        if (!up) {
            state.SkipWithError("the module did not start");
            dlclose(library);
            return;
        }
        state.SetIterationTime(static_cast<double>(elapsed) * 1e-9);
        zell::platform::runPhase(*module, Phase::Disconnect);
        zell::platform::runPhase(*module, Phase::Terminate);
        zell::platform::waitQuiescent();
        dlclose(library);
    }
    zell::platform::resetPlatform();
}

// ---- ping ------------------------------------------------------------------------------

std::uint16_t checksum(const std::uint8_t* data, std::size_t length) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += static_cast<std::uint32_t>(data[i] << 8 | data[i + 1]);
    if (length % 2 != 0) sum += static_cast<std::uint32_t>(data[length - 1] << 8);
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return htons(static_cast<std::uint16_t>(~sum));
}

// The least an echo to 127.0.0.1 takes: a datagram ICMP socket where the system allows it
// (asked once), else a raw one that lets only echo replies through.
class LoopbackEcho {
public:
    LoopbackEcho() {
        static std::atomic<bool> datagramRefused{false};
        if (!datagramRefused.load()) {
            mFd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
            datagramRefused.store(mFd < 0);
        }
        if (mFd < 0) {
            mFd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
            mRaw = mFd >= 0;
            // ICMP_FILTER of <linux/icmp.h>, which cannot be included beside <netinet/ip_icmp.h>.
            constexpr int kIcmpFilter = 1;
            const std::uint32_t onlyReplies = ~(1u << ICMP_ECHOREPLY);
            if (mRaw) (void)setsockopt(mFd, SOL_RAW, kIcmpFilter, &onlyReplies, sizeof onlyReplies);
        }
        mTarget.sin_family = AF_INET;
        mTarget.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~LoopbackEcho() {
        if (mFd >= 0) close(mFd);
    }
    LoopbackEcho(const LoopbackEcho&) = delete;
    LoopbackEcho& operator=(const LoopbackEcho&) = delete;

    bool usable() const { return mFd >= 0; }

    bool echo(int timeoutMs) {
        std::array<std::uint8_t, 40> request{};
        auto* header = reinterpret_cast<icmphdr*>(request.data());
        header->type = ICMP_ECHO;
        header->un.echo.id = htons(mId);
        header->un.echo.sequence = htons(++mSequence);
        header->checksum = checksum(request.data(), request.size());
        if (sendto(mFd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&mTarget),
                   sizeof mTarget) < 0)
            return false;
        std::array<std::uint8_t, 1500> reply{};
        for (;;) {
            pollfd ready{mFd, POLLIN, 0};
            if (poll(&ready, 1, timeoutMs) <= 0) return false;
            const ssize_t n = recv(mFd, reply.data(), reply.size(), 0);
            if (n <= 0) return false;
            std::size_t offset = 0;
            if (mRaw) offset = static_cast<std::size_t>(reply[0] & 0x0F) * 4; // IP header first
            if (static_cast<std::size_t>(n) < offset + sizeof(icmphdr)) continue;
            icmphdr answer;
            std::memcpy(&answer, reply.data() + offset, sizeof answer);
            // A raw socket also sees our own request go by.
            if (answer.type == ICMP_ECHOREPLY && ntohs(answer.un.echo.sequence) == mSequence) return true;
        }
    }

private:
    int mFd = -1;
    bool mRaw = false;
    sockaddr_in mTarget{};
    std::uint16_t mId = static_cast<std::uint16_t>(getpid());
    std::uint16_t mSequence = 0;
};

void pingBaseline(benchmark::State& state) {
    LoopbackEcho echo;
    if (!echo.usable()) {
        state.SkipWithError("no ICMP permission");
        return;
    }
    for (auto _ : state) {
        if (!echo.echo(1000)) {
            state.SkipWithError("no echo reply from 127.0.0.1");
            return;
        }
    }
}

// As each check of the module must: a socket of its own for every echo.
void pingBaselineFreshSocket(benchmark::State& state) {
    if (!LoopbackEcho().usable()) {
        state.SkipWithError("no ICMP permission");
        return;
    }
    for (auto _ : state) {
        LoopbackEcho echo;
        if (!echo.echo(1000)) {
            state.SkipWithError("no echo reply from 127.0.0.1");
            return;
        }
    }
}

// As in the module's rows: the journal keeps nothing, so the stand-in builds no entries.
struct NoJournal {
    NoJournal() { zell::platform::journal().setCapacity(0); }
    ~NoJournal() { zell::platform::resetPlatform(); }
    NoJournal(const NoJournal&) = delete;
    NoJournal& operator=(const NoJournal&) = delete;
};

// One echo through the platform's ICMP functions, called as one check calls them.
bool platformEcho() {
    const IPAddr loopback = htonl(INADDR_LOOPBACK);
    char request[] = "Data Buffer";
    std::array<std::uint8_t, 68> reply{};
    HANDLE icmp = IcmpCreateFile();
    const DWORD replies = IcmpSendEcho2Ex(icmp, nullptr, nullptr, nullptr, loopback, loopback, request,
                                          sizeof request, nullptr, reply.data(), reply.size(), 1000);
    IcmpCloseHandle(icmp);
    return replies != 0;
}

// The platform's ICMP functions alone: what the module's path costs beyond its two
// hand-offs there and one back.
void pingPlatformFunctions(benchmark::State& state) {
    if (!LoopbackEcho().usable()) {
        state.SkipWithError("no ICMP permission");
        return;
    }
    const NoJournal quiet;
    for (auto _ : state) {
        if (!platformEcho()) {
            state.SkipWithError("no echo reply from 127.0.0.1");
            return;
        }
    }
}

std::int64_t cpuNs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Nanoseconds on a CPU of one thread of this process, -1 when it is gone: its CPU-time
// clock (the kernel's encoding of a thread's scheduler clock, which counts a slice still
// running), else the first field of its schedstat (which may lag a running slice).
std::int64_t threadCpuNs(pid_t tid) {
    constexpr clockid_t kPerThreadScheduler = 6;
    const clockid_t clock = static_cast<clockid_t>((~static_cast<unsigned>(tid) << 3) | kPerThreadScheduler);
    timespec now{};
    if (clock_gettime(clock, &now) == 0)
        return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/schedstat";
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return -1;
    unsigned long long ns = 0;
    const bool read = std::fscanf(file, "%llu", &ns) == 1;
    std::fclose(file);
    return read ? static_cast<std::int64_t>(ns) : -1;
}

// CPU time of every thread but the caller's, by thread; false when the threads cannot be
// listed.
bool otherThreadsCpuNs(std::map<pid_t, std::int64_t>& out) {
    out.clear();
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return false;
    const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
    while (const dirent* entry = readdir(tasks)) {
        const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (tid <= 0 || tid == self) continue;
        const std::int64_t ns = threadCpuNs(tid);
        if (ns >= 0) out[tid] = ns;
    }
    closedir(tasks);
    return true;
}

// CPU time of every thread but the benchmark's own (which spins while it waits), summed
// thread by thread: the process clock minus the thread clock is not it, the two are read
// at different moments and skew by microseconds. A thread that ends between the two
// readings leaves its share out; one that starts counts whole.
class OtherThreadsCpu {
public:
    OtherThreadsCpu() {
        mPerThread = otherThreadsCpuNs(mStart);
        if (!mPerThread) {
            mProcess = cpuNs(CLOCK_PROCESS_CPUTIME_ID);
            mThread = cpuNs(CLOCK_THREAD_CPUTIME_ID);
        }
    }
    double microseconds() const {
        std::int64_t ns = 0;
        std::map<pid_t, std::int64_t> now;
        if (mPerThread && otherThreadsCpuNs(now)) {
            for (const auto& [tid, total] : now) {
                const auto before = mStart.find(tid);
                ns += before == mStart.end() ? total : std::max<std::int64_t>(0, total - before->second);
            }
        } else if (!mPerThread) {
            // No thread list: the difference of the two clocks, never below zero.
            ns = std::max<std::int64_t>(0, (cpuNs(CLOCK_PROCESS_CPUTIME_ID) - mProcess) -
                                               (cpuNs(CLOCK_THREAD_CPUTIME_ID) - mThread));
        }
        return static_cast<double>(ns) / 1e3;
    }

private:
    bool mPerThread = false;
    std::map<pid_t, std::int64_t> mStart;
    std::int64_t mProcess = 0;
    std::int64_t mThread = 0;
};

// False, and the run skipped, when no echo can be sent or the module did not connect.
bool readyToPing(benchmark::State& state, const ModuleRig& rig) {
    if (!LoopbackEcho().usable()) {
        state.SkipWithError("no ICMP permission");
        return false;
    }
    if (!rig.ok()) {
        state.SkipWithError("module did not connect");
        return false;
    }
    return true;
}

// The baseline's sample taken in turns with a path's: one fresh-socket echo, timed; false,
// and the run skipped, when it got no reply.
bool timeFreshEcho(benchmark::State& state, std::vector<std::int64_t>& baseline) {
    const std::int64_t start = nowNs();
    if (!LoopbackEcho().echo(1000)) {
        state.SkipWithError("no echo reply from 127.0.0.1");
        return false;
    }
    baseline.push_back(nowNs() - start);
    return true;
}

// One check through the module, from the request to the client's outcome (spun for, so
// that the wait adds no wake-up of its own); -1 when it failed.
std::int64_t timedCheck(ModuleRig& rig) {
    const std::uint64_t succeeded = rig.controller->pingSucceeded.count.load();
    const std::uint64_t failed = rig.controller->pingFailed.count.load();
    const std::int64_t start = nowNs();
    rig.module().ping(1000);
    for (;;) {
        if (rig.controller->pingSucceeded.count.load(std::memory_order_acquire) != succeeded)
            return rig.controller->pingSucceeded.lastNs.load() - start;
        if (rig.controller->pingFailed.count.load(std::memory_order_acquire) != failed) return -1;
    }
}

// Checks one after another (`pauseMs` 0), or each alone after a pause that is not timed;
// with the CPU time the module's threads and the services spent per check, and, spaced,
// while nothing happened.
void pingThroughModule(benchmark::State& state, int pauseMs) {
    ModuleRig rig;
    if (!readyToPing(state, rig)) return;
    double pausedCpuUs = 0;
    std::int64_t pausedNs = 0;
    std::vector<std::int64_t> samples;
    const OtherThreadsCpu cpu;
    for (auto _ : state) {
        if (pauseMs > 0) {
            const OtherThreadsCpu idle;
            const std::int64_t from = nowNs();
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
            pausedNs += nowNs() - from;
            pausedCpuUs += idle.microseconds();
        }
        const std::int64_t took = timedCheck(rig);
        if (took < 0) {
            state.SkipWithError("the module's echo check failed");
            return;
        }
        samples.push_back(took);
        state.SetIterationTime(static_cast<double>(took) * 1e-9);
    }
    const LatencySummary summary = summarize(std::move(samples));
    state.counters["median_us"] = summary.medianNs / 1e3;
    state.counters["p99_us"] = summary.p99Ns / 1e3;
    const double iterations = static_cast<double>(state.iterations());
    state.counters["cpu_us_per_check"] = (cpu.microseconds() - pausedCpuUs) / iterations;
    if (pausedNs > 0)
        state.counters["idle_cpu_us_per_s"] = pausedCpuUs / (static_cast<double>(pausedNs) / 1e9);
}

// Checks and fresh-socket echoes in turns, sample by sample, so that both meet the same
// state of the machine: runs minutes apart differ more than the two do.
void pingPaired(benchmark::State& state) {
    ModuleRig rig;
    if (!readyToPing(state, rig)) return;
    std::vector<std::int64_t> ours;
    std::vector<std::int64_t> baseline;
    for (auto _ : state) {
        const std::int64_t took = timedCheck(rig);
        if (took < 0) {
            state.SkipWithError("the module's echo check failed");
            return;
        }
        ours.push_back(took);
        if (!timeFreshEcho(state, baseline)) return;
        state.SetIterationTime(static_cast<double>(ours.back()) * 1e-9);
    }
    setPairedCounters(state, std::move(ours), std::move(baseline));
}

// The check's three hand-offs (to the module's thread, to the Ping's, back to the
// module's) on bare platform objects around one echo, in turns with the fresh-socket echo
// alone: the least the module's path can take here, with the leanest echo or with the
// platform's ICMP functions (`standIn`), which the module calls. With `pauseMs`, each of
// the two comes alone after a pause that is not timed, as a check of the module does when
// nothing else happens: then every hand-off wakes a sleeping thread.
void pingBareHandOffs(benchmark::State& state, bool standIn, int pauseMs) {
    if (!LoopbackEcho().usable()) {
        state.SkipWithError("no ICMP permission");
        return;
    }
    const NoJournal quiet;
    const auto module = zell::platform::makeActiveObject("bench module");
    const auto ping = zell::platform::makeActiveObject("bench ping");
    Arrivals arrivals;
    std::atomic<bool> echoed{true};
    std::vector<std::int64_t> ours;
    std::vector<std::int64_t> baseline;
    const auto pause = [pauseMs] {
        if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    };
    for (auto _ : state) {
        pause();
        const std::uint64_t before = arrivals.count.load(std::memory_order_acquire);
        const std::int64_t start = nowNs();
        module->post([&] {
            ping->post([&] {
                if (!(standIn ? platformEcho() : LoopbackEcho().echo(1000))) echoed.store(false);
                module->post([&] { arrivals.mark(); });
            });
        });
        if (!arrivals.waitFor(before + 1)) {
            state.SkipWithError("the hand-offs did not come back");
            break;
        }
        ours.push_back(arrivals.lastNs.load(std::memory_order_relaxed) - start);
        if (!echoed.load()) {
            state.SkipWithError("no echo reply from 127.0.0.1");
            break;
        }
        pause();
        if (!timeFreshEcho(state, baseline)) break;
        state.SetIterationTime(static_cast<double>(ours.back()) * 1e-9);
    }
    module->stop();
    ping->stop();
    if (!baseline.empty()) setPairedCounters(state, std::move(ours), std::move(baseline));
}

// What the module's threads and the services spend while nothing happens, after a check
// and past the look window of its threads.
void pingIdle(benchmark::State& state) {
    ModuleRig rig;
    if (!rig.ok()) {
        state.SkipWithError("module did not connect");
        return;
    }
    if (LoopbackEcho().usable()) timedCheck(rig);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    double cpuUs = 0;
    std::int64_t idleNs = 0;
    for (auto _ : state) {
        const OtherThreadsCpu cpu;
        const std::int64_t from = nowNs();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        idleNs += nowNs() - from;
        cpuUs += cpu.microseconds();
        state.SetIterationTime(static_cast<double>(nowNs() - from) * 1e-9);
    }
    state.counters["idle_cpu_us_per_s"] = cpuUs / (static_cast<double>(idleNs) / 1e9);
}

// Where a check's time goes, hop by hop: each task start on the module's and the Ping's
// thread is stamped (the wrapping allocates, so the total is a little above the ping row's),
// and the echo's start and end by its journal entries.
void pingHops(benchmark::State& state) {
    struct Stamps {
        std::atomic<std::int64_t> request{0}, ping{0}, create{0}, close{0}, outcome{0};
    } stamps;
    ModuleRig rig(false, [&stamps](const std::string& name) {
        const std::int64_t now = nowNs();
        if (name == "RDX Ping") {
            stamps.ping.store(now);
        } else if (name == "RDX Protocols") {
            // The request's task comes first, the outcome's after the echo.
            std::int64_t none = 0;
            if (!stamps.request.compare_exchange_strong(none, now)) stamps.outcome.store(now);
        }
    });
    if (!readyToPing(state, rig)) return;
    JournalWatch watch([&stamps](const zell::platform::JournalEntry& entry) {
        if (entry.call == "icmp.IcmpCreateFile") stamps.create.store(nowNs());
        if (entry.call == "icmp.IcmpCloseHandle") stamps.close.store(nowNs());
    });
    constexpr const char* kHops[] = {"to_module_us",       "module_to_ping_us",  "ping_task_to_create_us",
                                     "create_to_close_us", "close_to_module_us", "module_to_client_us"};
    std::vector<std::vector<std::int64_t>> hops(std::size(kHops));
    std::vector<std::int64_t> totals;
    for (auto _ : state) {
        for (auto* each : {&stamps.request, &stamps.ping, &stamps.create, &stamps.close, &stamps.outcome})
            each->store(0);
        const std::int64_t took = timedCheck(rig);
        if (took < 0) {
            state.SkipWithError("the module's echo check failed");
            return;
        }
        const std::int64_t end = rig.controller->pingSucceeded.lastNs.load();
        const std::int64_t start = end - took;
        const std::int64_t times[] = {start,
                                      stamps.request.load(),
                                      stamps.ping.load(),
                                      stamps.create.load(),
                                      stamps.close.load(),
                                      stamps.outcome.load(),
                                      end};
        for (std::size_t k = 0; k < hops.size(); ++k)
            hops[k].push_back(times[k + 1] - times[k]);
        totals.push_back(took);
        state.SetIterationTime(static_cast<double>(totals.back()) * 1e-9);
    }
    for (std::size_t k = 0; k < hops.size(); ++k)
        state.counters[kHops[k]] = summarize(hops[k]).medianNs / 1e3;
    state.counters["total_us"] = summarize(totals).medianNs / 1e3;
}

} // namespace

BENCHMARK(token)->Name("token");
BENCHMARK(startUp)->Name("start_up")->UseManualTime()->Iterations(50);
BENCHMARK_CAPTURE(pingThroughModule, back_to_back, 0)->Name("ping")->UseManualTime()->Iterations(2000);
BENCHMARK_CAPTURE(pingThroughModule, spaced, 1)->Name("ping/spaced_1ms")->UseManualTime()->Iterations(300);
BENCHMARK(pingBaseline)->Name("ping/baseline")->Iterations(2000);
BENCHMARK(pingPlatformFunctions)->Name("ping/platform_functions")->Iterations(2000);
BENCHMARK(pingBaselineFreshSocket)->Name("ping/baseline_fresh_socket")->Iterations(2000);
BENCHMARK(pingHops)->Name("ping/hops")->UseManualTime()->Iterations(2000);
BENCHMARK(pingPaired)->Name("ping/paired")->Apply(inTurns)->Iterations(2000);
BENCHMARK_CAPTURE(pingBareHandOffs, lean_echo, false, 0)
    ->Name("ping/bare_hand_offs")
    ->Apply(inTurns)
    ->Iterations(2000);
BENCHMARK_CAPTURE(pingBareHandOffs, platform_functions, true, 0)
    ->Name("ping/bare_hand_offs/platform_functions")
    ->Apply(inTurns)
    ->Iterations(2000);
BENCHMARK_CAPTURE(pingBareHandOffs, spaced, false, 1)
    ->Name("ping/bare_hand_offs/spaced_1ms")
    ->Apply(inTurns)
    ->Iterations(300);
BENCHMARK(pingIdle)->Name("ping/idle")->UseManualTime()->Iterations(10);

} // namespace rdxbench
