// rdx-trace: rebuilds what happened from trace files, in one pass and bounded memory.
#include "common/options.h"
#include "rdx-trace/options.h"
#include "rdx-trace/output.h"
#include "rdx-trace/page.h"
#include "rdx-trace/reader.h"
#include "rdx-trace/rebuild.h"
#include "rdx-trace/script.h"
#include "rdx/version.h"
#include "harness/text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using namespace rdxtrace;

constexpr std::size_t kChunk = 1u << 20;
constexpr const char* kTool = "rdx-trace";

// One input read to its end; its error, or empty.
std::string readInput(const std::string& name, int index, Rebuilder& rebuild) {
    std::FILE* file = stdin;
    if (name != "-") {
        struct stat st {};
        if (::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return "is a directory";
        file = std::fopen(name.c_str(), "rb");
        if (file == nullptr) return std::strerror(errno);
    }
    int readError = 0;
    LineReader reader(
        [file, &readError](char* to, std::size_t size) -> long {
            errno = 0;
            const std::size_t n = std::fread(to, 1, size, file);
            if (n == 0 && std::ferror(file) != 0) {
                readError = errno != 0 ? errno : EIO;
                return -1;
            }
            return static_cast<long>(n);
        },
        kChunk);
    LineReader::Got got;
    while (reader.next(got))
        rebuild.add(got.text, index, reader.lineNumber(), got.cut, got.tooLong, got.more);
    if (file != stdin) std::fclose(file);
    if (reader.failed()) return std::string("error while reading: ") + std::strerror(readError);
    return {};
}

bool writePage(const std::string& path, DiagramPage& page, const Summary& summary, const std::string& title) {
    std::ofstream out(path, std::ios::binary);
    if (out) page.write(out, summary, title);
    if (out) out.close();
    if (!out) {
        std::cerr << kTool << ": cannot write " << rdxtext::printable(path) << ": "
                  << std::strerror(errno != 0 ? errno : EIO) << "\n";
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    rdxtools::binaryStandardStreams();
    rdxtools::reportClosedPipes();
    Options options;
    std::string error;
    switch (parseOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    case Parsed::Help:
        std::cout << kUsage;
        return rdxtools::finishOutput(kTool, "the output", 0);
    case Parsed::Version:
        rdx::printVersion(kTool);
        return rdxtools::finishOutput(kTool, "the output", 0);
    case Parsed::Error:
        return rdxtools::usageError(kTool, error);
    case Parsed::Run:
        break;
    }
    if (options.inputs.empty()) options.inputs.push_back("-");
    const std::vector<std::string>& names = options.inputs;

    Writer out(stdout);
    int status = 0;
    const bool summaryOnly = options.output == Options::Output::Summary;
    const bool json = options.output == Options::Output::Json;
    std::unique_ptr<DiagramPage> page;
    if (!options.diagram.empty()) page = std::make_unique<DiagramPage>();
    std::unique_ptr<ScriptWriter> script;
    if (!options.script.empty()) script = std::make_unique<ScriptWriter>();

    // Each file is a controller of its own, or all of them one when joined.
    const std::size_t groups = options.join ? 1 : names.size();
    for (std::size_t g = 0; g < groups && status != 2; ++g) {
        const std::size_t firstInput = options.join ? 0 : g;
        const std::size_t endInput = options.join ? names.size() : g + 1;
        std::string file = names[firstInput];
        for (std::size_t i = firstInput + 1; i < endInput; ++i)
            file += " + " + names[i];
        Rebuilder rebuild(
            [&](const Occurrence& o) {
                if (script) script->add(o);
                if (summaryOnly) return;
                if (json)
                    appendJson(out.buffer(), o, names);
                else
                    appendTimeline(out.buffer(), o, names);
                out.maybeFlush();
                if (page) page->add(o);
            },
            [&](const Summary& run, bool last) {
                // A file of one run: its file summary says it all, for people.
                if (summaryOnly || (!json && last && run.run == 1)) return;
                if (json)
                    appendJsonSummary(out.buffer(), &run, file, {}, SummaryShape::Run);
                else
                    appendTimelineSummary(out.buffer(), run, file);
            });
        std::string failure;
        for (std::size_t i = firstInput; i < endInput; ++i) {
            const std::string e = readInput(names[i], static_cast<int>(i), rebuild);
            if (e.empty()) continue;
            std::cerr << kTool << ": cannot read " << rdxtext::printable(names[i]) << ": " << e << "\n";
            status = 1;
            if (failure.empty()) failure = names.size() > 1 && options.join ? names[i] + ": " + e : e;
        }
        const Summary& summary = rebuild.finish();
        if (failure.empty() && summary.lines > 0 && summary.parsed == 0) {
            std::cerr << kTool << ": " << rdxtext::printable(file)
                      << ": not a trace (no line of it is one)\n";
            failure = "not a trace: no line of it is a trace line";
            status = 1;
        }
        // A file that could not be read at all has a row that says so, and nothing else.
        const bool unread = !failure.empty() && summary.lines == 0;
        if (summaryOnly)
            appendJsonSummary(out.buffer(), unread ? nullptr : &summary, file, failure, SummaryShape::Row);
        else if (json)
            appendJsonSummary(out.buffer(), unread ? nullptr : &summary, file, failure, SummaryShape::File);
        else if (!unread)
            appendTimelineSummary(out.buffer(), summary, file);
        out.maybeFlush();
        if (script && g == 0) {
            const std::string text = script->script(summary, file);
            std::ofstream to(options.script, std::ios::binary);
            if (to) to << text;
            if (to) to.close();
            if (!to) {
                std::cerr << kTool << ": cannot write " << rdxtext::printable(options.script) << ": "
                          << std::strerror(errno != 0 ? errno : EIO) << "\n";
                status = 2;
            }
            script.reset();
        }
        if (page && g == 0) {
            if (!writePage(options.diagram, *page, summary, std::string(kTool) + " " + file)) status = 2;
            page.reset();
        }
    }
    if (const int e = out.finish(); e != 0) {
        std::cerr << kTool << ": cannot write the output: " << std::strerror(e) << "\n";
        return rdxtools::kLostOutputStatus;
    }
    return status;
}
