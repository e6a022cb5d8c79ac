// rdx-trace end to end on a large level-2 trace (a sample of the scenarios' traces
// repeated to RDX_BENCH_TRACE_MB, 400 by default), beside `grep -c` over the same file
// (the floor of reading it) and a Python loop doing the same rebuild, each a process of
// its own; and the rebuild alone over part of it in memory.
#include "bench/process.h"

#include "rdx-trace/rebuild.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace rdxbench {
namespace {

std::size_t traceBytes() {
    const char* mb = std::getenv("RDX_BENCH_TRACE_MB");
    const long value = mb != nullptr ? std::strtol(mb, nullptr, 10) : 0;
    return static_cast<std::size_t>(value > 0 ? value : 400) * 1000 * 1000;
}

const std::string& sample() {
    static const std::string text = [] {
        std::ifstream in(RDX_BENCH_DATA_DIR "/trace_sample.log", std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }();
    return text;
}

// Written once per run: the sample repeated to at least traceBytes().
const std::string& largeTrace() {
    static const std::string path = [] {
        const std::string out = RDX_BENCH_WORK_DIR "/trace_large.log";
        if (sample().empty()) return std::string();
        std::ofstream file(out, std::ios::binary | std::ios::trunc);
        for (std::size_t written = 0; written < traceBytes(); written += sample().size())
            file << sample();
        return file ? out : std::string();
    }();
    return path;
}

long long fileSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<long long>(in.tellg()) : -1;
}

// The attempts a row found: rdx-trace's and the Python loop's summaries say them, and
// grep counts the lines that start one.
double attemptsIn(const std::string& output) {
    std::ifstream in(output, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // --json ends each run with its summary and the file with the whole one: that one counts.
    const std::size_t whole = text.rfind("\"kind\":\"summary\"");
    for (const char* key : {"\"attempts\":", "\"attempts\": "}) {
        const std::size_t at = text.find(key, whole == std::string::npos ? 0 : whole);
        if (at != std::string::npos) return std::strtod(text.c_str() + at + std::string(key).size(), nullptr);
    }
    return std::strtod(text.c_str(), nullptr);
}

void overTrace(benchmark::State& state, std::vector<std::string> args, const char* outputName) {
    if (largeTrace().empty()) {
        state.SkipWithError("trace sample not found");
        return;
    }
    args.push_back(largeTrace());
    const std::string output = std::string(RDX_BENCH_WORK_DIR "/") + outputName;
    const Took runs = timeRuns(state, args, output);
    if (runs.seconds < 0) return;
    const long long bytes = fileSize(largeTrace());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes);
    state.counters["trace_mb"] = static_cast<double>(bytes) / 1e6;
    state.counters["cpu_mb_per_s"] =
        static_cast<double>(bytes) * static_cast<double>(state.iterations()) / 1e6 / runs.cpuSeconds;
    state.counters["max_rss_mib"] = runs.maxResidentMiB;
    state.counters["attempts"] = attemptsIn(output);
}

void tool(benchmark::State& state) {
    overTrace(state, {RDX_TRACE_PATH, "--summary"}, "trace_large.summary.jsonl");
}

void toolJson(benchmark::State& state) {
    overTrace(state, {RDX_TRACE_PATH, "--json"}, "trace_large.jsonl");
}

void grepCount(benchmark::State& state) {
    overTrace(state, {"grep", "-c", "Accessor::openPorts"}, "trace_large.grep.txt");
}

void pythonLoop(benchmark::State& state) {
    overTrace(state, {"python3", RDX_BENCH_TRACE_PYTHON_LOOP}, "trace_large.python.jsonl");
}

// The reader's parsing and the rebuild over the sample's lines in memory, repeated: what
// the process adds (start, reading, writing) is the rest.
void rebuildAlone(benchmark::State& state) {
    std::vector<std::string> lines;
    std::istringstream in(sample());
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    if (lines.empty()) {
        state.SkipWithError("trace sample not found");
        return;
    }
    constexpr int kRepeats = 100;
    long long attempts = 0;
    for (auto _ : state) {
        rdxtrace::Rebuilder rebuild([](const rdxtrace::Occurrence& o) { benchmark::DoNotOptimize(o.count); });
        for (int r = 0; r < kRepeats; ++r)
            for (const std::string& line : lines)
                rebuild.add(line, 0, 1);
        attempts = rebuild.finish().attempts;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kRepeats *
                            static_cast<std::int64_t>(sample().size()));
    state.counters["attempts_per_pass"] = static_cast<double>(attempts) / kRepeats;
}

} // namespace

BENCHMARK(rebuildAlone)->Name("trace_tool/rebuild_alone")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(tool)->Name("trace_tool")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(toolJson)->Name("trace_tool/json")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(grepCount)
    ->Name("trace_tool/grep_count")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);
BENCHMARK(pythonLoop)
    ->Name("trace_tool/baseline_python")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

} // namespace rdxbench
