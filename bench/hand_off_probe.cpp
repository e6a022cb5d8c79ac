// What one hand-off between two of the platform's active objects costs on this build: a task
// bounced from one to the other and back, the time of a round trip halved, beside a
// baseline of the same bounce between two plain threads over a mutex and condition variable.
// A program of its own (no Google Benchmark) so that the Windows build can run it under Wine.
// Prints one JSON line; scripts/bench.sh runs it for both builds and the table sets them side
// by side.
#include "platform/platform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sched.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// The cores this process may run on (a taskset or affinity mask counts, not the machine's).
int allowedCores() {
#if defined(_WIN32)
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
    int n = 0;
    for (; process != 0; process &= process - 1)
        ++n;
    return n;
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
#endif
}

struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    void mark() {
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
        changed.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return done; });
        done = false;
    }
};

using ActiveObject = std::shared_ptr<zell::iface::ao::IActiveObject>;

struct Bounce {
    ActiveObject a, b;
    long left = 0;
    Done done;
    void toA() {
        a->post([this] {
            if (--left <= 0)
                done.mark();
            else
                toB();
        });
    }
    void toB() {
        b->post([this] { toA(); });
    }
};

// Nanoseconds per hand-off over `handOffs` of them between two active objects.
double activeObjects(Bounce& bounce, long handOffs) {
    bounce.left = handOffs / 2;
    const auto start = Clock::now();
    bounce.toB();
    bounce.done.wait();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
           static_cast<double>(handOffs);
}

// The same over two plain threads that wake each other through one mutex and condition
// variable: the system's own cost of a wake-up across threads.
double plainThreads(long handOffs) {
    std::mutex mutex;
    std::condition_variable changed;
    long turn = 0;
    const auto start = Clock::now();
    std::thread other([&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (long i = 1; i < handOffs; i += 2) {
            changed.wait(lock, [&] { return turn == i; });
            ++turn;
            changed.notify_one();
        }
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        for (long i = 0; i < handOffs; i += 2) {
            changed.wait(lock, [&] { return turn == i; });
            ++turn;
            changed.notify_one();
        }
    }
    other.join();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() /
           static_cast<double>(handOffs);
}

double median(std::vector<double> v);

// Nanoseconds from a post to its task's start when the active object's thread has slept
// (a pause past its look window first): the hand-off that wakes a thread, as a flood's
// first event or a lone request does.
double wokenHandOff(const ActiveObject& target, int samples) {
    std::vector<double> took;
    Done done;
    for (int i = 0; i < samples; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const auto posted = Clock::now();
        Clock::time_point started;
        target->post([&] {
            started = Clock::now();
            done.mark();
        });
        done.wait();
        took.push_back(std::chrono::duration<double, std::nano>(started - posted).count());
    }
    return median(std::move(took));
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    const long handOffs = argc > 1 ? std::max(2L, std::strtol(argv[1], nullptr, 10)) : 20000;
    constexpr int kRuns = 5;
    std::vector<double> ours;
    std::vector<double> baseline;
    double woken = 0;
    {
        Bounce bounce;
        bounce.a = zell::platform::makeActiveObject("probe A");
        bounce.b = zell::platform::makeActiveObject("probe B");
        activeObjects(bounce, handOffs / 10); // threads started and warm
        for (int i = 0; i < kRuns; ++i) {
            ours.push_back(activeObjects(bounce, handOffs));
            baseline.push_back(plainThreads(handOffs));
        }
        woken = wokenHandOff(bounce.a, 200);
        bounce.a->stop();
        bounce.b->stop();
    }
    zell::platform::endPlatformThreads();
#if defined(_WIN32)
    const char* build = "win32";
#else
    const char* build = "linux";
#endif
    std::printf("{\"build\":\"%s\",\"cores\":%d,\"hand_offs\":%ld,\"runs\":%d,\"ns_per_hand_off\":%.1f,"
                "\"ns_per_hand_off_min\":%.1f,\"ns_per_hand_off_max\":%.1f,\"baseline_ns_per_hand_off\":%.1f,"
                "\"ns_per_woken_hand_off\":%.1f}\n",
                build, allowedCores(), handOffs, kRuns, median(ours),
                *std::min_element(ours.begin(), ours.end()), *std::max_element(ours.begin(), ours.end()),
                median(baseline), woken);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
