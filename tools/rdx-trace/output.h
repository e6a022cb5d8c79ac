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

// `names` are the inputs' names: each occurrence says its own.
void appendTimeline(std::string& out, const Occurrence& o, const std::vector<std::string>& names);
void appendTimelineSummary(std::string& out, const Summary& summary, const std::string& file);
void appendJson(std::string& out, const Occurrence& o, const std::vector<std::string>& names);

// A summary as one JSON object: a fleet's row (--summary), a file's or a run's (--json).
// Without a summary (the file could not be read) every value is null and `error` says why.
enum class SummaryShape { Row, File, Run };
void appendJsonSummary(std::string& out, const Summary* summary, const std::string& file,
                       std::string_view error, SummaryShape shape);

} // namespace rdxtrace
