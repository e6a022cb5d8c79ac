// The logging service: the gate, texts, reports and sinks.
#include "tests/support/fixtures.h"

#include "interfaces/active_object.h"
#include "interfaces/logging.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <future>
#include <random>
#include <regex>
#include <thread>

namespace {

using zell::platform::LogRecord;

// Sets a trace level for one test and restores the previous one.
class TraceLevel {
public:
    // The initializer reads the old level before the body sets the new one; the other way round,
    // the destructor would restore the test's own level. Nested instances unwind in reverse, each
    // to what it found.
    explicit TraceLevel(int level) : mPrevious(zell::platform::traceLevel()) {
        zell::platform::setTraceLevel(level);
    }
    ~TraceLevel() { zell::platform::setTraceLevel(mPrevious); }
    // A copy would have a destructor of its own and set the level back a second time, perhaps
    // while the test still needs it.
    TraceLevel(const TraceLevel&) = delete;
    TraceLevel& operator=(const TraceLevel&) = delete;

private:
    int mPrevious;
};

// Adds nothing to PlatformTest; the name groups the cases that run within the test process, apart
// from LoggingOutputTest below, whose cases start child processes.
class LoggingTest : public rdxtest::PlatformTest {};

TEST_F(LoggingTest, GateBuildsTheTextOnlyForWantedLevels) {
    struct Case {
        int current;
        int line;
        bool written;
    };
    const Case cases[] = {
        {0, 1, false}, {0, 2, false}, {1, 1, true},  {1, 2, false},
        {2, 1, true},  {2, 2, true},  {2, 0, false}, {2, 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "level " << c.current << ", line " << c.line);
        // Made anew in each round, so the previous level is back before the next case sets its
        // own.
        TraceLevel level(c.current);
        rdxtest::LogCapture log;
        // The counter is a running total, so the test compares differences. A closed gate must
        // leave it unchanged: that shows the text was not even formatted, which an empty capture
        // alone could not tell.
        const auto built = zell::platform::traceMessageCount();
        RDX_TRACE(c.line, "zell::test::gate", "%s %d", "line", c.line);
        EXPECT_EQ(zell::platform::traceMessageCount() - built, c.written ? 1u : 0u);
        EXPECT_EQ(log.traceTexts().size(), c.written ? 1u : 0u);
        EXPECT_EQ(::trace_enabled(c.line) != 0, c.written);
    }
}

TEST_F(LoggingTest, TraceLineCarriesItsPlaceLevelAndThread) {
    TraceLevel level(2);
    rdxtest::LogCapture log;
    // The trace must stay on the very next line. A blank line or a comment between the two would
    // make the expected number one too small.
    const int line = __LINE__ + 1;
    RDX_TRACE(2, "zell::dvcprx::rdx_tarvo::Accessor::openPorts", "%s", "Accessor::openPorts");
    ZELL_TRACE_EMPTY(1, zell::log::kBootromComponent, "zell::dvcprx::tuif::Bootrom::parse");
    const auto records = log.records();
    // A fatal check, because the lines below index both records.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kind, LogRecord::Kind::Trace);
    EXPECT_EQ(records[0].level, 2);
    // RDX_TRACE is given no component, yet its record must name one; ZELL_TRACE_EMPTY is handed
    // its component as an argument.
    EXPECT_EQ(records[0].component, "RDX_TARVO2");
    EXPECT_EQ(records[0].file, "tests/platform/logging_tests.cpp") << "paths are relative to the tree";
    EXPECT_EQ(records[0].line, line);
    EXPECT_EQ(records[0].function, "zell::dvcprx::rdx_tarvo::Accessor::openPorts");
    EXPECT_EQ(records[0].text, "Accessor::openPorts");
    EXPECT_EQ(records[0].thread, std::this_thread::get_id());
    EXPECT_EQ(records[1].level, 1);
    EXPECT_EQ(records[1].component, "TARVO");
    EXPECT_EQ(records[1].text, "");
}

TEST_F(LoggingTest, FormatMessageKeepsWhatFitsAndReplacesWhatDoesNot) {
    struct Case {
        std::size_t length;
        bool fits;
    };
    // The limit lies between 8191 and 8192 characters: 8191 come back unchanged, while one more
    // replaces the whole text with kFormatOverflowText instead of cutting it short.
    const Case cases[] = {{0, true}, {1, true}, {8191, true}, {8192, false}, {20000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string text(c.length, 'x');
        const std::string result = zell::log::formatMessage("%s", text.c_str());
        EXPECT_EQ(result, c.fits ? text : std::string(zell::log::kFormatOverflowText));
    }
    EXPECT_EQ(zell::log::formatMessage("%d-%s", 7, "a"), "7-a");
}

TEST_F(LoggingTest, OverlongTraceTextBecomesTheOverflowText) {
    TraceLevel level(1);
    rdxtest::LogCapture log;
    // 9000 characters are past the 8191 that formatMessage keeps, so the trace path must give the
    // same replacement text.
    const std::string text(9000, 'y');
    RDX_TRACE(1, "zell::test::long", "%s", text.c_str());
    EXPECT_EQ(log.traceTexts(), std::vector<std::string>{zell::log::kFormatOverflowText});
}

TEST_F(LoggingTest, ControlCharactersOfTextsAreEscapedForEveryKind) {
    struct Case {
        const char* text;
        const char* written;
    };
    // A backslash already in the text is not doubled, so a real line break and a typed backslash
    // with n come out alike: the written form cannot be turned back. A lone \xc2 starts no
    // complete control character and stays. The C1 literal is split before 2J because a hex escape
    // takes in all hex digits that follow, and 2 is one.
    const Case cases[] = {
        {"plain text", "plain text"},
        {"a\nb", "a\\nb"},
        {"\r\n\t", "\\r\\n\\t"},
        {"\x1b[31mred\x1b[0m", "\\x1B[31mred\\x1B[0m"},
        {"\x01\x1f\x7f", "\\x01\\x1F\\x7F"},
        {"\xc2\x9b"
         "2J",
         "\\xC2\\x9B"
         "2J"},                                           // U+009B, a C1 control
        {"caf\xc3\xa9 \xc2\xa0", "caf\xc3\xa9 \xc2\xa0"}, // printable UTF-8 kept
        {"back\\slash \\n", "back\\slash \\n"},           // already printable
        {"\xc2", "\xc2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        rdxtest::LogCapture log;
        // No TraceLevel is set in this test, so the three records expected below also need the
        // level in force to be at least 1.
        RDX_TRACE(1, "zell::test::escape", "%s", c.text);
        RDX_FATAL("zell::test::escape", "%s", c.text);
        dus_syslog(c.text);
        // The capture holds three records here, one per call, and fatalTexts picks out the fatal
        // one.
        EXPECT_EQ(log.fatalTexts(), std::vector<std::string>{c.written});
        const auto records = log.records();
        ASSERT_EQ(records.size(), 3u);
        for (const auto& r : records)
            EXPECT_EQ(r.text, c.written);
    }
}

TEST_F(LoggingTest, FatalReportsAreNeverGatedAndAreCounted) {
    // Level 0 closes the gate to trace lines, as the first cases of the gate test show, so a fatal
    // report that arrives here has not passed through it.
    TraceLevel level(0);
    rdxtest::LogCapture log;
    const auto before = zell::platform::fatalCount();
    RDX_FATAL("zell::test::fatal", "broken %s %d", "invariant", 3);
    EXPECT_EQ(zell::platform::fatalCount() - before, 1u);
    const auto fatals = log.of(LogRecord::Kind::Fatal);
    ASSERT_EQ(fatals.size(), 1u);
    EXPECT_EQ(fatals[0].text, "broken invariant 3");
    EXPECT_EQ(fatals[0].component, "RDX_TARVO2");
    EXPECT_EQ(fatals[0].function, "zell::test::fatal");
    EXPECT_EQ(fatals[0].level, 0);
}

TEST_F(LoggingTest, SystemEventGoesToTheSystemLogAndAsAnEventReport) {
    rdxtest::LogCapture log;
    const auto before = zell::platform::fatalCount();
    ZELL_SYSTEM_EVENT(zell::log::kComponent, "zell::test::event", "engine rebooted");
    const auto records = log.records();
    // One macro call makes two records, and their order is part of the check: the system log entry
    // first, then the event report, which also carries the function.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].kind, LogRecord::Kind::Syslog);
    EXPECT_EQ(records[0].text, "engine rebooted");
    EXPECT_EQ(records[1].kind, LogRecord::Kind::Event);
    EXPECT_EQ(records[1].text, "engine rebooted");
    EXPECT_EQ(records[1].function, "zell::test::event");
    EXPECT_EQ(zell::platform::fatalCount(), before) << "an event is not a fatal report";
}

TEST_F(LoggingTest, NullMessagesAndReportsAreIgnored) {
    rdxtest::LogCapture log;
    // Four calls with a null in them leave two records, so some nulls drop the call and others
    // turn into an empty text. The record kinds are not compared, just the count and the texts.
    dus_trc_log("f.cpp", 1, "f", "C", nullptr);
    dus_sds_log("f.cpp", 1, "f", "C", nullptr);
    dus_syslog(nullptr);
    dus_sds_log("f.cpp", 1, "f", "C", dus_sds_event(zell::log::kEventKind, nullptr));
    const auto records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text, "");
    EXPECT_EQ(records[1].text, "");
}

// Lines are built in room that is used again; what a sink sees must still be each line's own.
TEST_F(LoggingTest, LineWrittenByASinkLeavesTheLineBeingHandedOutIntact) {
    TraceLevel level(2);
    rdxtest::LogCapture before;
    // This sink sits between the two captures, and that order decides what each of them sees. The
    // check for "outer" also ends the recursion: the inner line comes back to this same sink,
    // which must not answer it with another.
    const int id = zell::platform::addLogSink([](const LogRecord& r) {
        if (r.text == "outer") RDX_TRACE(1, "zell::test::inner", "%s", "inner");
    });
    rdxtest::LogCapture after;
    RDX_TRACE(2, "zell::test::outer", "%s", "outer");
    zell::platform::removeLogSink(id);
    // Function, level and text are joined, so a field that leaked from one line into the other
    // shows up whichever of the three it is.
    const auto describe = [](const rdxtest::LogCapture& log) {
        std::vector<std::string> out;
        for (const auto& r : log.records())
            out.push_back(r.function + " " + std::to_string(r.level) + " " + r.text);
        return out;
    };
    EXPECT_EQ(describe(before),
              (std::vector<std::string>{"zell::test::outer 2 outer", "zell::test::inner 1 inner"}));
    // The inner line is handed out in full while the outer one is still inside the middle sink, so
    // this later capture gets the inner line first. The outer line must then still arrive with its
    // own function, level 2 and text.
    EXPECT_EQ(describe(after),
              (std::vector<std::string>{"zell::test::inner 1 inner", "zell::test::outer 2 outer"}));
}

TEST_F(LoggingTest, MessagesBuiltBeforeTheFirstIsWrittenKeepTheirTextsAndLevels) {
    TraceLevel level(2);
    rdxtest::LogCapture log;
    // dus_trc_msg takes no level. The record is expected to carry the level asked about just
    // before its message was built, so each trace_enabled call must directly precede its message.
    ASSERT_EQ(::trace_enabled(2), 1);
    dus_msg_t first = dus_trc_msg("first %d", 1);
    ASSERT_EQ(::trace_enabled(1), 1);
    dus_msg_t second = dus_trc_msg("%s", "second");
    // Written in the reverse order of building. The 2 and 1 passed here are line numbers, not
    // levels: "second" passes 2 and is still expected at level 1.
    dus_trc_log("f.cpp", 2, "zell::test::second", "C", second);
    dus_trc_log("f.cpp", 1, "zell::test::first", "C", first);
    RDX_TRACE(1, "zell::test::third", "%s", "third"); // the thread's room is free again
    std::vector<std::string> seen;
    for (const auto& r : log.records())
        seen.push_back(std::to_string(r.level) + " " + r.text);
    EXPECT_EQ(seen, (std::vector<std::string>{"1 second", "2 first 1", "1 third"}));
}

TEST_F(LoggingTest, LinesOfManyThreadsEachReachTheSinksWhole) {
    TraceLevel level(1);
    std::mutex mutex;
    std::vector<std::string> torn;
    // Searching backwards from position 0 can match just at the start, so this is a prefix test.
    // It lets lines from other sources pass unchecked.
    const int id = zell::platform::addLogSink([&](const LogRecord& r) {
        // Each writer's text repeats its function's last letter.
        if (r.function.rfind("zell::test::writer", 0) != 0) return;
        // writer_b, for example, must come with exactly forty times b. A line mixing two threads'
        // function and text fails this comparison.
        if (r.text != std::string(40, r.function.back())) {
            // The writers may call the sink at the same time, so the shared list needs the lock.
            std::lock_guard<std::mutex> lock(mutex);
            torn.push_back(r.function + ": " + r.text);
        }
    });
    std::vector<std::thread> writers;
    for (const char letter : {'a', 'b', 'c', 'd'}) {
        // The letter is captured by value, because the loop variable moves on while the thread
        // runs. Four writers with 500 lines each give 2000 lines to mix up.
        writers.emplace_back([letter] {
            const std::string function = std::string("zell::test::writer_") + letter;
            const std::string text(40, letter);
            for (int i = 0; i < 500; ++i)
                RDX_TRACE(1, function.c_str(), "%s", text.c_str());
        });
    }
    for (auto& writer : writers)
        writer.join();
    // The sink refers to mutex and torn, so it has to go before they do. With the writers joined
    // as well, torn can be read without the lock.
    zell::platform::removeLogSink(id);
    EXPECT_EQ(torn, std::vector<std::string>{});
}

TEST_F(LoggingTest, RemovedSinkIsNotCalledAgainEvenWhileOthersWrite) {
    TraceLevel level(1);
    std::atomic<bool> removed{false};
    std::atomic<int> lateCalls{0};
    // The flag is set after removeLogSink has returned, so a call that sees it set came too late.
    // A removal that returned with a call still running could be caught here as well.
    const int id = zell::platform::addLogSink([&](const LogRecord&) {
        if (removed.load()) ++lateCalls;
    });
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop.load())
            RDX_TRACE(1, "zell::test::writer", "%s", "tick");
    });
    // Let the writer reach the sink at least once.
    rdxtest::LogCapture seen;
    // This capture was added after the counting sink. Sinks are called in the order they were
    // added, as the nested line test shows, so a text here has already passed that sink.
    while (seen.traceTexts().empty())
        std::this_thread::yield();
    zell::platform::removeLogSink(id);
    removed.store(true);
    // Drops the lines from before the removal. Waiting for ten fresh ones gives the writer real
    // chances to make a late call; without them a count of zero would prove little.
    seen.clear();
    while (seen.traceTexts().size() < 10)
        std::this_thread::yield();
    stop.store(true);
    writer.join();
    EXPECT_EQ(lateCalls.load(), 0);
}

// The holder of a component's state checks its caller before handing it out.
TEST_F(LoggingTest, InnerGetReportsAMissingOrForeignActiveObject) {
    struct Data {
        int value = 0;
    };
    rdxtest::LogCapture log;
    zell::iface::ao::Inner<Data> loose;
    // get reports the missing object and still hands out the data, since the assignment goes
    // through the reference it returns.
    loose.get().value = 1;
    EXPECT_EQ(log.fatalTexts(),
              std::vector<std::string>{"The inner data is not associated with an active object."});
    ASSERT_EQ(log.of(LogRecord::Kind::Fatal).size(), 1u);
    EXPECT_EQ(log.of(LogRecord::Kind::Fatal)[0].function, "zell::iface::ao::Inner::get");

    log.clear();
    auto ao = zell::platform::makeActiveObject("test.inner");
    zell::iface::ao::Inner<Data> held(ao);
    // The arrow operator makes the same check as get. The write takes effect despite the report:
    // the task posted below reads the 2 back.
    held->value = 2; // off the object's thread
    EXPECT_EQ(log.fatalTexts(), std::vector<std::string>{"Illegal access: active object thread required"});

    log.clear();
    std::promise<int> onThread;
    // The task refers to locals of this test, which is sound because the test waits for its value
    // before going on.
    ao->post([&] { onThread.set_value(held->value); });
    EXPECT_EQ(onThread.get_future().get(), 2);
    EXPECT_TRUE(log.fatalTexts().empty());
    ao->stop();
}

// What reaches the trace file, and the opt-in abort, each in a process of its own.
class LoggingOutputTest : public ::testing::Test {
protected:
    // In this style the child starts the test program afresh and runs the test from its beginning
    // instead of carrying on from a fork. linesWrittenByAChild depends on that.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// A null value removes the variable on both branches.
void setEnvironment(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value != nullptr ? value : ""); // empty removes it
#else
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

bool startsWith(const std::string& text, const std::string& prefix) {
    // A text shorter than the prefix simply compares unequal, so no length check is needed.
    // endsWith does need one, as its subtraction would wrap around for a short text.
    return text.compare(0, prefix.size(), prefix) == 0;
}
bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A written line: its time stamp, its thread's name and the record (tag onwards).
struct WrittenLine {
    std::string time;
    std::string thread;
    std::string record;
};

WrittenLine split(const std::string& line) {
    // The thread's name may hold parentheses itself. The lazy group grows until a closing one is
    // followed by a blank and a bracket, so "(RDX Test (one)) [1]" gives "RDX Test (one)".
    static const std::regex layout(R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z) \((.*?)\) (\[.*)$)");
    std::smatch match;
    if (!std::regex_match(line, match, layout)) {
        // The failure does not end the test; the caller goes on with empty fields.
        ADD_FAILURE() << "not a trace line: " << line;
        return {};
    }
    return {match[1], match[2], match[3]};
}

// Runs `write` in a child process whose trace lines are appended to a file of their own,
// and returns that file's lines. The child runs the test again from the top: it finds the
// parent's file name in the environment it inherits.
template <class Write> std::vector<std::string> linesWrittenByAChild(const std::string& tag, Write write) {
    const char* inherited = std::getenv("DUS_TRACE_FILE");
    // The random number keeps runs side by side apart. The child would draw a different one, so it
    // must take the inherited path or the parent would read the wrong file.
    const std::string path = inherited != nullptr ? std::string(inherited)
                                                  : testing::TempDir() + "rdx_" + tag + "_" +
                                                        std::to_string(std::random_device{}()) + ".log";
    if (inherited == nullptr) {
        // Lines are appended, so a file left under this name would add its old lines to the count.
        // The variable must then be set before the child starts, or it would not be inherited.
        std::remove(path.c_str());
        setEnvironment("DUS_TRACE_FILE", path.c_str());
    }
    // The block runs in the child alone and what follows runs in the parent. Level 2 lets both
    // trace levels through, and exit code 0 shows that write came to its end. The empty pattern
    // accepts whatever the child prints.
    EXPECT_EXIT(
        {
            zell::platform::setTraceLevel(2);
            zell::platform::setTraceOutput(true);
            write();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // Without this the next call in the same process would take itself for the child and reuse the
    // path.
    setEnvironment("DUS_TRACE_FILE", nullptr);
    std::ifstream file(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);)
        lines.push_back(line);
    std::remove(path.c_str());
    return lines;
}

TEST_F(LoggingOutputTest, LinesAreAppendedToTheTraceFile) {
    const std::vector<std::string> lines = linesWrittenByAChild("trace", [] {
        RDX_TRACE(2, "zell::test::file", "%s", "hello");
        RDX_TRACE_EMPTY(1, "zell::test::empty");
        RDX_FATAL("zell::test::file", "broken %d", 1);
        ZELL_SYSTEM_EVENT(zell::log::kComponent, "zell::test::file", "engine rebooted");
    });
    // Four calls give five lines, because the system event writes two. The check is fatal since
    // the loop below indexes expected by the number of lines.
    ASSERT_EQ(lines.size(), 5u);
    // The line number follows this prefix and is left out of the comparison, so moving the calls
    // above does not break the test.
    const std::string place = "RDX_TARVO2 tests/platform/logging_tests.cpp:";
    const struct {
        std::string prefix;
        std::string suffix;
    } expected[] = {
        {"[2] " + place, " zell::test::file: hello"},
        {"[1] " + place, " zell::test::empty:"},
        {"[FATAL] " + place, " zell::test::file: broken 1"},
        {"[SYSLOG] engine rebooted", ""},
        {"[EVENT] " + place, " zell::test::file: engine rebooted"},
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string record = split(lines[i]).record;
        EXPECT_TRUE(startsWith(record, expected[i].prefix)) << lines[i];
        EXPECT_TRUE(endsWith(record, expected[i].suffix)) << lines[i];
    }
}

// Under a manual clock a line carries the simulated time; an active object's thread its
// object's name, another thread a number of its own.
TEST_F(LoggingOutputTest, LinesCarryTheClocksTimeAndTheThreadsName) {
    const std::vector<std::string> lines = linesWrittenByAChild("stamp", [] {
        const auto clock = zell::platform::makeManualTimeService();
        zell::platform::setTimeService(clock);
        // 365 days of 86,400,000 ms cover 1970, and 3,723,045 ms are 1 h, 2 min, 3 s and 45 ms,
        // hence 1971-01-01T01:02:03.045Z. The LL suffix matters: the product, 31,536,000,000, does
        // not fit in 32 bits.
        clock->advance(std::chrono::milliseconds(86'400'000LL * 365 + 3'723'045));
        RDX_TRACE(2, "zell::test::main", "%s", "on main");
        const auto ao = zell::platform::makeActiveObject("RDX Test (one)");
        std::promise<void> done;
        ao->post([&] {
            RDX_TRACE(1, "zell::test::task", "%s", "on the object");
            done.set_value();
        });
        // The task writes its line before it sets the promise, so both lines are in the file, in
        // this order, when the wait ends.
        done.get_future().wait();
        ao->stop();
        zell::platform::setTimeService(nullptr);
    });
    ASSERT_EQ(lines.size(), 2u);
    const WrittenLine main = split(lines[0]);
    const WrittenLine task = split(lines[1]);
    EXPECT_EQ(main.time, "1971-01-01T01:02:03.045Z");
    // The manual clock moves just when advanced, so both lines carry the same stamp.
    EXPECT_EQ(task.time, main.time);
    EXPECT_TRUE(startsWith(main.thread, "thread ")) << lines[0];
    EXPECT_EQ(task.thread, "RDX Test (one)");
    EXPECT_TRUE(startsWith(task.record, "[1] RDX_TARVO2 ")) << lines[1];
}

// A setting that carries a line break and a forged report: what reaches the trace file
// is one line per record.
TEST_F(LoggingOutputTest, ForgedLineInASettingIsWrittenAsOneEscapedLine) {
    const std::vector<std::string> lines = linesWrittenByAChild("forged", [] {
        zell::platform::setSetting("RDX_ENGINE_ADDRESS", "127.0.0.1\n[FATAL] injected");
        const char* address = zell::platform::getSetting("RDX_ENGINE_ADDRESS");
        RDX_TRACE(1, "zell::test::forged", "[IP=%s]", address);
        RDX_FATAL("zell::test::forged", "bad address (%s)", address);
    });
    // Left unescaped, the break in the address would split each record and give four lines instead
    // of two.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(startsWith(split(lines[0]).record, "[1] RDX_TARVO2 ")) << lines[0];
    EXPECT_TRUE(endsWith(lines[0], " zell::test::forged: [IP=127.0.0.1\\n[FATAL] injected]")) << lines[0];
    EXPECT_TRUE(startsWith(split(lines[1]).record, "[FATAL] RDX_TARVO2 ")) << lines[1];
    EXPECT_TRUE(endsWith(lines[1], " zell::test::forged: bad address (127.0.0.1\\n[FATAL] injected)"))
        << lines[1];
}

TEST_F(LoggingOutputTest, FatalReportEndsTheProcessOnlyWhenAsked) {
    // The setting is made in the child, so the parent's own stays as it was and has to be set to
    // "0" separately below.
    EXPECT_DEATH(
        {
            zell::platform::setSetting("DUS_FATAL_ABORT", "1");
            RDX_FATAL("zell::test::abort", "%s", "broken");
        },
        "");
    zell::platform::setSetting("DUS_FATAL_ABORT", "0");
    rdxtest::LogCapture log;
    RDX_FATAL("zell::test::abort", "%s", "survived");
    EXPECT_EQ(log.fatalTexts(), std::vector<std::string>{"survived"});
    // This fixture does not derive from PlatformTest, so the test clears its own override before
    // later tests run.
    zell::platform::clearSettingOverrides();
}

} // namespace
