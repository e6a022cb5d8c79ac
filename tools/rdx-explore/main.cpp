// rdx-explore: runs seeded schedules of the module against the simulated engine.
#include "rdxhost/diagram.h"
#include "rdx-explore/explorer.h"
#include "common/options.h"
#include "rdx/version.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

void usage() {
    std::puts("usage: rdx-explore [--seeds N] [--first S] [--steps K]\n"
              "       rdx-explore --seed S [--steps K] [--diagram FILE.html]\n"
              "       rdx-explore --replay FILE [--diagram FILE.html]\n"
              "  --seeds N        run N schedules, seeds S.. S+N-1 (default 100)\n"
              "  --first S        the first seed (default 1)\n"
              "  --seed S         replay seed S alone, every step printed\n"
              "  --steps K        at most K generated actions a schedule (default 24)\n"
              "  --replay FILE    replay exactly the schedule in FILE (- for stdin), every step printed:\n"
              "                   what rdx-explore printed for a failing seed, saved as it is, replays\n"
              "                   the shrunk schedule under the same seed\n"
              "  --diagram FILE   with --seed or --replay: also draw the replay as rdxhost --diagram\n"
              "                   does, one self-contained HTML page with an arrow per journal call,\n"
              "                   client call and fatal report, in order, each with its data-seq\n"
              "  --test-fault F   a fault of the explorer's own, for its tests: ping-while-connected\n"
              "  --help, -h       this text; --version the name and version (each stands alone)\n"
              "Options take their value as \"--name value\" or \"--name=value\".\n"
              "Prints the first failing seed with its schedule shrunk to the fewest actions that still\n"
              "fail; exits 1 then (or when the replay fails), 0 when every schedule held, 2 on bad\n"
              "arguments, a schedule that cannot be read, or an output or diagram that cannot be\n"
              "written (a full disk, a closed pipe: named on stderr).");
}

bool number(const char* text, unsigned long long& out) {
    char* end = nullptr;
    out = std::strtoull(text, &end, 10);
    return end != text && *end == '\0';
}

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

int replay(const rdxexplore::Schedule& s, const std::string& diagram, const std::string& title) {
    const auto out = rdxexplore::run(s, !diagram.empty());
    std::printf("seed %llu: %s (%llu tasks run)\n", static_cast<unsigned long long>(s.seed),
                out.failed ? out.invariant.c_str() : "every invariant held",
                static_cast<unsigned long long>(out.schedulerSteps));
    for (const auto& line : out.steps)
        std::printf("  %s\n", line.c_str());
    if (!diagram.empty()) {
        std::size_t arrows = 0;
        for (const auto& e : out.events)
            if (e.kind != rdxhost::Event::Kind::Step && e.kind != rdxhost::Event::Kind::Result) ++arrows;
        std::ofstream page(diagram, std::ios::binary | std::ios::trunc);
        page << rdxhost::diagramPage(out.events, title);
        page.close();
        if (!page) {
            std::fprintf(stderr, "rdx-explore: cannot write the diagram %s\n", diagram.c_str());
            return 2;
        }
        std::printf("diagram: %s, %zu events\n", diagram.c_str(), arrows);
    }
    return out.failed ? 1 : 0;
}

// "TOOL: MESSAGE", "Try 'rdx-explore --help'.", status 2.
int wrong(const std::string& message) {
    return rdxtools::usageError("rdx-explore", message);
}

int finish(int status) {
    return rdxtools::finishOutput("rdx-explore", "the output", status);
}

} // namespace

int main(int argc, char** argv) {
    rdxtools::reportClosedPipes();
    static constexpr rdxtools::OptionSpec kOptions[] = {
        {"--seeds", 0, true},  {"--first", 0, true},   {"--steps", 0, true},     {"--seed", 0, true},
        {"--replay", 0, true}, {"--diagram", 0, true}, {"--test-fault", 0, true}};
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
    unsigned long long seeds = 100, first = 1, steps = 24, one = 0;
    bool seeded = false;
    std::string replayFile, diagram;
    rdxexplore::TestFault fault = rdxexplore::TestFault::None;
    for (const rdxtools::GivenOption& option : line.options) {
        const std::string& text = option.value;
        if (option.name == "--replay") {
            replayFile = text;
        } else if (option.name == "--diagram") {
            diagram = text;
        } else if (option.name == "--test-fault") {
            const auto f = rdxexplore::testFaultNamed(text.c_str());
            if (!f) return wrong("unknown --test-fault " + rdxtools::quoted(text));
            fault = *f;
        } else {
            unsigned long long v = 0;
            if (!number(text.c_str(), v))
                return wrong(std::string(option.name) + " needs a number, found " + rdxtools::quoted(text));
            if (option.name == "--seeds")
                seeds = v;
            else if (option.name == "--first")
                first = v;
            else if (option.name == "--steps")
                steps = v;
            else {
                one = v;
                seeded = true;
            }
        }
    }
    if (steps == 0 || steps > 100000) return wrong("--steps needs a number from 1 to 100000");
    if (!replayFile.empty() && seeded) return wrong("--seed and --replay exclude each other");
    if (!diagram.empty() && replayFile.empty() && !seeded) return wrong("--diagram needs --seed or --replay");
    if (diagram == "-") return wrong("--diagram needs a file name");
    rdxexplore::enableDeterministicMode();
    if (!replayFile.empty()) {
        std::string text, error;
        if (!readAll(replayFile, text)) {
            std::fprintf(stderr, "rdx-explore: cannot read %s\n", replayFile.c_str());
            return 2;
        }
        auto s = rdxexplore::parseSchedule(text, error);
        if (!s) {
            std::fprintf(stderr, "rdx-explore: %s: %s\n", replayFile.c_str(), error.c_str());
            return 2;
        }
        // A fault named on the command line takes the place of the file's.
        if (fault != rdxexplore::TestFault::None) s->testFault = fault;
        return finish(replay(*s, diagram, "rdx-explore --replay " + replayFile));
    }
    if (seeded) {
        auto s = rdxexplore::generate(one, static_cast<std::uint32_t>(steps));
        s.testFault = fault;
        return finish(replay(s, diagram, "rdx-explore --seed " + std::to_string(one)));
    }
    const auto start = std::chrono::steady_clock::now();
    for (unsigned long long n = 0; n < seeds; ++n) {
        auto s = rdxexplore::generate(first + n, static_cast<std::uint32_t>(steps));
        s.testFault = fault;
        const auto out = rdxexplore::run(s);
        if (!out.failed) continue;
        const auto small = rdxexplore::shrink(s);
        const auto smallOut = rdxexplore::run(small);
        std::fputs(
            rdxexplore::failureReport(s, n + 1, out, small, smallOut, static_cast<std::uint32_t>(steps))
                .c_str(),
            stdout);
        return finish(1);
    }
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%llu schedules, every invariant held (%.0f schedules/s)\n", seeds,
                secs > 0 ? seeds / secs : 0.0);
    return finish(0);
}
