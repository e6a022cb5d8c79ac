// The layout (see README): time SP "(" thread ")" SP tag [SP component SP file SP function ":"]
// [SP text]; the older layout is the same without time and thread.
#include "rdx-trace/reader.h"

#include "interfaces/logging.h"

#include <cstring>

namespace rdxtrace {
namespace {

// Splits a byte stream into lines and each line into its parts, as views into the text rather than
// copies. LineReader keeps one buffer of fixed size, gives out views into it and moves its bytes
// when it refills, so a line has to be used up before the next is asked for. parseLine peels the
// parts off from the left and leans on parseStamp for the time; nextStampAt uses the same check to
// find a second stamped line inside a line.
bool digits(std::string_view text, std::size_t at, std::size_t count, long long& value) {
    value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// Counts days from 1970-01-01 with years that begin in March, so a leap day is the last of its
// year and shifts no month. For 1970-01-01 the year becomes 1969: era 4, year of era 369, day of
// year 306, day of era 135080, and 4 * 146097 + 135080 - 719468 is 0.
long long daysFromCivil(long long y, long long m, long long d) {
    y -= m <= 2 ? 1 : 0;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

constexpr std::size_t kStampSize = 24;

} // namespace

bool parseStamp(std::string_view text, long long& time) {
    if (text.size() < kStampSize || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != '.' || text[23] != 'Z')
        return false;
    long long y, mo, d, h, mi, s, ms;
    if (!digits(text, 0, 4, y) || !digits(text, 5, 2, mo) || !digits(text, 8, 2, d) ||
        !digits(text, 11, 2, h) || !digits(text, 14, 2, mi) || !digits(text, 17, 2, s) ||
        !digits(text, 20, 3, ms))
        return false;
    // A second of 60 is let through for leap seconds and gives the same time as second 0 of the
    // next minute.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return false;
    // 1970-01-02T00:01:02.003Z is day 1, so 1441 minutes, 86460000 ms, and with the seconds and
    // milliseconds 86462003.
    time = ((daysFromCivil(y, mo, d) * 24 + h) * 60 + mi) * 60000 + s * 1000 + ms;
    return true;
}

void formatStamp(long long time, char out[24]) {
    zell::log::writeTraceTime(time, out);
}

// On false the line may already hold some parts, so its fields count only after true.
bool parseLine(std::string_view raw, Line& line) {
    line = Line{};
    std::string_view rest = raw;
    // A failed stamp leaves both the time and the rest untouched, and the text is then read as the
    // older layout.
    if (rest.size() > kStampSize && rest[kStampSize] == ' ' && parseStamp(rest, line.time)) {
        line.stamped = true;
        line.stamp = rest.substr(0, kStampSize);
        rest.remove_prefix(kStampSize + 1);
        // The thread's name may hold parentheses: it ends before ") [".
        if (rest.empty() || rest[0] != '(') return false;
        // In "(a (b)) [2]" the match is at 6, which gives the thread "a (b)"; dropping 8
        // characters leaves the tag's bracket in front.
        const std::size_t close = rest.find(") [");
        if (close == std::string_view::npos) return false;
        line.thread = rest.substr(1, close - 1);
        rest.remove_prefix(close + 2);
    }
    if (rest.size() < 3 || rest[0] != '[') return false;
    const std::size_t tagEnd = rest.find(']');
    if (tagEnd == std::string_view::npos) return false;
    const std::string_view tag = rest.substr(1, tagEnd - 1);
    if (tag == "1" || tag == "2") {
        line.kind = Line::Kind::Trace;
        line.level = tag[0] - '0';
    } else if (tag == "FATAL") {
        line.kind = Line::Kind::Fatal;
    } else if (tag == "EVENT") {
        line.kind = Line::Kind::Event;
    } else if (tag == "SYSLOG") {
        line.kind = Line::Kind::Syslog;
    } else {
        return false;
    }
    rest.remove_prefix(tagEnd + 1);
    if (line.kind == Line::Kind::Syslog) {
        if (!rest.empty() && rest[0] == ' ') rest.remove_prefix(1);
        line.text = rest;
        return true;
    }
    // SP component SP file SP function ":" [SP text]
    if (rest.empty() || rest[0] != ' ') return false;
    rest.remove_prefix(1);
    const std::size_t componentEnd = rest.find(' ');
    // Position 0 would be an empty component, from two spaces in a row.
    if (componentEnd == std::string_view::npos || componentEnd == 0) return false;
    line.component = rest.substr(0, componentEnd);
    rest.remove_prefix(componentEnd + 1);
    const std::size_t fileEnd = rest.find(' ');
    if (fileEnd == std::string_view::npos || fileEnd == 0) return false;
    line.file = rest.substr(0, fileEnd);
    rest.remove_prefix(fileEnd + 1);
    // A qualified name holds "::" but never ": ".
    const std::size_t colon = rest.find(": ");
    // The first ": " ends the function and later ones stay in the text: "A::b: x: y" gives "A::b"
    // and "x: y".
    if (colon != std::string_view::npos) {
        line.function = rest.substr(0, colon);
        line.text = rest.substr(colon + 2);
    } else if (!rest.empty() && rest.back() == ':') {
        line.function = rest.substr(0, rest.size() - 1);
    } else {
        return false;
    }
    return !line.function.empty();
}

// Looks for the stamp's last character with the thread's opening after it, then checks the 24
// characters that end there. With 10 characters before a stamped line the Z is at 33 and the
// result is 10.
std::size_t nextStampAt(std::string_view raw) {
    for (std::size_t at = raw.find("Z (", 1); at != std::string_view::npos; at = raw.find("Z (", at + 1)) {
        // Without this the subtraction below would wrap around.
        if (at < kStampSize - 1) continue;
        long long time = 0;
        const std::size_t begin = at - (kStampSize - 1);
        if (begin > 0 && parseStamp(raw.substr(begin), time)) return begin;
    }
    return std::string_view::npos;
}

LineReader::LineReader(Read read, std::size_t chunk)
    : mRead(std::move(read)), mBuffer(new char[chunk]), mSize(chunk) {}

// Moves the unread bytes to the front and reads once behind them, which invalidates views given
// out before. False means nothing was added: the stream ended, the read failed or the buffer is
// full.
bool LineReader::fill() {
    if (mBegin > 0) {
        std::memmove(mBuffer.get(), mBuffer.get() + mBegin, mEnd - mBegin);
        mEnd -= mBegin;
        mBegin = 0;
    }
    while (!mEof && mEnd < mSize) {
        const long n = mRead(mBuffer.get() + mEnd, mSize - mEnd);
        if (n < 0) {
            mFailed = true;
            mEof = true;
        } else if (n == 0) {
            mEof = true;
        } else {
            mEnd += static_cast<std::size_t>(n);
            return true;
        }
    }
    return false;
}

bool LineReader::next(Got& got) {
    got = Got{};
    // How far the line feed has been looked for, so bytes kept across a refill are not scanned
    // again.
    std::size_t searched = mBegin;
    for (;;) {
        const char* begin = mBuffer.get() + searched;
        const void* lf = std::memchr(begin, '\n', mEnd - searched);
        if (lf != nullptr) {
            const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(lf) - mBuffer.get());
            std::size_t end = at;
            if (end > mBegin && mBuffer[end - 1] == '\r') --end;
            got.text = std::string_view(mBuffer.get() + mBegin, end - mBegin);
            got.tooLong = mInLongLine;
            // A line in pieces is counted once, at its first piece.
            if (!mInLongLine) ++mLine;
            mInLongLine = false;
            mBegin = at + 1;
            return true;
        }
        searched = mEnd;
        if (mBegin == 0 && mEnd == mSize) {
            // A line longer than the chunk: its pieces, each flagged.
            got.text = std::string_view(mBuffer.get(), mEnd);
            got.tooLong = true;
            got.more = true;
            if (!mInLongLine) ++mLine;
            mInLongLine = true;
            mBegin = mEnd;
            return true;
        }
        const std::size_t kept = mBegin;
        if (!fill()) {
            // After a read error the unfinished rest is not given out; at a plain end it is, as
            // cut.
            if (mFailed || mBegin == mEnd) return false;
            got.text = std::string_view(mBuffer.get() + mBegin, mEnd - mBegin);
            got.cut = true;
            got.tooLong = mInLongLine;
            if (!mInLongLine) ++mLine;
            mInLongLine = false;
            mBegin = mEnd;
            return true;
        }
        // The refill moved everything down by the old begin, and this position has to follow:
        // begin 100 and searched 150 become 0 and 50.
        searched -= kept;
    }
}

} // namespace rdxtrace
