#include "common/options.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace rdxtools {
namespace {

const KnownOption* find(std::span<const KnownOption> known, std::string_view name) {
    const auto at = std::find_if(known.begin(), known.end(), [&](const KnownOption& option) {
        return option.name == name ||
               (name.size() == 2 && name[0] == '-' && option.shortName != 0 && name[1] == option.shortName);
    });
    return at == known.end() ? nullptr : &*at;
}

CommandLine wrong(std::string message) {
    CommandLine line;
    line.outcome = CommandLine::Outcome::Wrong;
    line.error = std::move(message);
    return line;
}

} // namespace

std::string quoted(std::string_view argument) {
    constexpr std::size_t kLimit = 60;
    std::string out = "\"";
    for (std::size_t i = 0; i < argument.size() && i < kLimit; ++i) {
        const auto byte = static_cast<unsigned char>(argument[i]);
        if (byte < 0x20 || byte >= 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", byte);
            out += hex;
        } else {
            out += static_cast<char>(byte);
        }
    }
    if (argument.size() > kLimit) out += "...";
    return out + "\"";
}

CommandLine parseCommandLine(int argc, char** argv, std::span<const KnownOption> known, ParseRules rules) {
    CommandLine line;
    bool optionsEnded = false;
    bool standAlone = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            line.operands.emplace_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        const std::size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string_view::npos;
        const std::string_view name = arg.substr(0, equals);
        const bool attached = equals != std::string_view::npos;
        if (name == "--help" || name == "-h" || name == "--version") {
            if (attached) return wrong(std::string(name) + " takes no value");
            line.outcome = name == "--version" ? CommandLine::Outcome::Version : CommandLine::Outcome::Help;
            standAlone = true;
            continue;
        }
        const KnownOption* option = find(known, name);
        if (option == nullptr)
            return wrong(rules.hideUnknown ? "unexpected argument" : "unknown option " + quoted(arg));
        GivenOption given{option->name, {}};
        if (!option->takesValue) {
            if (attached) return wrong(std::string(option->name) + " takes no value");
        } else if (attached) {
            given.value = arg.substr(equals + 1);
        } else if (i + 1 < argc) {
            given.value = argv[++i];
        } else {
            return wrong(std::string(option->name) + " needs a value");
        }
        line.options.push_back(std::move(given));
    }
    if (standAlone && argc != 2)
        return wrong(line.outcome == CommandLine::Outcome::Version ? "--version takes no other argument"
                                                                   : "--help takes no other argument");
    return line;
}

int usageError(std::string_view tool, std::string_view message) {
    std::cerr << tool << ": " << message << "\nTry '" << tool << " --help'.\n";
    return kUsageStatus;
}

void reportClosedPipes() {
#if !defined(_WIN32)
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

void binaryStandardStreams() {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
#endif
}

int finishOutput(std::string_view tool, std::string_view what, int status) {
    std::cout.flush();
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if (flushed && !std::ferror(stdout) && std::cout.good()) return status;
    std::cerr << tool << ": cannot write " << what << ": "
              << (error != 0 ? std::strerror(error) : "a write to stdout failed") << "\n";
    return kLostOutputStatus;
}

} // namespace rdxtools
