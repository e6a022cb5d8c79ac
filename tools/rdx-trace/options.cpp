/*
 * Turns the arguments into an Options value and one of four outcomes: run, help, version or error.
 * parseOptions resets the options, rebuilds an argv like main's and lets
 * rdxtools::parseCommandLine check it against the table of known options. Only a command line that
 * is to run goes on to takeOptions, which stores the values and applies the rules between options.
 * Read the options only after Parsed::Run, since an error can leave them half filled.
 */
#include "rdx-trace/options.h"

#include "common/options.h"

#include <array>

namespace rdxtrace {

// The extern declaration in options.h gives this constant external linkage; a const at namespace
// scope is otherwise local to its file. The literals join into one string, so line breaks come
// from the newlines written in them.
const char* const kUsage =
    "Usage: rdx-trace [--json | --summary] [--join] [--diagram FILE.html] [--script FILE.rdx] [--]\n"
    "                 [FILE...|-]\n"
    "Rebuilds what the module did from its trace files (DUS_TRACE_FILE): the phases, the engine\n"
    "link, every accessor attempt (an attach and its port sequence) with each step's result and\n"
    "duration, steps never answered, retries with their delay and the count left, giving up (error\n"
    "11520), connection errors, outages, stale answers dropped, power states, engine commands and\n"
    "reports, console lines, pings, firmware status, plug-and-play commits and fatal reports. A line\n"
    "it cannot place is shown as \"unplaced\" and counted, never dropped. Each file is one\n"
    "controller's trace, rebuilt apart; a run begins at each load of the module. What a trace cannot\n"
    "tell at its level (level 1, the default, leaves out attaches, requests and connections) is\n"
    "null and named in \"unknown\". None, or \"-\", reads stdin; the older layout is read too.\n"
    "  (default)          a timeline, one line per occurrence, grouped by attempt, and summaries\n"
    "  --json             one JSON object per occurrence, each run's {\"kind\":\"runSummary\",...}\n"
    "                     and each file's {\"kind\":\"summary\",...}\n"
    "  --summary          one JSON row per file, readable or not: {\"file\":\"...\",\"error\":null,\n"
    "                     \"runs\":N,\"attempts\":N,...,\"endState\":\"...\",\"outages\":[...]} (DuckDB\n"
    "                     read_json, pandas read_json(lines=True))\n"
    "  --join             the files are one controller's rotated files, read in the order given\n"
    "  --diagram FILE     also draws the rebuilt trace as a sequence-diagram page\n"
    "  --script FILE      also writes an rdxhost script (manual clock) that makes the simulated\n"
    "                     engine do what the trace shows, its assumptions in its header\n"
    "  --version, --help  take no operand\n"
    "Exit status: 0 done, 1 an input could not be read, 2 wrong arguments or the output could not\n"
    "be written.\n";

namespace {

// The options of a command line that runs, checked together.
Parsed takeOptions(const rdxtools::CommandLine& line, Options& options, std::string& error) {
    // The two output flags are noted in the loop and judged after it, so either order of --json
    // and --summary ends in the same error.
    bool json = false;
    bool summary = false;
    for (const rdxtools::GivenOption& given : line.options) {
        if (given.name == "--json") {
            json = true;
        } else if (given.name == "--summary") {
            summary = true;
        } else if (given.name == "--join") {
            options.join = true;
        } else if (given.name == "--diagram" || given.name == "--script") {
            // In Options an empty name means that no page or script is wanted, so an empty value
            // would silently switch the request off.
            if (given.value.empty()) {
                error = std::string(given.name) + " needs a file name";
                return Parsed::Error;
            }
            (given.name == "--diagram" ? options.diagram : options.script) = given.value;
        }
    }
    options.inputs = line.operands;
    if (json && summary) {
        error = "--json and --summary exclude each other";
        return Parsed::Error;
    }
    if (summary && !options.diagram.empty()) {
        error = "--summary draws no diagram";
        return Parsed::Error;
    }
    // Both flags together were refused above, so the order of these tests does not matter; with
    // neither set the timeline is chosen.
    options.output = summary ? Options::Output::Summary
                     : json  ? Options::Output::Json
                             : Options::Output::Timeline;
    return Parsed::Run;
}

} // namespace

Parsed parseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
    // The last member is true for the two options whose value takeOptions reads. An option added
    // here also needs a branch there, as its loop passes over a name it does not know.
    static constexpr std::array<rdxtools::KnownOption, 5> kKnown = {{
        {"--json", 0, false},
        {"--summary", 0, false},
        {"--join", 0, false},
        {"--diagram", 0, true},
        {"--script", 0, true},
    }};
    options = Options{};
    // The parser takes writable char pointers while args is const, so it gets copies, with a
    // program name in front as in main's argv.
    std::vector<std::string> copies;
    copies.reserve(args.size() + 1);
    copies.emplace_back("rdx-trace");
    copies.insert(copies.end(), args.begin(), args.end());
    // Pointers are taken once copies is complete: a string added afterwards could move the others
    // and leave argv dangling.
    std::vector<char*> argv;
    for (std::string& a : copies)
        argv.push_back(a.data());
    const rdxtools::CommandLine line =
        rdxtools::parseCommandLine(static_cast<int>(argv.size()), argv.data(), kKnown);
    switch (line.outcome) {
    case rdxtools::CommandLine::Outcome::Help:
        return Parsed::Help;
    case rdxtools::CommandLine::Outcome::Version:
        return Parsed::Version;
    case rdxtools::CommandLine::Outcome::Wrong:
        error = line.error;
        return Parsed::Error;
    case rdxtools::CommandLine::Outcome::Run:
        break;
    }
    return takeOptions(line, options, error);
}

} // namespace rdxtrace
