#pragma once
// Reading trace files: one line at a time from a stream in bounded chunks, and the parts of
// a line as the platform's logging service lays it out.

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>

namespace rdxtrace {

// One trace line, viewing the text it was parsed from.
struct Line {
    enum class Kind { Trace, Fatal, Event, Syslog };
    Kind kind = Kind::Trace;
    int level = 0; // 1 or 2 for trace lines, 0 for reports
    bool stamped = false;
    long long time = 0; // milliseconds since 1970 (UTC), when stamped
    std::string_view stamp;
    std::string_view thread; // empty in the older layout
    std::string_view component;
    std::string_view file; // "path:line"
    std::string_view function;
    std::string_view text;
};

// "2027-01-01T01:55:04.123Z" as milliseconds since 1970; false when it is not one.
bool parseStamp(std::string_view text, long long& time);
// The stamp's text of a time.
void formatStamp(long long time, char out[24]);

// Parses the layout with or without the time stamp and thread. False when `raw` is not a
// trace line.
bool parseLine(std::string_view raw, Line& line);

// Where, after its start, a line holds the beginning of another stamped line (a line cut
// by a process that died, with the next run's lines appended): npos when nowhere.
std::size_t nextStampAt(std::string_view raw);

// Lines of one stream, LF-terminated (a CR before the LF dropped), read in chunks of a
// fixed size: a line longer than the chunk is given in pieces, each flagged `tooLong`.
class LineReader {
public:
    // `read` fills up to `size` bytes and returns how many, 0 at the end, negative on error.
    using Read = std::function<long(char* to, std::size_t size)>;
    LineReader(Read read, std::size_t chunk);

    struct Got {
        std::string_view text;
        bool cut = false;     // the last line of the stream, without its LF
        bool tooLong = false; // a piece of a longer line
        bool more = false;    // a piece with more of its line to come
    };
    // The next line, valid until the next call; false at the end or on a read error.
    bool next(Got& got);
    bool failed() const { return mFailed; }
    long long lineNumber() const { return mLine; }

private:
    bool fill();

    Read mRead;
    std::unique_ptr<char[]> mBuffer;
    std::size_t mSize;
    std::size_t mBegin = 0;
    std::size_t mEnd = 0;
    bool mEof = false;
    bool mFailed = false;
    bool mInLongLine = false;
    long long mLine = 0;
};

} // namespace rdxtrace
