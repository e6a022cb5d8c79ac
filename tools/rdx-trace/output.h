#pragma once
// The occurrences and summaries as the tool writes them: a timeline for people, JSON lines
// for programs, and the run as a sequence-diagram page.

#include "rdx-trace/rebuild.h"

#include <cstdio>
#include <string>
#include <vector>

namespace rdxtrace {

// Buffered writes to a stream; a failed write is kept, and said by `finish`.
class Writer {
public:
    explicit Writer(std::FILE* out) : mOut(out) { mBuffer.reserve(kFlushAt * 2); }
    std::string& buffer() { return mBuffer; }
    void maybeFlush() {
        if (mBuffer.size() >= kFlushAt) flush();
    }
    void flush();
    // 0, or the errno of the first failed write.
    int finish();

private:
    static constexpr std::size_t kFlushAt = 1 << 20;
    std::FILE* mOut;
    std::string mBuffer;
    int mError = 0;
};

// `names` are the inputs' names, given in the occurrences when there are several.
void appendTimeline(std::string& out, const Occurrence& o, const std::vector<std::string>& names);
void appendTimelineSummary(std::string& out, const Summary& summary);
void appendJson(std::string& out, const Occurrence& o, const std::vector<std::string>& names);
// {"kind":"summary",...} or, for --summary, {"file":"...",...}.
void appendJsonSummary(std::string& out, const Summary& summary, const std::string* file);

} // namespace rdxtrace
