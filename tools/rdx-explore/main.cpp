// rdx-explore: runs seeded schedules of the module against the simulated engine.
#include "explorer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void usage() {
    std::puts("usage: rdx-explore [--seeds N] [--seed S] [--first S] [--steps K]\n"
              "  --seeds N   run N schedules, seeds S.. S+N-1 (default 100)\n"
              "  --first S   the first seed (default 1)\n"
              "  --seed S    replay seed S alone, every step printed\n"
              "  --steps K   at most K generated actions a schedule (default 24)\n"
              "Prints the first failing seed with its schedule shrunk to the fewest actions that still\n"
              "fail; exits 1 then, 0 when every schedule held, 2 on bad arguments.");
}

bool number(const char* text, unsigned long long& out) {
    char* end = nullptr;
    out = std::strtoull(text, &end, 10);
    return end != text && *end == '\0';
}

void print(const rdxexplore::Schedule& s) {
    std::printf("  %s\n", s.withDisconnectPhase ? "(ends with the disconnect phase)"
                                                : "(ends without a disconnect phase)");
    for (const auto& a : s.actions)
        std::printf("  %s\n", rdxexplore::describe(a).c_str());
}

} // namespace

int main(int argc, char** argv) {
    unsigned long long seeds = 100, first = 1, steps = 24, one = 0;
    bool replay = false;
    for (int i = 1; i < argc; i += 2) {
        const bool hasValue = i + 1 < argc;
        unsigned long long v = 0;
        if (!std::strcmp(argv[i], "--help")) {
            usage();
            return 0;
        }
        if (!hasValue || !number(argv[i + 1], v)) {
            usage();
            return 2;
        }
        if (!std::strcmp(argv[i], "--seeds"))
            seeds = v;
        else if (!std::strcmp(argv[i], "--first"))
            first = v;
        else if (!std::strcmp(argv[i], "--steps"))
            steps = v;
        else if (!std::strcmp(argv[i], "--seed")) {
            one = v;
            replay = true;
        } else {
            usage();
            return 2;
        }
    }
    if (steps == 0 || steps > 100000) {
        usage();
        return 2;
    }
    rdxexplore::enableDeterministicMode();
    if (replay) {
        const auto s = rdxexplore::generate(one, static_cast<std::uint32_t>(steps));
        const auto out = rdxexplore::run(s);
        std::printf("seed %llu: %s (%llu tasks run)\n", one,
                    out.failed ? out.invariant.c_str() : "every invariant held",
                    static_cast<unsigned long long>(out.schedulerSteps));
        for (const auto& line : out.steps)
            std::printf("  %s\n", line.c_str());
        return out.failed ? 1 : 0;
    }
    const auto start = std::chrono::steady_clock::now();
    for (unsigned long long n = 0; n < seeds; ++n) {
        const auto s = rdxexplore::generate(first + n, static_cast<std::uint32_t>(steps));
        const auto out = rdxexplore::run(s);
        if (!out.failed) continue;
        std::printf("seed %llu failed after %llu schedules: %s\n", first + n, n + 1, out.invariant.c_str());
        const auto small = rdxexplore::shrink(s);
        std::printf("shrunk to %zu of %zu actions:\n", small.actions.size(), s.actions.size());
        print(small);
        std::printf("replay: rdx-explore --seed %llu --steps %llu\n", first + n, steps);
        return 1;
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%llu schedules, every invariant held (%.0f schedules/s)\n", seeds,
                secs > 0 ? seeds / secs : 0.0);
    return 0;
}
