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

void reportCannotWrite(const std::string& path) {
    std::cerr << kTool << ": cannot write " << rdxtext::printable(path) << ": "
              << std::strerror(errno != 0 ? errno : EIO) << "\n";
}

bool writePage(const std::string& path, DiagramPage& page, const Summary& summary, const std::string& title) {
    std::ofstream out(path, std::ios::binary);
    if (out) page.write(out, summary, title);
    if (out) out.close();
    if (!out) {
        reportCannotWrite(path);
        return false;
    }
    return true;
}

bool writeScript(const std::string& path, const std::string& text) {
    std::ofstream to(path, std::ios::binary);
    if (to) to << text;
    if (to) to.close();
    if (!to) {
        reportCannotWrite(path);
        return false;
    }
    return true;
}

// The inputs rebuilt a group at a time: each file a controller of its own, or all of them one
// when joined.
class Tool {
public:
    explicit Tool(const Options& options)
        : mOptions(options), mNames(options.inputs), mSummaryOnly(options.output == Options::Output::Summary),
          mJson(options.output == Options::Output::Json) {
        if (!options.diagram.empty()) mPage = std::make_unique<DiagramPage>();
        if (!options.script.empty()) mScript = std::make_unique<ScriptWriter>();
    }

    int run() {
        const std::size_t groups = mOptions.join ? 1 : mNames.size();
        for (std::size_t g = 0; g < groups && mStatus != 2; ++g)
            group(g);
        if (const int e = mOut.finish(); e != 0) {
            std::cerr << kTool << ": cannot write the output: " << std::strerror(e) << "\n";
            return rdxtools::kLostOutputStatus;
        }
        return mStatus;
    }

private:
    void group(std::size_t g) {
        const std::size_t firstInput = mOptions.join ? 0 : g;
        const std::size_t endInput = mOptions.join ? mNames.size() : g + 1;
        std::string file = mNames[firstInput];
        for (std::size_t i = firstInput + 1; i < endInput; ++i)
            file += " + " + mNames[i];
        Rebuilder rebuild([&](const Occurrence& o) { occurrence(o); },
                          [&](const Summary& run, bool last) {
                              // A file of one run: its file summary says it all, for people.
                              if (mSummaryOnly || (!mJson && last && run.run == 1)) return;
                              if (mJson)
                                  appendJsonSummary(mOut.buffer(), &run, file, {}, SummaryShape::Run);
                              else
                                  appendTimelineSummary(mOut.buffer(), run, file);
                          });
        std::string failure = readGroup(firstInput, endInput, rebuild);
        const Summary& summary = rebuild.finish();
        if (failure.empty() && summary.lines > 0 && summary.parsed == 0) {
            std::cerr << kTool << ": " << rdxtext::printable(file)
                      << ": not a trace (no line of it is one)\n";
            failure = "not a trace: no line of it is a trace line";
            mStatus = 1;
        }
        // A file that could not be read at all has a row that says so, and nothing else.
        const bool unread = !failure.empty() && summary.lines == 0;
        if (mSummaryOnly)
            appendJsonSummary(mOut.buffer(), unread ? nullptr : &summary, file, failure, SummaryShape::Row);
        else if (mJson)
            appendJsonSummary(mOut.buffer(), unread ? nullptr : &summary, file, failure, SummaryShape::File);
        else if (!unread)
            appendTimelineSummary(mOut.buffer(), summary, file);
        mOut.maybeFlush();
        if (mScript && g == 0) {
            if (!writeScript(mOptions.script, mScript->script(summary, file))) mStatus = 2;
            mScript.reset();
        }
        if (mPage && g == 0) {
            if (!writePage(mOptions.diagram, *mPage, summary, std::string(kTool) + " " + file)) mStatus = 2;
            mPage.reset();
        }
    }

    void occurrence(const Occurrence& o) {
        if (mScript) mScript->add(o);
        if (mSummaryOnly) return;
        if (mJson)
            appendJson(mOut.buffer(), o, mNames);
        else
            appendTimeline(mOut.buffer(), o, mNames);
        mOut.maybeFlush();
        if (mPage) mPage->add(o);
    }

    // The group's inputs read in turn; the first one's failure, or empty.
    std::string readGroup(std::size_t firstInput, std::size_t endInput, Rebuilder& rebuild) {
        std::string failure;
        for (std::size_t i = firstInput; i < endInput; ++i) {
            const std::string e = readInput(mNames[i], static_cast<int>(i), rebuild);
            if (e.empty()) continue;
            std::cerr << kTool << ": cannot read " << rdxtext::printable(mNames[i]) << ": " << e << "\n";
            mStatus = 1;
            if (failure.empty()) failure = mNames.size() > 1 && mOptions.join ? mNames[i] + ": " + e : e;
        }
        return failure;
    }

    const Options& mOptions;
    const std::vector<std::string>& mNames;
    const bool mSummaryOnly;
    const bool mJson;
    Writer mOut{stdout};
    int mStatus = 0;
    std::unique_ptr<DiagramPage> mPage;
    std::unique_ptr<ScriptWriter> mScript;
};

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
    return Tool(options).run();
}
