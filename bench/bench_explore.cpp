// Schedules per second of the explorer. A binary of its own: the deterministic mode holds
// for the whole process, and the other benchmarks need real threads.
#include "rdx-explore/explorer.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

void schedules(benchmark::State& state) {
    rdxexplore::enableDeterministicMode();
    std::uint64_t seed = 1;
    std::uint64_t tasks = 0;
    for (auto _ : state) {
        const auto out = rdxexplore::run(rdxexplore::generate(seed++, 24));
        if (out.failed) state.SkipWithError(out.invariant.c_str());
        tasks += out.schedulerSteps;
    }
    state.counters["schedules_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["tasks_per_schedule"] =
        static_cast<double>(tasks) / static_cast<double>(state.iterations() ? state.iterations() : 1);
}

} // namespace

BENCHMARK(schedules)->Name("explore/schedules")->MinTime(1.0);
