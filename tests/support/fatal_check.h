#pragma once
// A test fails when it made a fatal report it did not look at.
//
// A test acknowledges every fatal report made before it last read fatal reports through a
// LogCapture (fatalTexts, hasFatal, of(Kind::Fatal)) or through expectFatalReports. What is
// left at the end of the test, counted after waiting for quiescence, is a failure naming
// the texts.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rdxtest {

// Marks every fatal report of the running test made so far as seen by the test.
void acknowledgeFatalReports();

// Succeeds when the test made exactly `count` fatal reports since it last looked, and
// acknowledges them either way. For tests that check fatal reports other than by their text.
[[nodiscard]] ::testing::AssertionResult expectFatalReports(std::size_t count);

// The fatal reports a test did not acknowledge: the texts seen from `acknowledged` on, and
// one placeholder for each counted report no sink saw.
std::vector<std::string> unacknowledgedFatals(const std::vector<std::string>& seen, std::size_t acknowledged,
                                              std::uint64_t counted);

// Waits for quiescence, then adds a failure naming the fatal reports the running test has
// not acknowledged, and acknowledges them. Run at the end of every test.
void reportUnacknowledgedFatals();

// Follows each test's fatal reports; installed by the test main.
class FatalReportListener : public ::testing::EmptyTestEventListener {
public:
    FatalReportListener();
    ~FatalReportListener() override;
    FatalReportListener(const FatalReportListener&) = delete;
    FatalReportListener& operator=(const FatalReportListener&) = delete;

    void OnTestStart(const ::testing::TestInfo& test) override;
    void OnTestEnd(const ::testing::TestInfo& test) override;

private:
    int mSink = 0;
};

} // namespace rdxtest
