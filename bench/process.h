#pragma once
// A tool run as a process of its own, as a user runs it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace rdxbench {

struct Took {
    double seconds = -1;
    // User and system time of the process, all its threads.
    double cpuSeconds = 0;
    double maxResidentMiB = 0;
};

// Runs argv with stdout to `output`; the wall time in seconds, negative when it could not
// start or did not exit with 0.
Took runProcess(const std::vector<std::string>& args, const std::string& output);

// Runs it once per iteration of `state`, each run's wall time its iteration's time: the
// sums of the runs' times and the largest peak. Negative seconds (and the state skipped
// with an error) when a run failed.
Took timeRuns(benchmark::State& state, const std::vector<std::string>& args, const std::string& output);

} // namespace rdxbench
