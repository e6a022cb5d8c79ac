// rdx-bootrom: classifies engine console text line by line, one JSON object per
// message on stdout. Trace lines go to stderr only.
#include "rdx-bootrom/pipeline.h"
#include "rdx/version.h"
#include "common/options.h"
#include "common/stop_signals.h"
#include "harness/text.h"
#include "harness/trace_settings.h"

#include "interfaces/logging.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <sched.h>
#include <unistd.h>
#endif

namespace {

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
    "\"parametersHex\" from parameter index to hex). \"--\" ends the options. Trace lines go to\n"
    "stderr, at the level DUS_TRACE_LEVEL sets (0 none, 1 default, 2 all).\n"
    "--help (-h) prints this text, --version the name and version; each stands alone.\n"
    "A line longer than 1 MiB (1048576 bytes) is classified on its first MiB, the rest of\n"
    "it skipped; its messages then also hold \"cut\":true and \"length\", the whole\n"
    "line's length in bytes without its LF.\n"
    "SIGINT or SIGTERM stops the reading; the lines read before it are written whole, and\n"
    "the status is 128 + the signal's number (130, 143).\n"
    "Exit status: 0 done, 2 an input could not be read, the output could not be written (a\n"
    "full disk, a closed pipe: named on stderr) or the arguments are wrong.\n";

#if defined(_WIN32)
int openInput(const char* path) {
    return _open(path, _O_RDONLY | _O_BINARY);
}
void closeInput(int fd) {
    _close(fd);
}
constexpr int kStdin = 0;
#else
int openInput(const char* path) {
    return ::open(path, O_RDONLY);
}
#endif

// A stop signal ends the reading there, as the end of the input would; what was read is
// written whole.
#if defined(_WIN32)
long readSome(int fd, char* to, std::size_t size) {
    if (rdxtools::stopSignal() != 0) return 0;
    return _read(fd, to, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
#else
long readSome(int fd, char* to, std::size_t size) {
    for (;;) {
        if (rdxtools::stopSignal() != 0) return 0;
        const ssize_t n = ::read(fd, to, size);
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
}
void closeInput(int fd) {
    ::close(fd);
}
constexpr int kStdin = STDIN_FILENO;
#endif

#if defined(_WIN32)
int writeSome(const char* from, std::size_t size) {
    return _write(1, from, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
}
#else
long writeSome(const char* from, std::size_t size) {
    return static_cast<long>(::write(STDOUT_FILENO, from, size));
}
#endif

// The processors this process may run on (its affinity, where that can be read).
unsigned usableProcessors() {
#if defined(__linux__)
    cpu_set_t set;
    // If the affinity cannot be read, the count below is used instead.
    if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
#endif
    // May be 0 when the count is unknown. main asks for more than one processor, so 0 leaves the
    // classifying to the calling thread.
    return std::thread::hardware_concurrency();
}

// stdout and stderr of the process.
class StandardSink : public rdxbootrom::Sink {
public:
    // Loops until the last byte is out, since a pipe may take only part of a block: of 100 bytes
    // with 60 taken, the next round offers the 40 left.
    int write(const char* bytes, std::size_t size) override {
        while (size > 0) {
            const long n = writeSome(bytes, size);
            if (n < 0 && errno == EINTR) continue;
            // A write that takes nothing sets no errno, so it is reported as EIO; returning 0 here
            // would pass for success.
            if (n <= 0) return n == 0 ? EIO : errno;
            bytes += n;
            size -= static_cast<std::size_t>(n);
        }
        return 0;
    }
    // Flushed at once, so a message shows up while later inputs are still being read.
    void note(std::string_view text) override { std::cerr << text << std::flush; }
};

// Every input into the pipeline, stdin when there is none; 2 when one could not be read.
int readInputs(rdxbootrom::Pipeline& pipeline, const std::vector<std::string>& inputs) {
    const std::string stdinName = "stdin";
    int status = 0;
    const auto readInput = [&](int fd, const std::string& name, const std::string* file) {
        const bool ok =
            pipeline.add([fd](char* to, std::size_t size) { return readSome(fd, to, size); }, file);
        if (!ok) {
            pipeline.note("rdx-bootrom: error while reading " + name + "\n");
            status = 2;
        }
    };
    if (inputs.empty()) readInput(kStdin, stdinName, nullptr);
    const bool named = inputs.size() > 1;
    for (const std::string& input : inputs) {
        if (pipeline.failed() || rdxtools::stopSignal() != 0) break;
        const bool isStdin = input == "-";
        const int fd = isStdin ? kStdin : openInput(input.c_str());
        if (fd < 0) {
            pipeline.note("rdx-bootrom: cannot read " + rdxtext::printable(input) + ": " +
                          std::strerror(errno) + "\n");
            status = 2;
            continue;
        }
        readInput(fd, rdxtext::printable(input), named ? &input : nullptr);
        if (!isStdin) closeInput(fd);
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    rdxtools::binaryStandardStreams();
    const rdxtools::CommandLine line = rdxtools::parseCommandLine(argc, argv, {});
    using Outcome = rdxtools::CommandLine::Outcome;
    if (line.outcome == Outcome::Wrong) return rdxtools::usageError("rdx-bootrom", line.error);
    if (line.outcome != Outcome::Run) {
        if (line.outcome == Outcome::Help)
            std::cout << kUsage;
        else
            rdx::printVersion("rdx-bootrom");
        return rdxtools::finishOutput("rdx-bootrom", "the output", 0);
    }
    const std::vector<std::string>& inputs = line.operands;
    rdxtext::warnAboutTraceSettings("rdx-bootrom", false, std::cerr);
    std::cout.flush();
    // A closed pipe is a write error like any other, reported and not a silent end.
    rdxtools::reportClosedPipes();
    // The stop signal cuts the reading thread's read alone: every other thread blocks it.
    rdxtools::catchStopSignals();
    StandardSink sink;
    rdxbootrom::Pipeline::Limits limits;
    // Reading and writing take little: a classifying thread for each processor, unless every
    // trace line is written (those of a line's classification must come in input order).
    if (const unsigned processors = usableProcessors(); processors > 1 && trace_enabled(2) == 0)
        limits.classifiers = std::min(processors, 4u);
    // The pipeline's threads never take the stop signals: a write is never cut.
    rdxtools::blockStopSignals();
    rdxbootrom::Pipeline pipeline(sink, limits);
    rdxtools::unblockStopSignals();
    const int status = readInputs(pipeline, inputs);
    if (const int error = pipeline.finish(); error != 0) {
        std::cerr << "rdx-bootrom: cannot write the output: " << std::strerror(error) << "\n";
        return rdxtools::kLostOutputStatus;
    }
    if (rdxtools::stopSignal() != 0) {
        std::cerr << "rdx-bootrom: stopped by signal " << rdxtools::stopSignal()
                  << "; the lines read before it are written\n";
        return 128 + rdxtools::stopSignal();
    }
    return status;
}
