// rdx-trace: rebuilds what happened from trace files, in one pass and bounded memory.
#include "rdx-trace/options.h"
#include "common/options.h"
#include "rdx-trace/output.h"
#include "rdx-trace/page.h"
#include "rdx-trace/reader.h"
#include "rdx-trace/rebuild.h"
#include "rdx/version.h"
#include "rdxhost/text.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace rdxtrace;

// Every input's buffer together stays within this, however many files are merged.
constexpr std::size_t kBuffersTotal = 32u << 20;
constexpr std::size_t kChunkMost = 1u << 20;
constexpr std::size_t kChunkLeast = 16u << 10;
constexpr std::size_t kMergeMost = kBuffersTotal / kChunkLeast;

struct Input {
    std::string name;
    std::FILE* file = nullptr;
    bool ownsFile = false;
    std::unique_ptr<LineReader> reader;
    LineReader::Got got;
    bool has = false;
    long long key = LLONG_MIN; // its line's time; a line without one keeps the previous line's
    ~Input() {
        if (ownsFile) std::fclose(file);
    }
};

bool open(Input& input, std::size_t chunk) {
    if (input.name == "-") {
        input.file = stdin;
    } else {
        input.file = std::fopen(input.name.c_str(), "rb");
        if (input.file == nullptr) {
            std::cerr << "rdx-trace: cannot read " << rdxtext::printable(input.name) << ": "
                      << std::strerror(errno) << "\n";
            return false;
        }
        input.ownsFile = true;
    }
    std::FILE* file = input.file;
    input.reader = std::make_unique<LineReader>(
        [file](char* to, std::size_t size) -> long {
            const std::size_t n = std::fread(to, 1, size, file);
            if (n == 0 && std::ferror(file) != 0) return -1;
            return static_cast<long>(n);
        },
        chunk);
    return true;
}

bool advance(Input& input) {
    input.has = input.reader->next(input.got);
    if (input.has) {
        long long time = 0;
        if (parseStamp(input.got.text, time)) input.key = time;
    }
    return input.has;
}

bool readFailed(const Input& input) {
    if (!input.reader->failed()) return false;
    std::cerr << "rdx-trace: error while reading " << rdxtext::printable(input.name) << "\n";
    return true;
}

int lost(const std::string& what, int error) {
    std::cerr << "rdx-trace: cannot write " << what << ": " << std::strerror(error) << "\n";
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    rdxtools::binaryStandardStreams();
    Options options;
    std::string error;
    switch (parseOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    case Parsed::Help:
        std::cout << kUsage << std::flush;
        return std::cout.fail() ? 1 : 0;
    case Parsed::Version:
        rdx::printVersion("rdx-trace");
        return std::fflush(stdout) == 0 ? 0 : 1;
    case Parsed::Error:
        std::cerr << "rdx-trace: " << error << "\nTry 'rdx-trace --help'.\n";
        return 2;
    case Parsed::Run:
        break;
    }
    if (options.inputs.empty()) options.inputs.push_back("-");
    const bool merging = options.output != Options::Output::Summary && options.inputs.size() > 1;
    if (merging && options.inputs.size() > kMergeMost) {
        std::cerr << "rdx-trace: at most " << kMergeMost << " files are merged; --summary reads any number\n";
        return 2;
    }
    const std::size_t chunk =
        merging ? std::clamp(kBuffersTotal / options.inputs.size(), kChunkLeast, kChunkMost) : kChunkMost;

    Writer out(stdout);
    int status = 0;

    if (options.output == Options::Output::Summary) {
        for (const std::string& name : options.inputs) {
            Input input;
            input.name = name;
            if (!open(input, chunk)) {
                status = 1;
                continue;
            }
            Rebuilder rebuild([](const Occurrence&) {});
            while (advance(input))
                rebuild.add(input.got.text, 0, input.reader->lineNumber(), input.got.cut, input.got.tooLong);
            if (readFailed(input)) status = 1;
            appendJsonSummary(out.buffer(), rebuild.finish(), &name);
            out.maybeFlush();
        }
        if (const int e = out.finish(); e != 0) return lost("the output", e);
        return status;
    }

    std::vector<std::unique_ptr<Input>> inputs;
    std::vector<std::string> names;
    for (const std::string& name : options.inputs) {
        auto input = std::make_unique<Input>();
        input->name = name;
        if (!open(*input, chunk)) {
            status = 1;
            continue;
        }
        names.push_back(name);
        inputs.push_back(std::move(input));
    }
    std::unique_ptr<DiagramPage> page;
    if (!options.diagram.empty()) page = std::make_unique<DiagramPage>();
    const bool json = options.output == Options::Output::Json;
    Rebuilder rebuild([&](const Occurrence& o) {
        if (json)
            appendJson(out.buffer(), o, names);
        else
            appendTimeline(out.buffer(), o, names);
        out.maybeFlush();
        if (page) page->add(o);
    });
    for (auto& input : inputs)
        advance(*input);
    for (;;) {
        // The input whose line comes first; of equal times, the one named first.
        Input* next = nullptr;
        int index = 0;
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            if (!inputs[i]->has) continue;
            if (next == nullptr || inputs[i]->key < next->key) {
                next = inputs[i].get();
                index = static_cast<int>(i);
            }
        }
        if (next == nullptr) break;
        rebuild.add(next->got.text, index, next->reader->lineNumber(), next->got.cut, next->got.tooLong);
        advance(*next);
    }
    for (auto& input : inputs)
        if (readFailed(*input)) status = 1;
    const Summary& summary = rebuild.finish();
    if (json)
        appendJsonSummary(out.buffer(), summary, nullptr);
    else
        appendTimelineSummary(out.buffer(), summary);
    if (const int e = out.finish(); e != 0) return lost("the output", e);
    if (page) {
        std::string title = "rdx-trace";
        for (const std::string& name : names)
            title += " " + name;
        const std::string html = page->page(summary, title);
        std::FILE* file = std::fopen(options.diagram.c_str(), "wb");
        if (file == nullptr) return lost(rdxtext::printable(options.diagram), errno);
        const bool written = std::fwrite(html.data(), 1, html.size(), file) == html.size();
        const int e = errno;
        if (std::fclose(file) != 0 || !written)
            return lost(rdxtext::printable(options.diagram), e != 0 ? e : EIO);
    }
    return status;
}
