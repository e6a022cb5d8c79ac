// rdx-bootrom: classifies engine console text line by line, one JSON object per
// message on stdout. Trace lines go to stderr only.
#include "factory/bootrom.h"
#include "rdxhost/text.h"
#include "rdx/version.h"
#include "rdxhost/trace_settings.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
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

#if defined(_WIN32)
int openInput(const char* path) {
    return _open(path, _O_RDONLY | _O_BINARY);
}
long readSome(int fd, char* to, std::size_t size) {
    return _read(fd, to, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
void closeInput(int fd) {
    _close(fd);
}
constexpr int kStdin = 0;
#else
int openInput(const char* path) {
    return ::open(path, O_RDONLY);
}
long readSome(int fd, char* to, std::size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, to, size);
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
}
void closeInput(int fd) {
    ::close(fd);
}
constexpr int kStdin = STDIN_FILENO;
#endif

// JSON lines gathered here and written a block at a time. Each message is written
// straight into the block, which is made room for first: no check per byte.
class Output {
public:
    Output() : block_(kBlock) {}
    // Where up to `size` bytes may be written; what came before is written out first if
    // the block has no room left.
    char* room(std::size_t size) {
        if (block_.size() - used_ < size) {
            flush();
            if (block_.size() < size) block_.resize(size);
        }
        return block_.data() + used_;
    }
    // The bytes up to `end` (within the last room) are done.
    void commit(const char* end) { used_ = static_cast<std::size_t>(end - block_.data()); }
    void flush() {
        if (used_ != 0) std::fwrite(block_.data(), 1, used_, stdout);
        used_ = 0;
        std::fflush(stdout);
    }

private:
    static constexpr std::size_t kBlock = 1u << 16;
    std::vector<char> block_;
    std::size_t used_ = 0;
};

char* put(char* to, std::string_view text) {
    std::memcpy(to, text.data(), text.size());
    return to + text.size();
}

class Printer {
public:
    Printer(Output& output, const std::string* file) : output_(output) {
        // The same for every message of this input: built once.
        prefix_ = "{";
        if (file != nullptr) {
            prefix_ += "\"file\":";
            if (!rdxtext::appendJsonString(prefix_, *file)) {
                prefix_ += ",\"fileHex\":\"";
                prefix_ += rdxtext::hexOf(*file);
                prefix_ += '"';
            }
            prefix_ += ',';
        }
        prefix_ += "\"line\":";
    }

    void line(const char* begin, std::size_t size) {
        ++number_;
        if (size > 0 && begin[size - 1] == '\r') --size;
        for (const Bootrom::Found& found : classifier_.classify(std::string_view(begin, size)))
            print(found);
    }

private:
    // ",\"type\":\"NAME\",\"parameters\":[", built once for each type.
    static std::string_view typeField(zell::dvcprx::tuif::MessageType type) {
        static const auto fields = [] {
            std::array<std::string, kTypes> out;
            for (int k = 0; k < kTypes; ++k) {
                std::string& field = out[static_cast<std::size_t>(k)];
                field = ",\"type\":";
                rdxtext::appendJsonString(field,
                                          Bootrom::typeName(static_cast<zell::dvcprx::tuif::MessageType>(k)));
                field += ",\"parameters\":[";
            }
            return out;
        }();
        return fields[static_cast<std::size_t>(type) < fields.size() ? static_cast<std::size_t>(type)
                                                                     : fields.size() - 1];
    }
    static constexpr int kTypes = zell::dvcprx::tuif::MessageType_Other + 2; // the last: "UNKNOWN"

    void print(const Bootrom::Found& found) {
        static constexpr std::string_view kParametersHex = ",\"parametersHex\":{";
        static constexpr std::string_view kFlags[2][2] = {
            {",\"ok\":false,\"failed\":false}\n", ",\"ok\":false,\"failed\":true}\n"},
            {",\"ok\":true,\"failed\":false}\n", ",\"ok\":true,\"failed\":true}\n"}};
        const std::span<const std::string_view> parameters = found.parameters();
        // The most this message can take: each parameter escaped at its worst, and again
        // in hex with its index.
        const std::string_view head = typeField(found.type);
        std::size_t most =
            prefix_.size() + 24 + head.size() + kParametersHex.size() + kFlags[0][0].size() + 2;
        for (const std::string_view parameter : parameters)
            most += rdxtext::jsonStringBound(parameter.size()) + 2 * parameter.size() + 32;
        char* to = output_.room(most);
        to = put(to, prefix_);
        to = std::to_chars(to, to + 24, number_).ptr;
        to = put(to, head);
        std::array<bool, 2> lossy{};
        bool anyLossy = false;
        for (std::size_t k = 0; k < parameters.size(); ++k) {
            if (k != 0) *to++ = ',';
            bool valid = true;
            to = rdxtext::writeJsonString(to, parameters[k], valid);
            lossy[k] = !valid;
            anyLossy = anyLossy || !valid;
        }
        *to++ = ']';
        if (anyLossy) {
            to = put(to, kParametersHex);
            bool first = true;
            for (std::size_t k = 0; k < parameters.size(); ++k) {
                if (!lossy[k]) continue;
                if (!first) *to++ = ',';
                first = false;
                *to++ = '"';
                to = std::to_chars(to, to + 24, k).ptr;
                to = put(to, "\":\"");
                to = rdxtext::writeHex(to, parameters[k]);
                *to++ = '"';
            }
            *to++ = '}';
        }
        to = put(to, kFlags[found.ok ? 1 : 0][found.failed ? 1 : 0]);
        output_.commit(to);
    }

    Output& output_;
    Bootrom::LineClassifier classifier_;
    std::string prefix_;
    long number_ = 0;
};

// Reads `fd` to its end a block at a time and hands each line to the printer (split at LF,
// the last one also without). False when a read failed.
bool printMessages(int fd, Output& output, const std::string* file) {
    Printer printer(output, file);
    std::vector<char> buffer(1u << 16);
    std::size_t filled = 0;
    bool ok = true;
    for (;;) {
        // A line longer than the buffer makes it grow.
        if (filled == buffer.size()) buffer.resize(buffer.size() * 2);
        const long n = readSome(fd, buffer.data() + filled, buffer.size() - filled);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        const std::size_t end = filled + static_cast<std::size_t>(n);
        std::size_t start = 0;
        for (std::size_t from = filled;;) {
            const void* newline = std::memchr(buffer.data() + from, '\n', end - from);
            if (newline == nullptr) break;
            const std::size_t at =
                static_cast<std::size_t>(static_cast<const char*>(newline) - buffer.data());
            printer.line(buffer.data() + start, at - start);
            start = from = at + 1;
        }
        std::memmove(buffer.data(), buffer.data() + start, end - start);
        filled = end - start;
        // What came so far is written before waiting for more input.
        output.flush();
    }
    if (filled > 0) printer.line(buffer.data(), filled);
    output.flush();
    return ok;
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
    std::cout.flush();
    Output output;
    if (inputs.empty()) {
        if (!printMessages(kStdin, output, nullptr)) {
            std::cerr << "rdx-bootrom: error while reading stdin\n";
            return 2;
        }
        return 0;
    }
    const bool named = inputs.size() > 1;
    int status = 0;
    for (const std::string& input : inputs) {
        const bool isStdin = input == "-";
        const int fd = isStdin ? kStdin : openInput(input.c_str());
        if (fd < 0) {
            std::cerr << "rdx-bootrom: cannot read " << rdxtext::printable(input) << ": "
                      << std::strerror(errno) << "\n";
            status = 2;
            continue;
        }
        const bool ok = printMessages(fd, output, named ? &input : nullptr);
        if (!isStdin) closeInput(fd);
        if (!ok) {
            std::cerr << "rdx-bootrom: error while reading " << rdxtext::printable(input) << "\n";
            status = 2;
        }
    }
    return status;
}
