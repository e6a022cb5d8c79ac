// The boot-ROM classifier over a firmware download's console output, beside the same
// table matched by compiling each pattern for each line.
#include "bench/console_corpus.h"
#include "bench/reference_classifier.h"

#include "platform/platform.h"

#include <benchmark/benchmark.h>

namespace rdxbench {
namespace {

template <class Parse> void overCorpus(benchmark::State& state, Parse parse) {
    const std::vector<std::string>& lines = consoleLines();
    if (lines.empty()) {
        state.SkipWithError("console corpus not found");
        return;
    }
    // The realistic level: parse's own lines are level 2, so only their gate runs.
    zell::platform::setTraceLevel(1);
    std::size_t messages = 0;
    for (auto _ : state) {
        for (const std::string& line : lines) {
            auto result = parse(line);
            messages += result.size();
            benchmark::DoNotOptimize(result);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
    state.counters["messages_per_pass"] =
        static_cast<double>(messages) / static_cast<double>(state.iterations());
}

void classifier(benchmark::State& state) {
    overCorpus(state, [](const std::string& line) { return Bootrom::parse(line); });
}

void compiledOnceNoPrefilter(benchmark::State& state) {
    overCorpus(state, [](const std::string& line) { return parseWithoutPrefilter(line); });
}

void compilingPerLine(benchmark::State& state) {
    overCorpus(state, [](const std::string& line) { return parseCompilingPerLine(line); });
}

// What a gated level-2 line costs when the level is 1.
void traceGate(benchmark::State& state) {
    zell::platform::setTraceLevel(1);
    for (auto _ : state)
        benchmark::DoNotOptimize(trace_enabled(2));
}

} // namespace

BENCHMARK(classifier)->Name("classifier");
BENCHMARK(compiledOnceNoPrefilter)->Name("classifier/compiled_once_no_prefilter");
BENCHMARK(compilingPerLine)->Name("classifier/baseline")->MinTime(2.0);
BENCHMARK(traceGate)->Name("trace_gate");

} // namespace rdxbench
