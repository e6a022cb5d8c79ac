#pragma once
// The command line as every tool reads it: "--name value" or "--name=value", short forms
// "-x value", "--" ending the options, "-" an operand; --help and --version stand alone.
// A wrong argument is one line and "Try 'TOOL --help'." on stderr, status 2. Also the
// rule for a lost output: a write to stdout that failed ends the tool with status 2.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace rdxtools {

// Wrong arguments, and an output that could not be written: the same in every tool.
inline constexpr int kUsageStatus = 2;
inline constexpr int kLostOutputStatus = 2;

struct KnownOption {
    std::string_view name; // "--script"
    char shortName = 0;    // 'q' for -q, 0 for none
    bool takesValue = false;
};

struct GivenOption {
    std::string_view name; // its long name, whichever form was given
    std::string value;
};

struct CommandLine {
    enum class Outcome { Run, Help, Version, Wrong };
    Outcome outcome = Outcome::Run;
    std::vector<GivenOption> options; // in the order given
    std::vector<std::string> operands;
    std::string error; // Wrong: the message, without the tool's name
};

struct ParseRules {
    // Unknown arguments are not echoed (one may be a secret typed by mistake).
    bool hideUnknown = false;
};

CommandLine parseCommandLine(int argc, char** argv, std::span<const KnownOption> known,
                             ParseRules rules = {});

// "TOOL: MESSAGE" and "Try 'TOOL --help'." on stderr; kUsageStatus.
int usageError(std::string_view tool, std::string_view message);

// An argument in a message: cut, control and non-ASCII bytes as \xNN.
std::string quoted(std::string_view argument);

// Ignores SIGPIPE, so that a closed pipe is a failed write the tool reports.
void reportClosedPipes();

// Windows: stdin and stdout pass bytes as they are (no CR LF translation); elsewhere nothing.
void binaryStandardStreams();

// Flushes stdout: `status`, or kLostOutputStatus after "TOOL: cannot write WHAT: REASON" on
// stderr when anything written to it was lost.
int finishOutput(std::string_view tool, std::string_view what, int status);

} // namespace rdxtools
