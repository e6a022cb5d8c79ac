/*
 * Records the fatal reports made while a GoogleTest test runs and fails the test for those it did
 * not look at. The listener's log sink appends each text to one shared tracker, and reading the
 * reports moves a mark past the texts seen so far. When the test ends, the texts beyond the mark,
 * plus reports the platform counted but the sink did not record, become one failure. The tracker's
 * mutex guards its fields, since reports can arrive from other threads. Nothing is recorded before
 * the listener exists and a test has started.
 */
#include "tests/support/fatal_check.h"

#include "platform/platform.h"

#include <mutex>

namespace rdxtest {
namespace {

// The mark never exceeds seen.size(): it is set to that size, or to 0 when the list is cleared, so
// an iterator at begin() + acknowledged stays valid.
struct Tracker {
    std::mutex mutex;
    bool inTest = false;
    std::uint64_t countAtStart = 0;
    std::vector<std::string> seen; // fatal texts of the running test, in order
    std::size_t acknowledged = 0;
};

Tracker& tracker() {
    // Never destroyed: service threads may still report while statics go.
    static Tracker* t = new Tracker;
    return *t;
}

std::string listed(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& text : texts)
        out += "\n  \"" + text + "\"";
    return out;
}

} // namespace

void acknowledgeFatalReports() {
    Tracker& t = tracker();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.acknowledged = t.seen.size();
}

::testing::AssertionResult expectFatalReports(std::size_t count) {
    Tracker& t = tracker();
    std::vector<std::string> fresh;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        // Copied under the lock so that the message can be built after it is released. With three
        // texts seen and one acknowledged, two are fresh.
        fresh.assign(t.seen.begin() + static_cast<std::ptrdiff_t>(t.acknowledged), t.seen.end());
        t.acknowledged = t.seen.size();
    }
    if (fresh.size() == count) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected " << count << " fatal report(s), the test made "
                                         << fresh.size() << ":" << listed(fresh);
}

std::vector<std::string> unacknowledgedFatals(const std::vector<std::string>& seen, std::size_t acknowledged,
                                              std::uint64_t counted) {
    std::vector<std::string> out;
    for (std::size_t i = acknowledged; i < seen.size(); ++i)
        out.push_back(seen[i]);
    // Runs only when the count exceeds the texts; a smaller count adds nothing and removes
    // nothing.
    for (std::uint64_t i = seen.size(); i < counted; ++i)
        out.push_back("<a fatal report no sink saw>");
    return out;
}

void reportUnacknowledgedFatals() {
    // Late reports from service threads and queued tasks belong to this test too. Not under
    // the tracker's lock: a report made meanwhile takes it.
    zell::platform::waitQuiescent();
    Tracker& t = tracker();
    std::vector<std::string> unexpected;
    {
        std::lock_guard<std::mutex> lock(t.mutex);
        const std::uint64_t counted = zell::platform::fatalCount() - t.countAtStart;
        unexpected = unacknowledgedFatals(t.seen, t.acknowledged, counted);
        // Reported once: what is named now is acknowledged.
        t.acknowledged = t.seen.size();
        // Unseen reports have no text for the mark to cover, so the starting count moves instead.
        // With a start of 5, a platform count of 8 and one text seen, two are unseen and the start
        // becomes 7; the next call counts 1 and names nothing.
        if (counted > t.seen.size()) t.countAtStart += counted - t.seen.size();
    }
    if (!unexpected.empty())
        ADD_FAILURE() << "the test made " << unexpected.size()
                      << " fatal report(s) it did not check:" << listed(unexpected);
}

FatalReportListener::FatalReportListener() {
    mSink = zell::platform::addLogSink([](const zell::platform::LogRecord& record) {
        if (record.kind != zell::platform::LogRecord::Kind::Fatal) return;
        Tracker& t = tracker();
        std::lock_guard<std::mutex> lock(t.mutex);
        if (t.inTest) t.seen.push_back(record.text);
    });
}

FatalReportListener::~FatalReportListener() {
    zell::platform::removeLogSink(mSink);
}

void FatalReportListener::OnTestStart(const ::testing::TestInfo&) {
    Tracker& t = tracker();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.inTest = true;
    t.countAtStart = zell::platform::fatalCount();
    t.seen.clear();
    t.acknowledged = 0;
}

void FatalReportListener::OnTestEnd(const ::testing::TestInfo&) {
    // Must run while inTest is still true, or the sink would drop reports that arrive during the
    // wait. It takes the tracker's mutex itself, so the lock below comes only after it.
    reportUnacknowledgedFatals();
    Tracker& t = tracker();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.inTest = false;
}

} // namespace rdxtest
