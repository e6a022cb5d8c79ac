// A fatal report a test did not look at fails the test; one it read does not.
#include "tests/support/fixtures.h"

#include "interfaces/logging.h"

#include <gtest/gtest-spi.h>

#include <functional>
#include <stdexcept>

namespace rdxtest {
namespace {

// Passes made-up lists and counts straight to the function, so the count can run ahead of the
// texts or lag behind them without a real report being made.
TEST(UnacknowledgedFatals, AreTheSeenOnesPastTheMarkAndTheUnseenCounted) {
    const struct {
        const char* name;
        std::vector<std::string> seen;
        std::size_t acknowledged;
        std::uint64_t counted;
        std::vector<std::string> expected;
    } cases[] = {
        {"none", {}, 0, 0, {}},
        {"all read", {"a", "b"}, 2, 2, {}},
        {"made after the read", {"a", "b", "c"}, 1, 3, {"b", "c"}},
        {"never read", {"a"}, 0, 1, {"a"}},
        {"counted, no sink saw it", {"a"}, 1, 2, {"<a fatal report no sink saw>"}},
        {"seen, not yet counted", {"a", "b"}, 1, 1, {"b"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(unacknowledgedFatals(c.seen, c.acknowledged, c.counted), c.expected);
    }
}

void fatal(const char* text) {
    RDX_FATAL("zell::test::fatalCheck", "%s", text);
}

// The failures the end-of-test check adds now, one message each.
std::vector<std::string> endOfTestFailures() {
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter intercept(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        // The inner scope ends the interception right after this call; otherwise a failed
        // expectation below would land in results instead of failing the test.
        reportUnacknowledgedFatals();
    }
    std::vector<std::string> out;
    for (int i = 0; i < results.size(); ++i) {
        EXPECT_TRUE(results.GetTestPartResult(i).nonfatally_failed());
        out.push_back(results.GetTestPartResult(i).message());
    }
    return out;
}

class FatalCheckTest : public PlatformTest {};

TEST_F(FatalCheckTest, EndOfTestFailsForTheReportsTheTestDidNotLookAt) {
    std::shared_ptr<zell::iface::ao::IActiveObject> late; // outlives its case: a queued task would not start
    const struct {
        const char* name;
        std::function<void()> test;
        // Matched as a part of the failure message, not as the whole of it.
        const char* failure; // empty: the check passes
    } cases[] = {
        {"unread", [] { fatal("left unread"); },
         "the test made 1 fatal report(s) it did not check:\n  \"left unread\""},
        {"read through a capture",
         [] {
             LogCapture log;
             fatal("read");
             EXPECT_TRUE(log.hasFatal("read"));
         },
         ""},
        {"made after the last read",
         [] {
             LogCapture log;
             fatal("read");
             // This read puts the mark at 1, so the next text, at index 1, lies beyond it and is
             // the only one named.
             EXPECT_EQ(log.fatalTexts(), std::vector<std::string>{"read"});
             fatal("after the read");
         },
         "the test made 1 fatal report(s) it did not check:\n  \"after the read\""},
        {"reading traces is not reading fatal reports",
         [] {
             LogCapture log;
             fatal("beside a trace");
             EXPECT_TRUE(log.traceTexts().empty());
         },
         "the test made 1 fatal report(s) it did not check:\n  \"beside a trace\""},
        {"late, from a task still queued",
         [&late] {
             // The task may throw after this lambda has returned. The check still names it because
             // it waits for quiescence before reading the tracker.
             late = zell::platform::makeActiveObject("RDX Check");
             late->post([] { throw std::runtime_error("late"); });
         },
         "the test made 1 fatal report(s) it did not check:\n  \"Task of active object RDX Check threw: "
         "late\""},
        {"counted another way",
         [] {
             fatal("one");
             fatal("two");
             // The matching count acknowledges both reports, although no text was read.
             EXPECT_TRUE(expectFatalReports(2));
         },
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one GoogleTest test, so OnTestStart does not clear the tracker between
        // them. Each starts clean because the check after the previous case acknowledged whatever
        // that case left behind.
        c.test();
        const std::string failure = c.failure;
        const auto failures = endOfTestFailures();
        // Stops the test on a mismatch, since failures[0] is read next.
        ASSERT_EQ(failures.size(), failure.empty() ? 0u : 1u);
        if (!failure.empty()) {
            EXPECT_NE(failures[0].find(failure), std::string::npos) << failures[0];
        }
        // A second check straight after the first must find nothing, which shows that naming a
        // report also acknowledges it.
        EXPECT_TRUE(endOfTestFailures().empty()) << "named twice";
    }
}

TEST_F(FatalCheckTest, ExpectFatalReportsNamesWhatWasMadeAndAcknowledgesItEitherWay) {
    fatal("only one");
    // Kept in a variable because both the outcome and the message are examined; a second call
    // would find no fresh report.
    const auto result = expectFatalReports(2);
    EXPECT_FALSE(result);
    EXPECT_STREQ(result.message(), "expected 2 fatal report(s), the test made 1:\n  \"only one\"");
    // Zero fresh reports remain even though the count above did not match. That also keeps the
    // listener's own check at the end from failing this test for the report made on its first
    // line.
    EXPECT_TRUE(expectFatalReports(0));
}

} // namespace
} // namespace rdxtest
