// rdx-explore: runs seeded schedules of the module against the simulated engine.
#include "harness/diagram.h"
#include "rdx-explore/explorer.h"
#include "common/options.h"
#include "rdx/version.h"

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#if !defined(_WIN32)
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// The defaults named in the text (100 seeds, first seed 1, 24 steps) are set in Options, and the
// limits on combining options are checked in conflict(); a change to either belongs here too.
void usage() {
    std::puts(
        "usage: rdx-explore [--seeds N] [--first S] [--steps K] [--phases ends|any]\n"
        "       rdx-explore --threads pinned|free [--seeds N] [--first S] [--steps K] [--phases ends|any]\n"
        "       rdx-explore --seed S [--steps K] [--diagram FILE.html]\n"
        "       rdx-explore --replay FILE [--diagram FILE.html]\n"
        "  --seeds N        run N schedules, seeds S.. S+N-1 (default 100)\n"
        "  --first S        the first seed (default 1)\n"
        "  --seed S         replay seed S alone, every step printed\n"
        "  --steps K        at most K generated actions a schedule (default 24)\n"
        "  --replay FILE    replay exactly the schedule in FILE (- for stdin), every step printed:\n"
        "                   what rdx-explore printed for a failing seed, saved as it is, replays\n"
        "                   the shrunk schedule under the same seed; that text is an rdxhost\n"
        "                   script too (comments hold the seed, the gaps between actions and\n"
        "                   what rdxhost has no word for), which rdxhost --script runs as it is\n"
        "  --diagram FILE   with --seed or --replay: also draw the replay as rdxhost --diagram\n"
        "                   does, one self-contained HTML page with an arrow per journal call,\n"
        "                   client call and fatal report, in order, each with its data-seq\n"
        "  --test-fault F   a fault of the explorer's own, for its tests: ping-while-connected;\n"
        "                   sequence-ends-never-sent (no sequence ended even once the services answer\n"
        "                   everything else); order-matching (the accessor's sequence ends matched by\n"
        "                   order, a connectionError dropped while nothing is attached) and\n"
        "                   order-matching-error-clears-while-idle: faults the liveness check must find\n"
        "  --phases P       ends (default): register and connect first, the disconnect phase or\n"
        "                   none and the release last; any: the host's whole life, its phases in\n"
        "                   any order a host calls them, unload at any point and load again, and\n"
        "                   other tasks running while a task is at the platform\n"
        "  --threads T      run each schedule through rdxhost (beside rdx-explore) on real threads\n"
        "                   instead, pinned to one processor or free; a run that does not exit 0\n"
        "                   fails (Linux)\n"
        "  --help, -h       this text; --version the name and version (each stands alone)\n"
        "Options take their value as \"--name value\" or \"--name=value\".\n"
        "Prints the first failing seed with its schedule shrunk to the fewest actions that still\n"
        "fail; exits 1 then (or when the replay fails), 0 when every schedule held, 2 on bad\n"
        "arguments, a schedule that cannot be read, or an output or diagram that cannot be\n"
        "written (a full disk, a closed pipe: named on stderr).");
}

// Takes the text only if all of it is read: an empty one leaves `end` at the start, and "12x"
// leaves it at the x. `out` is written even when the result is false, so callers look at the
// result first.
bool number(const char* text, unsigned long long& out) {
    char* end = nullptr;
    out = std::strtoull(text, &end, 10);
    return end != text && *end == '\0';
}

// False only when the file cannot be opened. An empty file is read as empty text, which is left to
// the caller to judge.
bool readAll(const std::string& path, std::string& out) {
    if (path == "-") {
        out.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return true;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

// Runs one schedule and prints every step, whether it fails or not. Gives 0 when it held, 1 when
// it failed, and 2 when the diagram could not be written, which takes the place of the run's own
// result; that has been printed by then.
int replay(const rdxexplore::Schedule& s, const std::string& diagram, const std::string& title) {
    // Events are recorded only when there is a diagram to draw from them.
    const auto out = rdxexplore::run(s, !diagram.empty());
    std::printf("seed %llu: %s (%llu tasks run)\n", static_cast<unsigned long long>(s.seed),
                out.failed ? out.invariant.c_str() : "every invariant held",
                static_cast<unsigned long long>(out.schedulerSteps));
    for (const auto& line : out.steps)
        std::printf("  %s\n", line.c_str());
    if (!diagram.empty()) {
        std::size_t arrows = 0;
        // Steps and the result are events too but are not counted, so the number printed is that
        // of journal calls, client calls and fatal reports.
        for (const auto& e : out.events)
            if (!rdxhost::is<rdxhost::event::Step>(e) && !rdxhost::is<rdxhost::event::Result>(e)) ++arrows;
        std::ofstream page(diagram, std::ios::binary | std::ios::trunc);
        page << rdxhost::diagramPage(out.events, title);
        // Closed before the check, so that a write error which shows only when the buffer is
        // flushed, as on a full disk, is still caught.
        page.close();
        if (!page) {
            std::fprintf(stderr, "rdx-explore: cannot write the diagram %s\n", diagram.c_str());
            return 2;
        }
        std::printf("diagram: %s, %zu events\n", diagram.c_str(), arrows);
    }
    return out.failed ? 1 : 0;
}

#if !defined(_WIN32)
// The folder rdx-explore runs from: rdxhost is built beside it.
std::string ownFolder() {
    // Taking an error_code keeps read_symlink from throwing; when the link cannot be read, rdxhost
    // is looked for in the current directory.
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string(".") : self.parent_path().string();
}

// Each schedule as an rdxhost script on real threads; the first run that does not exit 0
// is printed with its script and what rdxhost said last.
int realThreads(unsigned long long first, unsigned long long seeds, std::uint32_t steps,
                rdxexplore::Phases phases, bool pinned, rdxexplore::TestFault fault) {
    const std::string host = ownFolder() + "/rdxhost";
    // The process id keeps two explorers running at once from overwriting each other's script and
    // output.
    const std::string base = (std::filesystem::temp_directory_path() /
                              ("rdx-explore-" + std::to_string(static_cast<long long>(getpid()))))
                                 .string();
    const std::string scriptFile = base + ".rdx", outputFile = base + ".out";
    std::string pin;
    if (pinned) {
        // Takes the lowest processor this process may run on, not simply 0, which a container or
        // an outer taskset may have ruled out. With processors 4 and 5 allowed, the command starts
        // with "taskset -c 4". If the mask cannot be read, it stays at 0.
        cpu_set_t set;
        CPU_ZERO(&set);
        int cpu = 0;
        if (sched_getaffinity(0, sizeof set, &set) == 0)
            while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &set))
                ++cpu;
        pin = "taskset -c " + std::to_string(cpu) + " ";
    }
    const char* how = pinned ? "pinned to one processor" : "free";
    for (unsigned long long n = 0; n < seeds; ++n) {
        auto s = rdxexplore::generate(first + n, steps, phases);
        s.testFault = fault;
        const std::string script = rdxexplore::hostScript(s);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before rdxhost opens the script.
        std::ofstream(scriptFile, std::ios::binary | std::ios::trunc) << script;
        const std::string command = pin + "'" + host + "' --json --timeout-ms 5000 --script '" + scriptFile +
                                    "' >'" + outputFile + "' 2>&1";
        // This is a wait status, not an exit code: 0 means a normal exit with 0, anything else is
        // taken apart by the macros further down.
        const int status = std::system(command.c_str());
        std::string output;
        readAll(outputFile, output);
        // An exit of 0 is not enough by itself: where the script has the liveness lines, the
        // transcript must also show their connect and disconnect answered. A script without the
        // mark, or a run that already failed, skips this and leaves the text empty.
        const std::string liveness =
            status == 0 && script.find(rdxexplore::kLivenessMark) != std::string::npos
                ? rdxexplore::livenessOfTranscript(output)
                : std::string();
        if (status == 0 && liveness.empty()) continue;
        // Reached only with status 0, so the exit status has nothing to tell and the broken
        // liveness is printed instead.
        if (!liveness.empty()) {
            std::printf("seed %llu failed after %llu schedules on real threads (%s): %s\nits script:\n%s\n",
                        first + n, n + 1, how, liveness.c_str(), script.c_str());
            std::remove(scriptFile.c_str());
            std::remove(outputFile.c_str());
            return 1;
        }
        // Keeps the last 2000 bytes at most: an output of 5000 is printed from byte 3000 on, a
        // shorter one whole.
        const std::size_t tail = output.size() > 2000 ? output.size() - 2000 : 0;
        // The script is printed as generated, with no shrinking as explore() does. A run ended by
        // a signal is shown the way shells do it, 128 plus the signal's number, so signal 9 reads
        // as 137.
        std::printf("seed %llu failed after %llu schedules on real threads (%s): rdxhost exited with "
                    "status %d\nits script:\n%s\nthe end of its output:\n%s\n",
                    first + n, n + 1, how, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                    script.c_str(), output.substr(tail).c_str());
        std::remove(scriptFile.c_str());
        std::remove(outputFile.c_str());
        return 1;
    }
    // Both files are reused for every seed, so they are removed once here, and before each return
    // in the loop.
    std::remove(scriptFile.c_str());
    std::remove(outputFile.c_str());
    std::printf("%llu schedules on real threads (%s), every run exited 0\n", seeds, how);
    return 0;
}
#endif

// "TOOL: MESSAGE", "Try 'rdx-explore --help'.", status 2.
int wrong(const std::string& message) {
    return rdxtools::usageError("rdx-explore", message);
}

// What has been printed to stdout may still fail to reach its destination, so the modes of main
// return their status through here.
int finish(int status) {
    return rdxtools::finishOutput("rdx-explore", "the output", status);
}

// What the command line asks for.
struct Options {
    // `steps` stays wide until conflict() has bounded it; only then is it narrowed to 32 bits.
    // `one` is the seed given with --seed.
    unsigned long long seeds = 100, first = 1, steps = 24, one = 0;
    // Tells --seed 0 from no --seed at all, which the number alone cannot.
    bool seeded = false;
    std::string replayFile, diagram, threads;
    rdxexplore::Phases phases = rdxexplore::Phases::Ends;
    rdxexplore::TestFault fault = rdxexplore::TestFault::None;
};

// Empty, or what is wrong with one option's value.
std::string take(const rdxtools::GivenOption& option, Options& o) {
    const std::string& text = option.value;
    if (option.name == "--replay") {
        o.replayFile = text;
    } else if (option.name == "--diagram") {
        o.diagram = text;
    } else if (option.name == "--phases") {
        if (text != "ends" && text != "any")
            return "--phases is ends or any, found " + rdxtools::quoted(text);
        o.phases = text == "any" ? rdxexplore::Phases::Any : rdxexplore::Phases::Ends;
    } else if (option.name == "--threads") {
        if (text != "pinned" && text != "free")
            return "--threads is pinned or free, found " + rdxtools::quoted(text);
        o.threads = text;
    } else if (option.name == "--test-fault") {
        const auto f = rdxexplore::testFaultNamed(text);
        if (!f) return "unknown --test-fault " + rdxtools::quoted(text);
        o.fault = *f;
    } else {
        // All the options left take a number, so they share one parse and one message.
        unsigned long long v = 0;
        if (!number(text.c_str(), v))
            return std::string(option.name) + " needs a number, found " + rdxtools::quoted(text);
        if (option.name == "--seeds")
            o.seeds = v;
        else if (option.name == "--first")
            o.first = v;
        else if (option.name == "--steps")
            o.steps = v;
        else {
            // This last branch is --seed by elimination. A new option in main's table needs a
            // branch of its own above, or its value would be read as a seed.
            o.one = v;
            o.seeded = true;
        }
    }
    return {};
}

// Empty, or why the options do not go together.
std::string conflict(const Options& o) {
    // The lower bound gives generate() a range to draw from, and the upper one makes the later
    // casts to 32 bits lossless.
    if (o.steps == 0 || o.steps > 100000) return "--steps needs a number from 1 to 100000";
    if (!o.replayFile.empty() && o.seeded) return "--seed and --replay exclude each other";
    // Together with the check on --threads below, this also rules out --threads with --diagram: a
    // diagram needs --seed or --replay, and --threads takes neither.
    if (!o.diagram.empty() && o.replayFile.empty() && !o.seeded) return "--diagram needs --seed or --replay";
    if (o.diagram == "-") return "--diagram needs a file name";
    // The other test faults live in the explorer's own module, which rdxhost does not load.
    if (!o.threads.empty() &&
        (o.seeded || !o.replayFile.empty() ||
         (o.fault != rdxexplore::TestFault::None && o.fault != rdxexplore::TestFault::SequenceEndsNeverSent)))
        return "--threads runs seeds only: not with --seed, --replay or a --test-fault other than "
               "sequence-ends-never-sent";
#if defined(_WIN32)
    // realThreads is not compiled on Windows, and without this check main would go on to the
    // simulated runs as if the option had not been given.
    if (!o.threads.empty()) return "--threads runs on Linux only";
#endif
    return {};
}

// Gives 2 when the file cannot be read or parsed, else the status of the replay. The schedule
// comes from the file alone: --steps and --phases have no effect on it.
int replayFile(const Options& o) {
    std::string text, error;
    if (!readAll(o.replayFile, text)) {
        std::fprintf(stderr, "rdx-explore: cannot read %s\n", o.replayFile.c_str());
        return 2;
    }
    auto s = rdxexplore::parseSchedule(text, error);
    if (!s) {
        std::fprintf(stderr, "rdx-explore: %s: %s\n", o.replayFile.c_str(), error.c_str());
        return 2;
    }
    // A fault named on the command line takes the place of the file's.
    if (o.fault != rdxexplore::TestFault::None) s->testFault = o.fault;
    // `s` is ours to change, so the fault put in above applies to this run only and the file stays
    // as it was.
    return replay(*s, o.diagram, "rdx-explore --replay " + o.replayFile);
}

// The seeds in turn; the first that fails is shrunk and printed.
int explore(const Options& o) {
    // Lossless, as conflict() has held the value to 100000 at most.
    const auto steps = static_cast<std::uint32_t>(o.steps);
    const auto start = std::chrono::steady_clock::now();
    for (unsigned long long n = 0; n < o.seeds; ++n) {
        auto s = rdxexplore::generate(o.first + n, steps, o.phases);
        s.testFault = o.fault;
        const auto out = rdxexplore::run(s);
        if (!out.failed) continue;
        // shrink() returns only a schedule, so the smaller one is run once more to learn how it
        // fails, which may differ from the first failure. The report is given both outcomes.
        const auto small = rdxexplore::shrink(s);
        const auto smallOut = rdxexplore::run(small);
        // n + 1 counts the failing schedule itself. The step limit goes along because the seed
        // alone does not fix the schedule.
        std::fputs(rdxexplore::failureReport(s, n + 1, out, small, smallOut, steps).c_str(), stdout);
        return 1;
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Also reached with --seeds 0, where nothing ran and the status is 0. The rate is printed as 0
    // when the clock shows no time passed.
    std::printf("%llu schedules, every invariant held (%.0f schedules/s)\n", o.seeds,
                secs > 0 ? o.seeds / secs : 0.0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Set up before anything is printed, the help and version texts included.
    rdxtools::reportClosedPipes();
    static constexpr rdxtools::KnownOption kOptions[] = {
        {"--seeds", 0, true},      {"--first", 0, true},  {"--steps", 0, true},
        {"--seed", 0, true},       {"--replay", 0, true}, {"--diagram", 0, true},
        {"--test-fault", 0, true}, {"--phases", 0, true}, {"--threads", 0, true}};
    // Only splits the command line by the table above; values are judged in take().
    const rdxtools::CommandLine line = rdxtools::parseCommandLine(argc, argv, kOptions);
    using Outcome = rdxtools::CommandLine::Outcome;
    if (line.outcome == Outcome::Wrong) return wrong(line.error);
    if (line.outcome == Outcome::Help) {
        usage();
        return finish(0);
    }
    if (line.outcome == Outcome::Version) {
        rdx::printVersion("rdx-explore");
        return finish(0);
    }
    if (!line.operands.empty())
        return wrong("unexpected argument " + rdxtools::quoted(line.operands.front()));
    Options o;
    // Stops at the first bad value, in the order the options were given.
    for (const rdxtools::GivenOption& option : line.options)
        if (const std::string error = take(option, o); !error.empty()) return wrong(error);
    // Runs after all options are taken, so their order on the command line does not matter.
    if (const std::string error = conflict(o); !error.empty()) return wrong(error);
#if !defined(_WIN32)
    // Leaves before deterministic mode is set: here this process only generates schedules and
    // writes scripts, and rdxhost runs the module in a process of its own.
    if (!o.threads.empty())
        return finish(realThreads(o.first, o.seeds, static_cast<std::uint32_t>(o.steps), o.phases,
                                  o.threads == "pinned", o.fault));
#endif
    rdxexplore::enableDeterministicMode();
    if (!o.replayFile.empty()) return finish(replayFile(o));
    if (o.seeded) {
        // Builds the schedule just as explore() does, so a failing seed comes back whole, before
        // shrinking, if --steps, --phases and --test-fault are the same as when it was found.
        auto s = rdxexplore::generate(o.one, static_cast<std::uint32_t>(o.steps), o.phases);
        s.testFault = o.fault;
        return finish(replay(s, o.diagram, "rdx-explore --seed " + std::to_string(o.one)));
    }
    return finish(explore(o));
}
