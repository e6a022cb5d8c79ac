// rdx-bootrom end to end (process start, reading, classifying, writing JSON) on a large
// console log, beside Bootrom::parse alone over the same lines and a plain Python `re` loop
// over the same patterns, each run as a process of its own.
#include "bench/console_corpus.h"
#include "bench/process.h"

#include "factory/bootrom.h"
#include "platform/platform.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace rdxbench {
namespace {

using zell::dvcprx::tuif::Bootrom;

constexpr std::size_t kLargeLogLines = 300000;

// The corpus repeated to at least kLargeLogLines lines, written once per run.
const std::string& largeLog() {
    static const std::string path = [] {
        const std::string out = RDX_BENCH_WORK_DIR "/console_large.txt";
        const std::vector<std::string>& lines = consoleLines();
        if (lines.empty()) return std::string();
        std::ofstream file(out, std::ios::binary | std::ios::trunc);
        for (std::size_t written = 0; written < kLargeLogLines;)
            for (const std::string& line : lines) {
                file << line << '\n';
                ++written;
            }
        return file ? out : std::string();
    }();
    return path;
}

const std::vector<std::string>& largeLogLines() {
    static const std::vector<std::string> lines = readLines(largeLog());
    return lines;
}

} // namespace

Took runProcess(const std::vector<std::string>& args, const std::string& output) {
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return {};
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            seconds(usage.ru_utime) + seconds(usage.ru_stime), static_cast<double>(usage.ru_maxrss) / 1024.0};
}

Took timeRuns(benchmark::State& state, const std::vector<std::string>& args, const std::string& output) {
    Took all{0, 0, 0};
    for (auto _ : state) {
        // The last run's output goes before the clock starts (the time is taken in
        // runProcess): truncating megabytes of it in the timed open is the file system's
        // work, not the process's.
        std::remove(output.c_str());
        const Took took = runProcess(args, output);
        if (took.seconds < 0) {
            state.SkipWithError("the process failed");
            return {};
        }
        state.SetIterationTime(took.seconds);
        all.seconds += took.seconds;
        all.cpuSeconds += took.cpuSeconds;
        all.maxResidentMiB = std::max(all.maxResidentMiB, took.maxResidentMiB);
    }
    return all;
}

namespace {

std::size_t countLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);)
        ++lines;
    return lines;
}

void overProcess(benchmark::State& state, const std::vector<std::string>& args, const char* outputName) {
    if (largeLog().empty()) {
        state.SkipWithError("console corpus not found");
        return;
    }
    const std::string output = std::string(RDX_BENCH_WORK_DIR "/") + outputName;
    const Took runs = timeRuns(state, args, output);
    if (runs.seconds < 0) return;
    const double cpuSeconds = runs.cpuSeconds;
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * largeLogLines().size()));
    state.counters["lines"] = static_cast<double>(largeLogLines().size());
    // The tool classifies on several threads: what the lines cost beside how long they took.
    state.counters["cpu_ns_per_line"] =
        cpuSeconds * 1e9 / static_cast<double>(state.iterations() * largeLogLines().size());
    // The messages written, so that the rows can be seen to classify alike.
    state.counters["messages"] = static_cast<double>(countLines(output));
}

void tool(benchmark::State& state) {
    // The level it runs at in service; its traces would go to stderr.
    setenv("DUS_TRACE_LEVEL", "1", 1);
    // Another build of the tool (an earlier one, to compare) in place of this one.
    const char* other = std::getenv("RDX_BENCH_BOOTROM");
    overProcess(state, {other != nullptr && *other != '\0' ? other : RDX_BOOTROM_PATH, largeLog()},
                "console_large.tool.jsonl");
}

void pythonLoop(benchmark::State& state) {
    overProcess(state, {"python3", RDX_BENCH_PYTHON_LOOP, largeLog()}, "console_large.python.jsonl");
}

// The classifier as the tool calls it, line by line, over the same lines in memory, taking
// of each message what the JSON needs (type, parameters, flags): what the tool adds
// (process, reading, splitting, JSON, writing) is the rest.
void parseAlone(benchmark::State& state) {
    const std::vector<std::string>& lines = largeLogLines();
    if (lines.empty()) {
        state.SkipWithError("console corpus not found");
        return;
    }
    zell::platform::setTraceLevel(1);
    Bootrom::LineClassifier classifier;
    std::size_t messages = 0;
    for (auto _ : state) {
        messages = 0;
        std::size_t taken = 0;
        for (const std::string& line : lines) {
            std::string_view text = line;
            if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
            for (const Bootrom::Found& found : classifier.classify(text)) {
                ++messages;
                taken += static_cast<std::size_t>(found.type) + (found.ok ? 2 : 0) + (found.failed ? 4 : 0);
                for (const std::string_view parameter : found.parameters())
                    taken +=
                        parameter.size() + static_cast<unsigned char>(parameter.empty() ? 0 : parameter[0]);
            }
        }
        benchmark::DoNotOptimize(taken);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lines.size()));
    state.counters["lines"] = static_cast<double>(lines.size());
    state.counters["messages"] = static_cast<double>(messages);
}

} // namespace

BENCHMARK(parseAlone)->Name("bootrom_tool/parse_alone")->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(tool)->Name("bootrom_tool")->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
BENCHMARK(pythonLoop)
    ->Name("bootrom_tool/baseline_python")
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

} // namespace rdxbench
