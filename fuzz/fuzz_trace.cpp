// rdx-trace's reader and rebuild on arbitrary bytes: the first byte picks the reader's
// chunk (small ones cut lines into pieces), the rest is the trace. Every line given is
// counted, every occurrence is written as one JSON line and one timeline line, and the
// views of a parsed line lie inside it.
#include "fuzz/fuzz_support.h"

#include "rdx-trace/output.h"
#include "rdx-trace/reader.h"
#include "rdx-trace/rebuild.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using rdxfuzz::check;

bool inside(std::string_view part, std::string_view whole) {
    return part.empty() ||
           (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

// One line of output, no control character in it.
void checkOneLine(const std::string& out) {
    check(!out.empty() && out.back() == '\n');
    for (std::size_t i = 0; i + 1 < out.size(); ++i)
        check(static_cast<unsigned char>(out[i]) >= 0x20 || out[i] == '\t');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t chunk = 16 + data[0] * 4;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;
    std::size_t at = 0;
    rdxtrace::LineReader reader(
        [&](char* to, std::size_t room) -> long {
            // A few bytes at a time, as a pipe may give them.
            const std::size_t n = std::min({room, length - at, std::size_t{7}});
            std::memcpy(to, text + at, n);
            at += n;
            return static_cast<long>(n);
        },
        chunk);
    const std::vector<std::string> names{"a", "b"};
    long long occurrences = 0;
    rdxtrace::Rebuilder rebuild([&](const rdxtrace::Occurrence& o) {
        ++occurrences;
        check(o.count <= o.fields.size());
        std::string json;
        rdxtrace::appendJson(json, o, names);
        checkOneLine(json);
        std::string timeline;
        rdxtrace::appendTimeline(timeline, o, names);
        checkOneLine(timeline);
    });
    long long given = 0;
    bool continued = false; // the next piece belongs to the line before
    rdxtrace::LineReader::Got got;
    while (reader.next(got)) {
        if (!continued) ++given;
        continued = got.more;
        check(got.text.size() <= chunk);
        rdxtrace::Line line;
        if (rdxtrace::parseLine(got.text, line)) {
            for (const std::string_view part :
                 {line.stamp, line.thread, line.component, line.file, line.function, line.text})
                check(inside(part, got.text));
        }
        rebuild.add(got.text, 1, reader.lineNumber(), got.cut, got.tooLong, got.more);
    }
    check(!reader.failed());
    const rdxtrace::Summary& summary = rebuild.finish();
    // A line glued to the next run's is counted as the two it was.
    check(summary.lines >= given);
    check(summary.unplaced <= summary.lines);
    std::string json;
    rdxtrace::appendJsonSummary(json, &summary, "a", {}, rdxtrace::SummaryShape::Row);
    checkOneLine(json);
    json.clear();
    rdxtrace::appendJsonSummary(json, nullptr, "b", "unread", rdxtrace::SummaryShape::File);
    checkOneLine(json);
    std::string timeline;
    rdxtrace::appendTimelineSummary(timeline, summary, "a");
    check(!timeline.empty() && timeline.back() == '\n');
    (void)occurrences;
    return 0;
}
