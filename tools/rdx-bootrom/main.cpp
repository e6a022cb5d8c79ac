// rdx-bootrom: classifies engine console text line by line, one JSON object per
// message on stdout. Trace lines go to stderr only.
#include "dvcprx/interfaces/bootrom.h"
#include "text.h"
#include "rdx/version.h"
#include "trace_settings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using zell::dvcprx::tuif::Bootrom;

constexpr const char* kUsage =
    "Usage: rdx-bootrom [--] [FILE]...\n"
    "Classifies engine boot-ROM console text, one input line at a time (split at LF, a\n"
    "trailing CR dropped). Reads the files named, or stdin when there are none or for \"-\".\n"
    "Prints one JSON object per message found, one per line, in input order:\n"
    "  {\"line\":3,\"type\":\"MessageType_FileProgress\",\"parameters\":[\"fw.bin\",\"OK\"],\n"
    "   \"ok\":true,\"failed\":false}\n"
    "\"line\" is the 1-based line number within its input; with several inputs each object\n"
    "starts with \"file\". Valid UTF-8 is written as it is; a text that is not is written\n"
    "with U+FFFD for each bad byte, and its exact bytes in hex beside it (\"fileHex\", and\n"
    "\"parametersHex\" from parameter index to hex). \"--\" ends the options. Trace lines go to stderr, at "
    "the level DUS_TRACE_LEVEL sets\n"
    "(0 none, 1 default, 2 all).\n"
    "--version prints the name and version.\n"
    "Exit status: 0 done, 2 an input could not be read or the arguments are wrong.\n";

using rdxtext::jsonString;

// Texts that are not valid UTF-8 are written lossy (U+FFFD), so their bytes go beside them.
std::string hexField(const char* name, const std::string& text) {
    if (rdxtext::isValidUtf8(text)) return {};
    return std::string(",\"") + name + "\":\"" + rdxtext::hexOf(text) + "\"";
}

void printMessages(std::istream& in, const std::string* file) {
    std::string line;
    long number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        for (const Bootrom::Message& message : Bootrom::parse(line)) {
            std::string json = "{";
            if (file != nullptr) json += "\"file\":" + jsonString(*file) + hexField("fileHex", *file) + ",";
            json += "\"line\":" + std::to_string(number);
            json += ",\"type\":" + jsonString(Bootrom::typeName(message.type));
            json += ",\"parameters\":[";
            for (std::size_t k = 0; k < message.parameters.size(); ++k)
                json += (k == 0 ? "" : ",") + jsonString(message.parameters[k]);
            json += "]";
            std::string hex;
            for (std::size_t k = 0; k < message.parameters.size(); ++k) {
                if (rdxtext::isValidUtf8(message.parameters[k])) continue;
                hex += std::string(hex.empty() ? "" : ",") + "\"" + std::to_string(k) + "\":\"" +
                       rdxtext::hexOf(message.parameters[k]) + "\"";
            }
            if (!hex.empty()) json += ",\"parametersHex\":{" + hex + "}";
            json += ",\"ok\":";
            json += message.ok ? "true" : "false";
            json += ",\"failed\":";
            json += message.failed ? "true" : "false";
            json += "}\n";
            std::cout << json;
        }
    }
    std::cout.flush();
}

} // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    std::vector<std::string> inputs;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!optionsEnded && arg == "--") {
            optionsEnded = true;
            continue;
        }
        if (optionsEnded) {
            inputs.push_back(arg);
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--version") {
            rdx::printVersion("rdx-bootrom");
            return 0;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            std::cerr << "rdx-bootrom: unknown option " << rdxtext::printable(arg, 60) << "\n" << kUsage;
            return 2;
        }
        inputs.push_back(arg);
    }
    rdxtext::warnAboutTraceSettings("rdx-bootrom", false, std::cerr);
    if (inputs.empty()) {
        printMessages(std::cin, nullptr);
        return 0;
    }
    const bool named = inputs.size() > 1;
    int status = 0;
    for (const std::string& input : inputs) {
        if (input == "-") {
            printMessages(std::cin, named ? &input : nullptr);
            continue;
        }
        std::ifstream file(input, std::ios::binary);
        if (!file) {
            std::cerr << "rdx-bootrom: cannot read " << rdxtext::printable(input) << ": "
                      << std::strerror(errno) << "\n";
            status = 2;
            continue;
        }
        printMessages(file, named ? &input : nullptr);
        if (file.bad()) {
            std::cerr << "rdx-bootrom: error while reading " << rdxtext::printable(input) << "\n";
            status = 2;
        }
    }
    return status;
}
