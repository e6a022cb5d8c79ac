#pragma once
// The command line, apart from main so that its rules are tested alone.

#include <string>
#include <vector>

namespace rdxtrace {

struct Options {
    enum class Output { Timeline, Json, Summary };
    Output output = Output::Timeline;
    std::string diagram;             // empty: none
    std::string script;              // an rdxhost script that does what the trace shows; empty: none
    bool join = false;               // the inputs are one controller's rotated files, in order
    std::vector<std::string> inputs; // "-" is stdin; none: stdin
};

enum class Parsed { Run, Help, Version, Error };

// On Error, `error` is the one line to print before "Try --help".
Parsed parseOptions(const std::vector<std::string>& args, Options& options, std::string& error);

extern const char* const kUsage;

} // namespace rdxtrace
