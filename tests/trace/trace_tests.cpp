// rdx-trace's reader and rebuild: the layouts, cut and interleaved lines, and its options.
#include "rdx-trace/options.h"
#include "rdx-trace/output.h"
#include "rdx-trace/reader.h"
#include "rdx-trace/rebuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace rdxtrace;

// A level-2 trace line as the platform writes it, at `ms` after midnight.
std::string line(long long ms, const std::string& thread, int level, const std::string& function,
                 const std::string& text) {
    // The stamp fills all 24 characters, as in "2027-01-01T00:00:00.000Z", and leaves no room for
    // a terminating zero, so it has to be turned into a string together with its size.
    char stamp[24];
    // 1798761600000 is 2027-01-01T00:00:00.000Z in milliseconds since 1970, so `ms` 10011 gives
    // "2027-01-01T00:00:10.011Z". The times expected in the tests below rest on this day.
    formatStamp(1798761600000LL + ms, stamp);
    // With an empty text the line ends right after the function's colon, without a trailing space.
    // The newline is part of the result, so lines can be joined with +.
    return std::string(stamp, sizeof stamp) + " (" + thread + ") [" + std::to_string(level) +
           "] RDX_TARVO2 src/accessor.cpp:10 zell::dvcprx::rdx_tarvo::" + function + ":" +
           (text.empty() ? "" : " " + text) + "\n";
}

std::string accessor(long long ms, const std::string& function, const std::string& text, int level = 2) {
    return line(ms, "RDX Accessor", level, "Accessor::" + function, text);
}

// One failing attempt (the print step), its retry, and a connection 10 s later.
std::string retriedConnection() {
    return accessor(0, "connectDevice", "Accessor::connectDevice", 1) +
           accessor(1, "openPorts", "Accessor::openPorts") +
           accessor(2, "initAdminPort", "Accessor::initAdminPort") +
           accessor(5, "initAdminReply", "Accessor::initAdminPort [result=1][hasScanner=no]") +
           accessor(6, "initPrintPort", "Accessor::initPrintPort") +
           accessor(9, "initPrintReply", "Accessor::initPrintReply [result=0].") +
           accessor(9, "initPrintReply", "Accessor::initPrintReply FAIL", 1) +
           accessor(10, "closeAllPorts", "Accessor::closeAllPorts") + accessor(10, "closeAllPorts", "ADMIN") +
           accessor(11, "scheduleRetry",
                    "Accessor: scheduleRetry() Retrying in 10000ms (mInner->mConnectionRetryCount 12).") +
           accessor(10011, "startRetry", "Accessor: startRetry()") +
           accessor(10011, "openPorts", "Accessor::openPorts") +
           accessor(10012, "initAdminPort", "Accessor::initAdminPort") +
           accessor(10013, "initAdminReply", "Accessor::initAdminPort [result=1][hasScanner=no]") +
           accessor(10020, "setEventNotificationsReply", "CONNECTED", 1) +
           accessor(10030, "connectSequenceComplete", "connectSequenceComplete");
}

struct Rebuilt {
    std::vector<std::string> kinds;
    std::vector<Occurrence> unplaced;
    // One string for each unplaced occurrence, its fields joined as "key=text;", so the order of
    // the fields is part of what a test compares.
    std::vector<std::string> unplacedTexts;
    Summary summary;
    // Filled from steps that carry an "ms" field, so a step without a measured time adds nothing
    // here, not a zero.
    std::vector<long long> stepMs;
    std::string json; // every occurrence and summary as --json writes them
    std::string row;  // the file's row as --summary writes it
};

// Through the reader as the tool reads, in chunks of `chunk` bytes.
Rebuilt rebuild(const std::string& text, std::size_t chunk = 4096) {
    Rebuilt out;
    std::size_t at = 0;
    // The callback copies the next piece of `text` and moves `at` on, so the reader meets chunk
    // borders in the middle of lines, as it would with a file.
    LineReader reader(
        [&](char* to, std::size_t size) -> long {
            // Bounded by what is left as well as by the room offered, so the copy stays inside
            // both buffers. Once the text is used up this is 0, and the 0 returned ends the input.
            const std::size_t n = std::min(size, text.size() - at);
            std::memcpy(to, text.data() + at, n);
            at += n;
            return static_cast<long>(n);
        },
        chunk);
    Rebuilder rebuilder(
        [&](const Occurrence& o) {
            out.kinds.emplace_back(kindName(o.kind));
            if (o.kind == Kind::Unplaced) {
                std::string joined;
                for (std::size_t i = 0; i < o.count; ++i)
                    joined += std::string(o.fields[i].key) + "=" + std::string(o.fields[i].text) + ";";
                out.unplacedTexts.push_back(joined);
            }
            if (o.kind == Kind::Step)
                for (std::size_t i = 0; i < o.count; ++i)
                    if (o.fields[i].key == "ms") out.stepMs.push_back(o.fields[i].number);
            appendJson(out.json, o, {"t"});
        },
        [&](const Summary& run, bool) { appendJsonSummary(out.json, &run, "t", {}, SummaryShape::Run); });
    LineReader::Got got;
    while (reader.next(got))
        rebuilder.add(got.text, 0, reader.lineNumber(), got.cut, got.tooLong, got.more);
    // finish() has to come after the last line: a request without an answer or an outage still
    // going can be closed with "end" only when no further line can follow. The expected
    // "endedBy":"end" depends on it.
    out.summary = rebuilder.finish();
    appendJsonSummary(out.row, &out.summary, "t", {}, SummaryShape::Row);
    return out;
}

long long count(const Rebuilt& r, const std::string& kind) {
    return std::count(r.kinds.begin(), r.kinds.end(), kind);
}

TEST(TraceStamp, ReadsWhatItWritesAndNothingElse) {
    // The epoch itself, a time with milliseconds, a leap day in a year divisible by 400, and
    // 4102444799999, the last millisecond of 2099. Each is written and then read back.
    for (const long long time : {0LL, 1798761600123LL, 951782400000LL /* 2000-02-29 */, 4102444799999LL}) {
        char stamp[24];
        formatStamp(time, stamp);
        // Starts at -1 because 0 is one of the times tested: a parse that returned true without
        // setting the value would otherwise pass for it.
        long long back = -1;
        EXPECT_TRUE(parseStamp(std::string_view(stamp, sizeof stamp), back)) << std::string(stamp, 24);
        EXPECT_EQ(back, time);
    }
    long long t = 0;
    // Each text breaks one rule: no closing Z, a space in place of the T, month 13, hour 24, a
    // letter among the milliseconds, and nothing at all.
    for (const char* bad : {"2027-01-01T00:00:00.000", "2027-01-01 00:00:00.000Z", "2027-13-01T00:00:00.000Z",
                            "2027-01-01T24:00:00.000Z", "2027-01-01T00:00:00.0a0Z", ""})
        EXPECT_FALSE(parseStamp(bad, t)) << bad;
}

TEST(TraceOutput, NumbersInDecimalToTheirLimits) {
    // The smallest long long has no positive counterpart, as 9223372036854775808 is one more than
    // the largest. Code that negates a number before writing its digits would overflow on it.
    const std::pair<long long, const char*> cases[] = {
        {0, "0"},
        {7, "7"},
        {-1, "-1"},
        {1000000, "1000000"},
        {std::numeric_limits<long long>::max(), "9223372036854775807"},
        {std::numeric_limits<long long>::min(), "-9223372036854775808"}};
    for (const auto& [number, text] : cases) {
        // The number goes in both as the line and as a field, so its text is expected twice in the
        // JSON. The kind keeps its default and is named through kindName, whichever it is.
        Occurrence o;
        o.line = number;
        o.run = 1;
        o.add("n", number);
        std::string json;
        appendJson(json, o, {"t"});
        EXPECT_EQ(json, std::string("{\"file\":\"t\",\"kind\":\"") + std::string(kindName(o.kind)) +
                            "\",\"line\":" + text + ",\"run\":1,\"n\":" + text + "}\n");
        Summary summary;
        summary.lines = number;
        std::string timeline;
        appendTimelineSummary(timeline, summary, "");
        // The words on both sides of the number belong to the search, so a lost sign or a digit
        // too many does not match.
        EXPECT_NE(timeline.find(std::string(", lines ") + text + ", runs 0\n"), std::string::npos)
            << timeline;
    }
}

TEST(TraceOutput, OutagesEndedAndStillGoingInBothForms) {
    constexpr long long kDay = 1798761600000LL; // 2027-01-01
    Summary summary;
    // The first outage lasts 60000 ms and is ended by a connection. The second runs from 90000 to
    // 90500 ms after midnight, hence 00:01:30.000 for 500 ms, and its last member marks it as
    // still open.
    summary.outages = {Outage{1, kDay, kDay + 60000, "notYetConnected", "connected", false},
                       Outage{2, kDay + 90000, kDay + 90500, "linkLoss", "end", true}};
    // Not the size of the list above: it counts further outages that the list does not hold, and
    // both forms must say so.
    summary.outagesLeftOut = 3;
    std::string timeline;
    appendTimelineSummary(timeline, summary, "");
    // The leading newline pins the first outage to the start of a line, and the three lines must
    // follow one another with nothing between them.
    EXPECT_NE(
        timeline.find("\noutage 2027-01-01T00:00:00.000Z for 60000 ms (notYetConnected; ended by connected)\n"
                      "outage 2027-01-01T00:01:30.000Z for 500 ms (linkLoss; still going at the end)\n"
                      "3 more outages not listed\n"),
        std::string::npos)
        << timeline;
    std::string json;
    appendJsonSummary(json, &summary, "t", {}, SummaryShape::File);
    EXPECT_NE(
        json.find(
            R"("outages":[{"run":1,"start":"2027-01-01T00:00:00.000Z","end":"2027-01-01T00:01:00.000Z",)"
            R"("ms":60000,"cause":"notYetConnected","ended":"connected","open":false},)"
            R"({"run":2,"start":"2027-01-01T00:01:30.000Z","end":"2027-01-01T00:01:30.500Z",)"
            R"("ms":500,"cause":"linkLoss","ended":"end","open":true}],"outagesLeftOut":3,)"),
        std::string::npos)
        << json;
}

TEST(TraceLine, BothLayoutsAndEveryTag) {
    struct Case {
        const char* raw;
        bool parsed;
        bool stamped;
        const char* thread;
        const char* function;
        const char* text;
    };
    // The awkward rows fix where each part ends. "(a (b) c)" shows that a thread may hold
    // parentheses, so it cannot end at the first one that closes. "ns::F<struct ns::T>::g: x: y"
    // shows that a function may hold spaces and "::", and ends at the first colon followed by a
    // space. A SYSLOG line has no source or function. Level 3, a stamp without a thread, a missing
    // colon, a cut line and an empty one are rejected.
    const Case cases[] = {
        {"2027-01-01T00:00:00.005Z (RDX Accessor) [2] RDX_TARVO2 a.cpp:3 ns::Accessor::openPort: "
         "Accessor::openPort 4",
         true, true, "RDX Accessor", "ns::Accessor::openPort", "Accessor::openPort 4"},
        {"[1] RDX_TARVO2 a.cpp:3 ns::Tuif::connectDevice: Tuif::connectDevice", true, false, "",
         "ns::Tuif::connectDevice", "Tuif::connectDevice"},
        {"2027-01-01T00:00:00.005Z (a (b) c) [2] RDX_TARVO2 a.cpp:3 ns::F<struct ns::T>::g: x: y", true, true,
         "a (b) c", "ns::F<struct ns::T>::g", "x: y"},
        {"2027-01-01T00:00:00.005Z (thread 2) [2] RDXHOST h.cpp:1 rdxhost::Host::~Host:", true, true,
         "thread 2", "rdxhost::Host::~Host", ""},
        {"[FATAL] RDX_TARVO2 a.cpp:3 ns::P::setClient: mPrinterState already set", true, false, "",
         "ns::P::setClient", "mPrinterState already set"},
        {"2027-01-01T00:00:00.005Z (RDX Protocols) [SYSLOG] Plug and play finished", true, true,
         "RDX Protocols", "", "Plug and play finished"},
        {"[3] RDX_TARVO2 a.cpp:3 f: x", false, false, "", "", ""},
        {"2027-01-01T00:00:00.005Z [1] RDX_TARVO2 a.cpp:3 f: x", false, false, "", "", ""},
        {"[1] RDX_TARVO2 a.cpp:3 no colon", false, false, "", "", ""},
        {"[1] RDX_TA", false, false, "", "", ""},
        {"", false, false, "", "", ""},
    };
    for (const Case& c : cases) {
        // A new Line for each row, so a member the parser leaves unset cannot keep the value of
        // the row before.
        Line l;
        ASSERT_EQ(parseLine(c.raw, l), c.parsed) << c.raw;
        if (!c.parsed) continue;
        EXPECT_EQ(l.stamped, c.stamped) << c.raw;
        EXPECT_EQ(l.thread, c.thread) << c.raw;
        EXPECT_EQ(l.function, c.function) << c.raw;
        EXPECT_EQ(l.text, c.text) << c.raw;
    }
}

TEST(TraceRebuild, AttemptsStepsRetriesAndTheirTimes) {
    const Rebuilt r = rebuild(retriedConnection());
    // An attempt begins at an openPorts line, and there are two, at 1 and at 10011 ms. The second
    // follows a startRetry, which makes it the one retry.
    EXPECT_EQ(r.summary.attempts, 2);
    EXPECT_EQ(r.summary.retries, 1);
    EXPECT_EQ(r.summary.connected, 1);
    // Two lines tell of this failure, "[result=0]" and "FAIL", both at 9 ms, and together they
    // count once.
    EXPECT_EQ(r.summary.failedSteps[static_cast<std::size_t>(Step::Print)], 1);
    // Measured from the connect request at 0 to connectSequenceComplete at 10030, not to the
    // CONNECTED line at 10020. The outage is the same span, as no connection came before.
    EXPECT_EQ(r.summary.timeToConnect, 10030);
    EXPECT_EQ(r.summary.longestOutage, 10030);
    // Admin asked at 2 and answered at 5, print asked at 6 and answered at 9, then the second
    // attempt's admin asked at 10012 and answered at 10013. The failed step has its time too.
    EXPECT_EQ(r.stepMs, (std::vector<long long>{3, 3, 1}));
    EXPECT_EQ(r.summary.unplaced, 0);
    EXPECT_EQ(r.summary.traceLevel, 2);
}

// The controller-state client never heard of a connection whose report came after it had
// gone: not counted as connected, as the client's transcript does not count it.
TEST(TraceRebuild, AConnectionReportedToNoClientIsNotCounted) {
    // This comes 1 ms after the connect sequence is complete, so the count has to be corrected
    // after the connection was already seen.
    const std::string dropped = line(10031, "RDX Protocols", 2, "Protocols::onAccessorConnected",
                                     "No controller-state client: report dropped");
    EXPECT_EQ(rebuild(retriedConnection() + dropped).summary.connected, 0);
    // A report dropped without a connection before it takes nothing away.
    EXPECT_EQ(rebuild(dropped).summary.connected, 0);
    // The order matters: a dropped report in front must not be held against the connection that
    // follows it.
    EXPECT_EQ(rebuild(dropped + retriedConnection()).summary.connected, 1);
}

// The older layout has neither time nor thread: the same occurrences, no durations, and
// the summary says what it cannot know.
TEST(TraceRebuild, OlderLayoutWithoutTimeStamps) {
    std::string old;
    const std::string stamped = retriedConnection();
    for (std::size_t at = 0; at < stamped.size();) {
        const std::size_t end = stamped.find('\n', at);
        const std::string one = stamped.substr(at, end - at);
        // ") [" is where the thread ends and the level begins, and adding 2 keeps the "[", so
        // "...Z (RDX Accessor) [2] RDX_TARVO2" becomes "[2] RDX_TARVO2".
        old += one.substr(one.find(") [") + 2) + "\n";
        at = end + 1;
    }
    const Rebuilt r = rebuild(old);
    const Rebuilt s = rebuild(stamped);
    EXPECT_EQ(r.kinds, s.kinds);
    EXPECT_TRUE(r.stepMs.empty());
    EXPECT_EQ(r.summary.unstamped, r.summary.lines);
    // -1 stands for a time that is not known; 0 would read as a connection made at once.
    EXPECT_EQ(r.summary.timeToConnect, -1);
    const auto unknown = r.summary.unknown();
    for (const char* name : {"first", "timeToConnectMs", "longestOutageMs"})
        EXPECT_NE(std::find(unknown.begin(), unknown.end(), name), unknown.end()) << name;
    EXPECT_EQ(r.summary.runs, 1);
}

// Lines of other threads between the accessor's: each lands where it belongs.
TEST(TraceRebuild, InterleavedThreads) {
    const std::string base = retriedConnection();
    std::string mixed;
    int n = 0;
    // `n` counts the accessor's lines. Each is followed by one power line, so it is also the
    // number of power changes expected.
    for (std::size_t at = 0; at < base.size(); ++n) {
        const std::size_t end = base.find('\n', at);
        const std::string one = base.substr(at, end + 1 - at);
        mixed += one;
        at = end + 1;
        // Written at the same time as the accessor's line before them.
        const std::string stamp = one.substr(0, 24);
        // The strings are taken by value because their first 24 characters are replaced with the
        // stamp of the accessor's line. Left at time 0 they would make the clock go back, which
        // begins a new run.
        for (std::string other : {line(0, "RDX Tuif", 2, "Tuif::onDevicePowerStateChanged",
                                       "Tuif::onDevicePowerStateChanged [state=TuifStateStandby]"),
                                  line(0, "sim.accessor", 2, "Accessor::connected", "")})
            mixed += other.replace(0, 24, stamp);
    }
    const Rebuilt r = rebuild(mixed);
    EXPECT_EQ(r.summary.attempts, 2);
    EXPECT_EQ(r.summary.connected, 1);
    EXPECT_EQ(r.stepMs, (std::vector<long long>{3, 3, 1}));
    // A power line counts even when it repeats the same state. The "sim.accessor" line must
    // neither add a connection, though its function is named Accessor::connected, nor end up
    // unplaced.
    EXPECT_EQ(r.summary.powerChanges, n);
    EXPECT_EQ(r.summary.unplaced, 0);
}

// A trace cut inside a line: at its end, or where a process died and the next run's lines
// follow. The piece is kept and said; the next line still counts.
TEST(TraceRebuild, CutLinesAreKeptAndSaid) {
    const std::string whole = retriedConnection();
    const std::string last = accessor(20000, "openPorts", "Accessor::openPorts");
    {
        // 40 characters are the 24 of the stamp and the 16 of " (RDX Accessor) ", so the trace
        // stops just in front of the level, with no newline.
        const Rebuilt r = rebuild(whole + last.substr(0, 40));
        EXPECT_EQ(r.summary.cut, 1);
        EXPECT_EQ(r.summary.unplaced, 1);
        ASSERT_EQ(r.unplacedTexts.size(), 1u);
        EXPECT_EQ(r.unplacedTexts[0], "reason=cut;text=" + last.substr(0, 40) + ";");
    }
    {
        // 70 characters end inside the file name, at "src/accessor.cp", and the next stamp follows
        // with no newline between. The line has to be split at that stamp, or the piece would
        // swallow the connect request after it.
        const Rebuilt r = rebuild(last.substr(0, 70) + whole);
        EXPECT_EQ(r.summary.cut, 1);
        EXPECT_EQ(r.summary.attempts, 2);
        EXPECT_EQ(r.summary.connected, 1);
        ASSERT_EQ(r.unplacedTexts.size(), 1u);
        EXPECT_EQ(r.unplacedTexts[0], "reason=cut;text=" + last.substr(0, 70) + ";");
    }
    {
        // CR LF ends, a garbage line, and a line longer than the reader's chunk.
        std::string crlf;
        // If the "\r" stayed in the text, a text matched as a whole, such as "CONNECTED", would no
        // longer be recognised.
        for (char c : whole) {
            if (c == '\n') crlf += '\r';
            crlf += c;
        }
        // 300 characters do not fit a chunk of 256, while the lines of the connection do, so those
        // must still be read whole after the long one.
        const Rebuilt r = rebuild("garbage\n" + std::string(300, 'x') + "\n" + crlf, 256);
        EXPECT_EQ(r.summary.attempts, 2);
        EXPECT_EQ(r.summary.connected, 1);
        EXPECT_EQ(r.summary.unplaced, 2); // the garbage and the long line, one record
    }
}

TEST(TraceRebuild, LevelOneSaysWhatItCannotKnow) {
    // Without level-2 lines there is no openPorts to mark an attempt and no scheduleRetry to mark
    // a retry, so these counts are unknown, not 0. "retry FAIL" is written at level 1 and counts
    // as giving up.
    const Rebuilt r = rebuild(
        accessor(0, "connectDevice", "Accessor::connectDevice", 1) +
        accessor(5, "retry", "Accessor::retry FAIL", 1) +
        accessor(7, "disconnectDevice", "Accessor::disconnectDevice [Don't inform Accessor clients]", 1));
    EXPECT_EQ(r.summary.traceLevel, 1);
    EXPECT_EQ(r.summary.gaveUp, 1);
    // Level 1 has no connection's time: no outage is measured, and the summary says so.
    EXPECT_FALSE(r.summary.known(Fact::Outages));
    const auto unknown = r.summary.unknown();
    for (const char* name : {"attempts", "retries", "longestOutageMs", "timeToConnectMs"})
        EXPECT_NE(std::find(unknown.begin(), unknown.end(), name), unknown.end()) << name;
    EXPECT_TRUE(r.summary.known(Fact::Connected));
    EXPECT_EQ(r.summary.endState, EndState::Disconnected);
}

TEST(TraceRebuild, UnknownTextsAreUnplacedNotDropped) {
    // One line has a function the tool does not know, the other a known function with an unknown
    // text. Both must show in the count and as occurrences.
    const Rebuilt r = rebuild(line(0, "RDX Tuif", 2, "Tuif::somethingNew", "a new text") +
                              accessor(1, "openPorts", "a new accessor text"));
    EXPECT_EQ(r.summary.unplaced, 2);
    EXPECT_EQ(count(r, "unplaced"), 2);
}

// Lines of the other components, as the module writes them.
std::string other(long long ms, const std::string& function, const std::string& text, int level = 2,
                  const std::string& thread = "RDX Protocols") {
    return line(ms, thread, level, function, text);
}
// Written at level 1, so a trace of either level has it. After the lines of an earlier run it
// begins a new one.
std::string loaded(long long ms) {
    return other(ms, "AccessorW6K::AccessorW6K", "[ID=58, IP=127.0.0.1]", 1);
}
// The line has a function and no text. It closes what is pending: a request still waiting gets
// "endedBy":"unload".
std::string unloaded(long long ms) {
    return other(ms, "Protocols::~Protocols", "", 2, "thread 1");
}

// An attempt at level 2 up to asking for `last` (admin answered, then each step in turn).
std::string askedUpTo(long long ms, const std::string& last) {
    // The lines share the time `ms`, so the wait of the request left open is the time of the line
    // that ends it minus `ms`. The print request is the fifth line, hence "askedLine":5 in the
    // table below.
    std::string out = accessor(ms, "connectDevice", "Accessor::connectDevice", 1) +
                      accessor(ms, "openPorts", "Accessor::openPorts") +
                      accessor(ms, "initAdminPort", "Accessor::initAdminPort");
    if (last == "admin") return out;
    out += accessor(ms, "initAdminReply", "Accessor::initAdminPort [result=1][hasScanner=yes]") +
           accessor(ms, "initPrintPort", "Accessor::initPrintPort");
    if (last == "print") return out;
    out += accessor(ms, "initPrintReply", "Accessor::initPrintReply [result=1].") +
           accessor(ms, "initTransPort", "Accessor::initTransPort");
    if (last == "trans") return out;
    return out + accessor(ms, "initTransReply", "Accessor::initTransReply [result=1].") +
           accessor(ms, "initScanPort", "Accessor::initScanPort");
}

// Level 1 as the field writes it: a connection asked for, `failures` failed steps of
// `step` 10 s apart, then `then`.
std::string levelOne(int failures, const std::string& function, const std::string& failText,
                     const std::string& then) {
    std::string out = loaded(0) + accessor(0, "connectIPC", "Accessor::connectIPC", 1) +
                      accessor(0, "connectDevice", "Accessor::connectDevice", 1);
    // The failures fall at 20, 10020, 20020 and so on; the thirteenth is at 120020, 1 ms before
    // the "retry FAIL" put after it. With 0 failures the function and its text are not used.
    for (int i = 0; i < failures; ++i)
        out += accessor(i * 10000LL + 20, function, failText, 1);
    return out + then;
}

std::string withoutStamps(const std::string& stamped) {
    std::string out;
    for (std::size_t at = 0; at < stamped.size();) {
        // The last line must end in a newline too: without one, find() gives npos, and `at` would
        // wrap round to 0 and start over.
        const std::size_t end = stamped.find('\n', at);
        const std::string one = stamped.substr(at, end - at);
        out += one.substr(one.find(") [") + 2) + "\n";
        at = end + 1;
    }
    return out;
}

// Field situations, each with what its summary row and occurrences must say (and must not).
TEST(TraceRebuild, FieldSituations) {
    struct Case {
        const char* name;
        std::string trace;
        // Pieces of JSON that must occur, punctuation included. A piece spanning several members
        // also fixes their order, and one that closes the "outages" list fixes its length.
        std::vector<std::string> has;
        // Pieces that must not occur. For example, 179501 is 179512 minus 11, a wait counted from
        // the first run's scheduleRetry to an attempt of the next run.
        std::vector<std::string> hasNot;
        std::size_t chunk = 4096;
    };
    // 50020 is the sixth try, as the five failures before it fall at 20 to 40020. The disconnect
    // that informs the clients lets the connection count as 1; a level-1 trace that ends right
    // after CONNECTED leaves the count null.
    const std::string connected =
        accessor(50020, "setEventNotificationsReply", "CONNECTED", 1) +
        accessor(50030, "disconnectDevice", "Accessor::disconnectDevice [Inform Accessor clients]", 1);
    // Over 100000 characters cannot fit a chunk of 4096. The line must still give one fatal
    // occurrence, whose length is that of the whole line less its newline, and no "too long"
    // record.
    const std::string longFatal =
        "2027-01-01T00:00:11.000Z (RDX Tuif) [FATAL] RDX_TARVO2 a.cpp:1 "
        "zell::dvcprx::rdx_tarvo::TuifMessageFactory::eventNotify: Unexpected suid " +
        std::string(100000, 'x') + "\n";
    // A run begins at a load, but also after a cut line, a change of layout or a clock going back.
    // registerModule begins one as well, and the load after it belongs to the same run, so two
    // such pairs give 2 runs. A link lost at 4 and back at 20004 is an outage of 20000 ms, while
    // the one dropped at 20008, after disconnectDevice, is no loss. Four ping lines make three
    // pings, as "Destination host unreachable" belongs to the echo before it.
    const Case cases[] = {
        {"level 1: gave up after 13 failed event steps",
         levelOne(13, "setEventNotificationsReply", "Accessor::setEventNotificationsReply FAIL",
                  accessor(120021, "retry", "Accessor::retry FAIL", 1)),
         {R"("attempts":null,"connected":0,"retries":null,"gaveUp":1,)", R"("failedEvents":13,)",
          R"("endState":"gaveUp")", R"("longestOutageMs":null)", R"("unknown":["attempts","retries",)"},
         {R"("ok":true)"}},
        {"level 1: connected at the sixth try",
         levelOne(5, "initAdminReply", "Accessor::initAdminPort FAIL", connected),
         {R"("connected":1,)", R"("failedAdmin":5,)", R"("endState":"disconnected")",
          R"("longestOutageMs":null)", R"("timeToConnectMs":null)"},
         {"attemptMs", "\"connected\"]"}},
        {"level 1: CONNECTED, then the trace ends",
         levelOne(1, "initAdminReply", "Accessor::initAdminPort FAIL",
                  accessor(50020, "setEventNotificationsReply", "CONNECTED", 1)),
         {R"("connected":null,)", R"("endState":null)", R"("unknown":["attempts","connected",)"},
         {}},
        {"level 1: CONNECTED, then the connection is lost",
         levelOne(0, "", "",
                  accessor(20, "setEventNotificationsReply", "CONNECTED", 1) +
                      accessor(40, "connectionError", "Accessor::connectionError", 1)),
         {R"("connected":null,)", R"("connectionErrors":1,)", R"("endState":"disconnected")"},
         {}},
        {"a print request never answered until the disconnect",
         askedUpTo(0, "print") + accessor(60000, "disconnectDevice",
                                          "Accessor::disconnectDevice [Don't inform Accessor clients]", 1),
         {R"("kind":"hung",)",
          R"("step":"print","asked":"2027-01-01T00:00:00.000Z","askedLine":5,"noAnswerMs":60000,"endedBy":"disconnect")",
          R"("failedPrint":0,)", R"("hungAdmin":0,"hungPrint":1,)", R"("endState":"disconnected")",
          R"("outages":[{"run":1,"start":"2027-01-01T00:00:00.000Z","end":"2027-01-01T00:01:00.000Z","ms":60000,"cause":"notYetConnected","ended":"disconnect","open":false}])"},
         {}},
        {"a transfer request pending at the unload",
         askedUpTo(0, "trans") + unloaded(5000),
         {R"("endedBy":"unload")", R"("hungTrans":1,)", R"("endState":"unloaded")", R"("outageAtEnd":false)"},
         {}},
        {"a scan request pending at the end of the trace",
         askedUpTo(0, "scan") + other(7000, "Tuif::connectIPC", "Tuif::connectIPC", 1),
         {R"("endedBy":"end")", R"("hungScan":1,)", R"("endState":"hung:scan")", R"("outageAtEnd":true)",
          R"("ms":7000,"cause":"notYetConnected","ended":"end","open":true)"},
         {}},
        {"two loads of the module in one file",
         loaded(0) + retriedConnection() + loaded(20000) + askedUpTo(20000, "admin") +
             accessor(20001, "initAdminReply", "Accessor::initAdminPort [result=1][hasScanner=yes]") +
             accessor(20002, "initPrintPort", "Accessor::initPrintPort") +
             accessor(20003, "initPrintReply", "Accessor::initPrintReply [result=2].") +
             accessor(20003, "initPrintReply", "Accessor::initPrintReply FAIL", 1),
         {R"("kind":"run","line":18,"run":2,)", R"("reason":"module loaded")", R"("runs":2,"attempts":3,)",
          R"("kind":"runSummary","run":1,"attempts":2,)", R"("kind":"runSummary","run":2,"attempts":1,)",
          R"("run":2,"time":"2027-01-01T00:00:20.000Z","t":1798761620000,"thread":"RDX Accessor","attempt":1,"retry":false)",
          R"("failedPrint":2,)"},
         {}},
        {"a run cut mid-line by a crash, the next run's lines after it",
         retriedConnection() + accessor(30000, "openPorts", "Accessor::openPorts").substr(0, 60) +
             loaded(179512) + askedUpTo(179512, "admin"),
         {R"("reason":"restart after a cut line")", R"("runs":2,)", R"("kind":"runSummary","run":1,)",
          R"("endState":"hung:admin")", R"("cut":1,)"},
         {R"("waitedMs":179501)"}},
        {"the old layout, then the new",
         withoutStamps(retriedConnection()) + retriedConnection(),
         {R"("reason":"layout")", R"("runs":2,"attempts":4,)",
          R"("run":2,"time":"2027-01-01T00:00:00.001Z","t":1798761600001,"thread":"RDX Accessor","attempt":1,"retry":false})"},
         {}},
        {"a file without time stamps",
         withoutStamps(retriedConnection()),
         {R"("timeToConnectMs":null,"longestOutageMs":null,"outageAtEnd":null)",
          R"("first":null,"last":null)",
          R"("longestOutageMs","outages","outageAtEnd","outagesLeftOut","first","last")"},
         {}},
        {"the clock going back",
         retriedConnection() + askedUpTo(5, "admin"),
         {R"("reason":"clock went back")", R"("runs":2,)"},
         {}},
        {"an echo unreachable, one timed out, one answered",
         other(
             0, "Ping::ping",
             "Sent Icmp message to [10.0.0.2]. Got [1] responses from [10.0.0.1]. Status [11003]. Roundtrip "
             "time [0].",
             2, "RDX Ping") +
             other(0, "Ping::ping", "Destination host unreachable", 2, "RDX Ping") +
             other(1, "Ping::ping", "IcmpSendEcho2Ex failed: [11010]", 1, "RDX Ping") +
             other(
                 2, "Ping::ping",
                 "Sent Icmp message to [10.0.0.2]. Got [1] responses from [10.0.0.2]. Status [0]. Roundtrip "
                 "time [3].",
                 2, "RDX Ping"),
         {R"("pings":3,"pingFailures":2,)", R"("outcome":"unreachable")", R"("outcome":"timedOut")",
          R"("outcome":"reply","address":"10.0.0.2","roundTripMs":3)"},
         {R"("outcome":"failed")"}},
        {"console lines typed and untyped, a system-log line alone, the engine waiting",
         other(0, "Bootrom::parse", "[message=ERR,E123 flash write failed]", 2, "sim.tuif") +
             other(1, "Bootrom::parse", "[message=ECODE,E12,345 engine stop]", 2, "sim.tuif") +
             other(1, "Bootrom::parse", "[MessageType=MessageType_BootromError]", 2, "sim.tuif") +
             other(1, "Bootrom::parse", "[Submatch[1]=12]", 2, "sim.tuif") +
             "2027-01-01T00:00:02.000Z (RDX Protocols) [SYSLOG] Disk almost full\n" +
             "2027-01-01T00:00:03.000Z (RDX Protocols) [SYSLOG] Plug and play finished, reboot required.\n" +
             "2027-01-01T00:00:03.000Z (RDX Protocols) [EVENT] RDX_TARVO2 a.cpp:1 "
             "zell::dvcprx::rdx_tarvo::Protocols::triggerPlugAndPlayCommit: Plug and play finished, reboot "
             "required.\n" +
             other(4, "TuifMessageFactory<struct zell::dvcprx::rdx_tarvo::TuifW6K>::receivedPowerStatus",
                   "Engine power state: WAIT", 2, "sim.tuif"),
         {R"("type":"untyped","text":"ERR,E123 flash write failed")",
          R"("type":"MessageType_BootromError","text":"ECODE,E12,345 engine stop")",
          R"("kind":"syslog","line":5,"run":1,"time":"2027-01-01T00:00:02.000Z","t":1798761602000,"thread":"RDX Protocols","text":"Disk almost full")",
          R"("kind":"plugAndPlay")", R"("name":"powerStatus","state":"WAIT")", R"("unplaced":0,)"},
         {R"("text":"Plug and play finished, reboot required."}
{"file":"t","kind":"syslog")"}},
        {"a module that traces its phases and the engine link",
         other(0, "Protocols::registerModule", "Protocols::registerModule", 1) +
             other(1, "Protocols::connectModule", "Protocols::connectModule", 1) + loaded(1) +
             other(2, "Tuif::connectDevice", "Tuif::connectDevice", 1, "RDX Tuif") +
             other(3, "Protocols::onTuifConnected", "RDX connected [value=1]", 1, "sim.tuif") +
             other(4, "Protocols::onTuifDisconnected", "RDX disconnected", 1, "sim.tuif") +
             other(20004, "Protocols::onTuifConnected", "RDX connected [value=1]", 1, "sim.tuif") +
             other(20005, "Tuif::sendToStandby", "Tuif::sendToStandby", 2, "RDX Tuif") +
             other(20006, "BoardW6K::reportPrinterReady", "setPrinterReady [result=0]", 2) +
             other(20007, "Tuif::disconnectDevice", "Tuif::disconnectDevice", 1, "RDX Tuif") +
             other(20008, "Protocols::onTuifDisconnected", "RDX disconnected", 1, "sim.tuif") +
             other(20009, "Protocols::disconnectModule", "Protocols::disconnectModule", 1) +
             other(20010, "Protocols::terminateModule", "Protocols::terminateModule", 1) +
             other(30000, "Protocols::registerModule", "Protocols::registerModule", 1) + loaded(30001),
         {R"("linkLosses":1,"standbyRequests":1,"wakeRequests":0,"printerReady":1,)", R"("runs":2,)",
          R"("phase":"register")", R"("phase":"terminate")", R"("what":"lost")", R"("what":"disconnected")",
          R"("name":"printerReady","result":0)",
          R"({"run":1,"start":"2027-01-01T00:00:00.004Z","end":"2027-01-01T00:00:20.004Z","ms":20000,"cause":"linkLoss","ended":"connected","open":false})",
          R"("unknown":[]})"},
         {R"("kind":"run","line":3,)", "\"phases\"", "\"linkLosses\"]"}},
        {"a fatal report longer than the reader's chunk",
         retriedConnection() + longFatal,
         {R"("fatals":1,)", R"("unplaced":0,)", R"("kind":"fatal","line":17,"run":1,)",
          "\"length\":" + std::to_string(longFatal.size() - 1) + "}"},
         {"too long"},
         4096},
    };
    for (const Case& c : cases) {
        const Rebuilt r = rebuild(c.trace, c.chunk);
        // Occurrences, run summaries and the file's row are searched as one text, so an unwanted
        // piece must be absent from all three.
        const std::string all = r.json + r.row;
        for (const std::string& want : c.has)
            EXPECT_NE(all.find(want), std::string::npos) << c.name << ": no " << want << "\n" << all;
        for (const std::string& unwanted : c.hasNot)
            EXPECT_EQ(all.find(unwanted), std::string::npos) << c.name << ": " << unwanted << "\n" << all;
    }
}

TEST(TraceOptions, EachRule) {
    struct Case {
        std::vector<std::string> args;
        Parsed parsed;
        Options::Output output;
        std::size_t inputs;
    };
    // "-" counts as an input, and after "--" so does "--json". --diagram and --script take a value
    // after a space or an equals sign and fail without one, while --join takes none. The diagram's
    // file is not an input, so "--diagram x.html a" has one. --help and --version must stand
    // alone, and --json excludes --summary.
    const Case cases[] = {
        {{}, Parsed::Run, Options::Output::Timeline, 0},
        {{"a", "-", "b"}, Parsed::Run, Options::Output::Timeline, 3},
        {{"--json", "a"}, Parsed::Run, Options::Output::Json, 1},
        {{"--summary", "a", "b"}, Parsed::Run, Options::Output::Summary, 2},
        {{"--diagram", "x.html", "a"}, Parsed::Run, Options::Output::Timeline, 1},
        {{"--diagram=x.html"}, Parsed::Run, Options::Output::Timeline, 0},
        {{"--", "--json"}, Parsed::Run, Options::Output::Timeline, 1},
        {{"--help"}, Parsed::Help, Options::Output::Timeline, 0},
        {{"--version"}, Parsed::Version, Options::Output::Timeline, 0},
        {{"--version", "a"}, Parsed::Error, Options::Output::Timeline, 0},
        {{"a", "--help"}, Parsed::Error, Options::Output::Timeline, 0},
        {{"--jsn"}, Parsed::Error, Options::Output::Timeline, 0},
        {{"--json", "--summary"}, Parsed::Error, Options::Output::Timeline, 0},
        {{"--diagram"}, Parsed::Error, Options::Output::Timeline, 0},
        {{"--diagram="}, Parsed::Error, Options::Output::Timeline, 0},
        {{"--script", "x.rdx", "--join", "a", "b"}, Parsed::Run, Options::Output::Timeline, 2},
        {{"--summary", "--script=x.rdx", "a"}, Parsed::Run, Options::Output::Summary, 1},
        {{"--script"}, Parsed::Error, Options::Output::Timeline, 0},
        {{"--join=1"}, Parsed::Error, Options::Output::Timeline, 0},
    };
    for (const Case& c : cases) {
        Options options;
        std::string error;
        const Parsed parsed = parseOptions(c.args, options, error);
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        EXPECT_EQ(parsed, c.parsed) << joined;
        // The error text is filled exactly when the result is Error, so help and version leave it
        // empty.
        EXPECT_EQ(error.empty(), parsed != Parsed::Error) << joined;
        EXPECT_EQ(error.find('\n'), std::string::npos) << joined;
        // For help, version and errors the options are not compared, so the last two columns of
        // those rows just fill the table.
        if (parsed != Parsed::Run) continue;
        EXPECT_EQ(options.output, c.output) << joined;
        EXPECT_EQ(options.inputs.size(), c.inputs) << joined;
    }
}

} // namespace
