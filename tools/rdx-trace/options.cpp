#include "rdx-trace/options.h"

#include "rdxhost/text.h"

namespace rdxtrace {

const char* const kUsage =
    "Usage: rdx-trace [--json | --summary] [--diagram FILE.html] [--] [FILE...|-]\n"
    "Rebuilds what the module did from its trace files (DUS_TRACE_FILE, level 2 for all of it):\n"
    "the phases, the engine link, every accessor attempt (an attach and its port sequence) with\n"
    "each step's result and duration, retries with their delay and the count left, giving up\n"
    "(error 11520), connection errors, stale answers dropped, power states, engine commands and\n"
    "reports, pings, firmware status, plug-and-play commits and fatal reports. A line it cannot\n"
    "place is shown as \"unplaced\" and counted, never dropped. Several files are merged in time\n"
    "order; none, or \"-\", reads stdin. Lines without a time stamp (the older layout) are read too.\n"
    "  (default)          a timeline, one line per occurrence, grouped by attempt, and a summary\n"
    "  --json             one JSON object per occurrence, then one\n"
    "                     {\"kind\":\"summary\",\"attempts\":N,\"connected\":N,\"retries\":N,...}\n"
    "  --summary          one JSON summary per file, {\"file\":\"...\",\"attempts\":N,...}: one\n"
    "                     row per trace of a fleet (DuckDB read_json, pandas read_json(lines=True))\n"
    "  --diagram FILE     also draws the rebuilt run as a sequence-diagram page (as rdxhost)\n"
    "  --version, --help  take no operand\n"
    "Exit status: 0 done, 1 an input could not be read or the output could not be written,\n"
    "2 the arguments are wrong.\n";

Parsed parseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
    options = Options{};
    bool json = false;
    bool summary = false;
    bool ended = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (ended || arg == "-" || arg.empty() || arg[0] != '-') {
            options.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            ended = true;
        } else if (arg == "--help" || arg == "-h" || arg == "--version") {
            if (args.size() != 1) {
                error = arg + " takes no operand";
                return Parsed::Error;
            }
            return arg == "--version" ? Parsed::Version : Parsed::Help;
        } else if (arg == "--json") {
            json = true;
        } else if (arg == "--summary") {
            summary = true;
        } else if (arg == "--diagram" || arg.rfind("--diagram=", 0) == 0) {
            if (arg == "--diagram") {
                if (i + 1 == args.size()) {
                    error = "--diagram needs a file name";
                    return Parsed::Error;
                }
                options.diagram = args[++i];
            } else {
                options.diagram = arg.substr(10);
            }
            if (options.diagram.empty()) {
                error = "--diagram needs a file name";
                return Parsed::Error;
            }
        } else {
            error = "unknown option " + rdxtext::printable(arg, 60);
            return Parsed::Error;
        }
    }
    if (json && summary) {
        error = "--json and --summary exclude each other";
        return Parsed::Error;
    }
    if (summary && !options.diagram.empty()) {
        error = "--summary draws no diagram";
        return Parsed::Error;
    }
    options.output = summary ? Options::Output::Summary
                     : json  ? Options::Output::Json
                             : Options::Output::Timeline;
    return Parsed::Run;
}

} // namespace rdxtrace
