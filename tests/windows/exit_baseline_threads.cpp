// A library with none of the module's code: while it loads, it starts eight threads that
// park on a condition variable, as the active objects' threads wait for work, and lets go
// of them (detached, as the platform's threads are on Windows). The process that loads it
// then returns from main with the threads still parked.
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

struct Parked {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false;
    int parked = 0;
};

struct Threads {
    Threads() {
        for (int i = 0; i < 8; ++i)
            std::thread([p = parked] {
                std::unique_lock<std::mutex> lock(p->mutex);
                ++p->parked;
                p->changed.notify_all();
                p->changed.wait(lock, [&] { return p->stopped; });
            }).detach();
    }
    Parked* parked = new Parked; // never destroyed: the threads outlive every destructor
};

const Threads gThreads;

} // namespace

// Waits until every thread has parked (never under the loader lock: called from main).
extern "C" __declspec(dllexport) int exitBaselineParked() {
    Parked& p = *gThreads.parked;
    std::unique_lock<std::mutex> lock(p.mutex);
    p.changed.wait(lock, [&] { return p.parked == 8; });
    return p.parked;
}
