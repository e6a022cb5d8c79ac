// rdx-trace's reader and rebuild: the layouts, cut and interleaved lines, and its options.
#include "rdx-trace/options.h"
#include "rdx-trace/reader.h"
#include "rdx-trace/rebuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace rdxtrace;

// A level-2 trace line as the platform writes it, at `ms` after midnight.
std::string line(long long ms, const std::string& thread, int level, const std::string& function,
                 const std::string& text) {
    char stamp[24];
    formatStamp(1798761600000LL + ms, stamp);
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
    std::vector<std::string> unplacedTexts;
    Summary summary;
    std::vector<long long> stepMs;
};

// Through the reader as the tool reads, in chunks of `chunk` bytes.
Rebuilt rebuild(const std::string& text, std::size_t chunk = 4096) {
    Rebuilt out;
    std::size_t at = 0;
    LineReader reader(
        [&](char* to, std::size_t size) -> long {
            const std::size_t n = std::min(size, text.size() - at);
            std::memcpy(to, text.data() + at, n);
            at += n;
            return static_cast<long>(n);
        },
        chunk);
    Rebuilder rebuilder([&](const Occurrence& o) {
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
    });
    LineReader::Got got;
    while (reader.next(got))
        rebuilder.add(got.text, 0, reader.lineNumber(), got.cut, got.tooLong, got.more);
    out.summary = rebuilder.finish();
    return out;
}

long long count(const Rebuilt& r, const std::string& kind) {
    return std::count(r.kinds.begin(), r.kinds.end(), kind);
}

TEST(TraceStamp, ReadsWhatItWritesAndNothingElse) {
    for (const long long time : {0LL, 1798761600123LL, 951782400000LL /* 2000-02-29 */, 4102444799999LL}) {
        char stamp[24];
        formatStamp(time, stamp);
        long long back = -1;
        EXPECT_TRUE(parseStamp(std::string_view(stamp, sizeof stamp), back)) << std::string(stamp, 24);
        EXPECT_EQ(back, time);
    }
    long long t = 0;
    for (const char* bad : {"2027-01-01T00:00:00.000", "2027-01-01 00:00:00.000Z", "2027-13-01T00:00:00.000Z",
                            "2027-01-01T24:00:00.000Z", "2027-01-01T00:00:00.0a0Z", ""})
        EXPECT_FALSE(parseStamp(bad, t)) << bad;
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
    EXPECT_EQ(r.summary.attempts, 2);
    EXPECT_EQ(r.summary.retries, 1);
    EXPECT_EQ(r.summary.connected, 1);
    EXPECT_EQ(r.summary.failedSteps[static_cast<std::size_t>(Step::Print)], 1);
    EXPECT_EQ(r.summary.timeToConnect, 10030);
    EXPECT_EQ(r.summary.longestOutage, 10030);
    EXPECT_EQ(r.stepMs, (std::vector<long long>{3, 3, 1}));
    EXPECT_EQ(r.summary.unplaced, 0);
    EXPECT_EQ(r.summary.traceLevel, 2);
}

// The controller-state client never heard of a connection whose report came after it had
// gone: not counted as connected, as the client's transcript does not count it.
TEST(TraceRebuild, AConnectionReportedToNoClientIsNotCounted) {
    const std::string dropped = line(10031, "RDX Protocols", 2, "Protocols::onAccessorConnected",
                                     "No controller-state client: report dropped");
    EXPECT_EQ(rebuild(retriedConnection() + dropped).summary.connected, 0);
    // A report dropped without a connection before it takes nothing away.
    EXPECT_EQ(rebuild(dropped).summary.connected, 0);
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
        old += one.substr(one.find(") [") + 2) + "\n";
        at = end + 1;
    }
    const Rebuilt r = rebuild(old);
    const Rebuilt s = rebuild(stamped);
    EXPECT_EQ(r.kinds, s.kinds);
    EXPECT_TRUE(r.stepMs.empty());
    EXPECT_EQ(r.summary.unstamped, r.summary.lines);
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
    for (std::size_t at = 0; at < base.size(); ++n) {
        const std::size_t end = base.find('\n', at);
        const std::string one = base.substr(at, end + 1 - at);
        mixed += one;
        at = end + 1;
        // Written at the same time as the accessor's line before them.
        const std::string stamp = one.substr(0, 24);
        for (std::string other : {line(0, "RDX Tuif", 2, "Tuif::onDevicePowerStateChanged",
                                       "Tuif::onDevicePowerStateChanged [state=TuifStateStandby]"),
                                  line(0, "sim.accessor", 2, "Accessor::connected", "")})
            mixed += other.replace(0, 24, stamp);
    }
    const Rebuilt r = rebuild(mixed);
    EXPECT_EQ(r.summary.attempts, 2);
    EXPECT_EQ(r.summary.connected, 1);
    EXPECT_EQ(r.stepMs, (std::vector<long long>{3, 3, 1}));
    EXPECT_EQ(r.summary.powerChanges, n);
    EXPECT_EQ(r.summary.unplaced, 0);
}

// A trace cut inside a line: at its end, or where a process died and the next run's lines
// follow. The piece is kept and said; the next line still counts.
TEST(TraceRebuild, CutLinesAreKeptAndSaid) {
    const std::string whole = retriedConnection();
    const std::string last = accessor(20000, "openPorts", "Accessor::openPorts");
    {
        const Rebuilt r = rebuild(whole + last.substr(0, 40));
        EXPECT_EQ(r.summary.cut, 1);
        EXPECT_EQ(r.summary.unplaced, 1);
        ASSERT_EQ(r.unplacedTexts.size(), 1u);
        EXPECT_EQ(r.unplacedTexts[0], "reason=cut;text=" + last.substr(0, 40) + ";");
    }
    {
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
        for (char c : whole) {
            if (c == '\n') crlf += '\r';
            crlf += c;
        }
        const Rebuilt r = rebuild("garbage\n" + std::string(300, 'x') + "\n" + crlf, 256);
        EXPECT_EQ(r.summary.attempts, 2);
        EXPECT_EQ(r.summary.connected, 1);
        EXPECT_EQ(r.summary.unplaced, 2); // the garbage and the long line, one record
    }
}

TEST(TraceRebuild, LevelOneSaysWhatItCannotKnow) {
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
    const Rebuilt r = rebuild(line(0, "RDX Tuif", 2, "Tuif::somethingNew", "a new text") +
                              accessor(1, "openPorts", "a new accessor text"));
    EXPECT_EQ(r.summary.unplaced, 2);
    EXPECT_EQ(count(r, "unplaced"), 2);
}

TEST(TraceOptions, EachRule) {
    struct Case {
        std::vector<std::string> args;
        Parsed parsed;
        Options::Output output;
        std::size_t inputs;
    };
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
    };
    for (const Case& c : cases) {
        Options options;
        std::string error;
        const Parsed parsed = parseOptions(c.args, options, error);
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        EXPECT_EQ(parsed, c.parsed) << joined;
        EXPECT_EQ(error.empty(), parsed != Parsed::Error) << joined;
        EXPECT_EQ(error.find('\n'), std::string::npos) << joined;
        if (parsed != Parsed::Run) continue;
        EXPECT_EQ(options.output, c.output) << joined;
        EXPECT_EQ(options.inputs.size(), c.inputs) << joined;
    }
}

} // namespace
