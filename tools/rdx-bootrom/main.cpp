// rdx-bootrom: classifies engine console text line by line, one JSON object per
// message on stdout. Trace lines go to stderr only.
#include "dvcprx/interfaces/bootrom.h"
#include "rdx/version.h"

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
    "Usage: rdx-bootrom [FILE]...\n"
    "Classifies engine boot-ROM console text, one input line at a time (split at LF, a\n"
    "trailing CR dropped). Reads the files named, or stdin when there are none or for \"-\".\n"
    "Prints one JSON object per message found, one per line, in input order:\n"
    "  {\"line\":3,\"type\":\"MessageType_FileProgress\",\"parameters\":[\"fw.bin\",\"OK\"],\n"
    "   \"ok\":true,\"failed\":false}\n"
    "\"line\" is the 1-based line number within its input; with several inputs each object\n"
    "starts with \"file\". Trace lines go to stderr, at the level DUS_TRACE_LEVEL sets\n"
    "(0 none, 1 default, 2 all).\n"
    "--version prints the name and version.\n"
    "Exit status: 0 done, 2 an input could not be read or the arguments are wrong.\n";

// Length of the valid UTF-8 sequence at text[i], or 0 when the bytes there are not one.
std::size_t utf8Length(const std::string& text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 0;
    unsigned min = 0;
    unsigned code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0u) != 0x80u) return 0;
        code = (code << 6) | (byte(i + k) & 0x3Fu);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    char escaped[8];
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
            out += escaped;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (const std::size_t length = utf8Length(text, i); length != 0) {
            out.append(text, i, length);
            i += length;
            continue;
        } else {
            // Not UTF-8: the byte as the code point of the same value.
            std::snprintf(escaped, sizeof escaped, "\\u00%02X", c);
            out += escaped;
        }
        ++i;
    }
    out += '"';
    return out;
}

void printMessages(std::istream& in, const std::string* file) {
    std::string line;
    long number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        for (const Bootrom::Message& message : Bootrom::parse(line)) {
            std::string json = "{";
            if (file != nullptr) json += "\"file\":" + jsonString(*file) + ",";
            json += "\"line\":" + std::to_string(number);
            json += ",\"type\":" + jsonString(Bootrom::typeName(message.type));
            json += ",\"parameters\":[";
            for (std::size_t k = 0; k < message.parameters.size(); ++k)
                json += (k == 0 ? "" : ",") + jsonString(message.parameters[k]);
            json += "],\"ok\":";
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
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (arg == "--version") {
            rdx::printVersion("rdx-bootrom");
            return 0;
        }
        if (arg.size() > 1 && arg[0] == '-') {
            std::cerr << "rdx-bootrom: unknown option " << arg << "\n" << kUsage;
            return 2;
        }
        inputs.push_back(arg);
    }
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
            std::cerr << "rdx-bootrom: cannot read " << input << ": " << std::strerror(errno) << "\n";
            status = 2;
            continue;
        }
        printMessages(file, named ? &input : nullptr);
        if (file.bad()) {
            std::cerr << "rdx-bootrom: error while reading " << input << "\n";
            status = 2;
        }
    }
    return status;
}
