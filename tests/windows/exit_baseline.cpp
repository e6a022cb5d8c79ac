// The plain-exit baseline: loads a library of parked threads that has none of our code
// (or, with "exe", parks them itself) and returns from main; with "parked", only once
// every thread waits. Run many times under Wine, it
// shows how often Wine itself fails such an exit.
#include <windows.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "exe") == 0) {
        static auto* mutex = new std::mutex;
        static auto* changed = new std::condition_variable;
        for (int i = 0; i < 8; ++i)
            std::thread([] {
                std::unique_lock<std::mutex> lock(*mutex);
                changed->wait(lock, [] { return false; });
            }).detach();
        return 0;
    }
    HMODULE library = LoadLibraryA("exit_baseline_threads.dll");
    if (library == nullptr) {
        std::fprintf(stderr, "exit baseline: LoadLibraryA failed (error %lu)\n", GetLastError());
        return 2;
    }
    // "parked": return only once every thread waits, as ours do when a host exits.
    if (argc > 1 && std::strcmp(argv[1], "parked") == 0) {
        using Parked = int (*)();
        auto parked = reinterpret_cast<Parked>(
            reinterpret_cast<void (*)()>(GetProcAddress(library, "exitBaselineParked")));
        if (parked == nullptr || parked() != 8) return 3;
    }
    return 0;
}
