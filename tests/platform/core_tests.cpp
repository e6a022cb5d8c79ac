// Journal, quiescence, settings, connector and the platform reset.
#include "tests/support/fixtures.h"

#include "interfaces/connector.h"
#include "interfaces/settings.h"
#include "common/recording_protocols.h"

#include <atomic>
#include <functional>
#include <random>
#include <thread>

namespace {

using zell::dvcprx::rdx_tarvo::IConnector;
using zell::platform::journal;
using zell::platform::JournalArg;

class CoreTest : public rdxtest::PlatformTest {};

// ---- journal -------------------------------------------------------------------------

TEST_F(CoreTest, JournalKeepsTheNewestEntriesUpToItsCapacity) {
    // Five records against a capacity of 3: call0 and call1 are dropped from the old end, which
    // leaves call2 to call4.
    journal().setCapacity(3);
    for (int i = 0; i < 5; ++i)
        journal().record("test.call" + std::to_string(i), {static_cast<long long>(i)});
    EXPECT_EQ(journal().calls(), (std::vector<std::string>{"test.call2", "test.call3", "test.call4"}));
    const auto entries = journal().entries();
    ASSERT_EQ(entries.size(), 3u);
    // Neighbours are compared rather than fixed numbers, so the check holds wherever the sequence
    // starts.
    EXPECT_LT(entries[0].seq, entries[1].seq);
    EXPECT_LT(entries[1].seq, entries[2].seq);
    EXPECT_EQ(entries[2].thread, std::this_thread::get_id());

    // Shrinking acts on entries already held: of the three, only the newest is left, without
    // another record call.
    journal().setCapacity(1);
    EXPECT_EQ(journal().calls(), std::vector<std::string>{"test.call4"});
    // The reset has to do two things for the count below to be 5: empty the journal, or test.call4
    // would make it 6, and lift the capacity of 1, or only one entry would remain.
    zell::platform::resetPlatform();
    for (int i = 0; i < 5; ++i)
        journal().record("test.again");
    EXPECT_EQ(journal().calls().size(), 5u) << "reset restores the default capacity";
}

TEST_F(CoreTest, DisabledJournalRecordsNothing) {
    journal().setEnabled(false);
    journal().record("test.off");
    // Switching on again before looking shows that test.off was dropped and not merely held back.
    journal().setEnabled(true);
    journal().record("test.on");
    EXPECT_EQ(journal().calls(), std::vector<std::string>{"test.on"});
}

// Hot paths build an entry only when the journal says it would be kept or seen.
TEST_F(CoreTest, JournalRecordsWhatItKeepsOrAListenerSees) {
    // The expected recording value is enabled && (capacity > 0 || listener). The last row has both
    // room and a listener, yet being disabled outweighs them.
    struct Case {
        const char* name;
        std::size_t capacity;
        bool listener;
        bool enabled;
        bool recording;
    };
    for (const Case& c :
         {Case{"kept", 100, false, true, true}, Case{"neither kept nor heard", 0, false, true, false},
          Case{"heard, not kept", 0, true, true, true}, Case{"disabled", 100, true, false, false}}) {
        SCOPED_TRACE(c.name);
        journal().setCapacity(c.capacity);
        journal().setEnabled(c.enabled);
        std::vector<std::string> heard;
        // The 0 only fills the variable when there is no listener; it is never passed to
        // removeListener.
        const int id =
            c.listener ? journal().addListener([&](const auto& e) { heard.push_back(e.call); }) : 0;
        // Asked after the listener is added, because with capacity 0 the listener alone makes the
        // answer true.
        EXPECT_EQ(journal().recording(), c.recording);
        journal().record("test.case");
        if (c.listener) journal().removeListener(id);
        // Hearing and keeping are separate: "heard, not kept" gives one heard call here and no
        // journal entry below.
        EXPECT_EQ(heard.size(), c.listener && c.recording ? 1u : 0u);
        EXPECT_EQ(journal().calls().size(), c.capacity > 0 && c.recording ? 1u : 0u);
        journal().setEnabled(true);
        // The next row expects to count from an empty journal, so nothing may carry over.
        journal().clear();
    }
    // With capacity 0 and no listener left, recording() would be false, so the true result below
    // can come only from the reset.
    journal().setCapacity(0);
    zell::platform::resetPlatform();
    EXPECT_TRUE(journal().recording()) << "reset keeps entries again";
}

TEST_F(CoreTest, ListenersSeeEveryThreadsEntriesInRecordedOrder) {
    std::vector<std::uint64_t> first, second;
    // The vectors have no lock although four threads record, so this relies on the journal calling
    // its listeners one at a time. A journal that called them in parallel would make these
    // push_back calls race.
    const int a = journal().addListener([&](const auto& e) { first.push_back(e.seq); });
    const int b = journal().addListener([&](const auto& e) { second.push_back(e.seq); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 250; ++i)
                journal().record("test.threaded", {static_cast<long long>(i)});
        });
    // The vectors and the journal are read only after the joins, when no thread can still be
    // adding to them.
    for (auto& thread : threads)
        thread.join();
    journal().removeListener(a);
    journal().removeListener(b);
    // Had a listener survived its removal, its vector would hold one number more than recorded,
    // which takes only test.threaded entries.
    journal().record("test.unheard");

    std::vector<std::uint64_t> recorded;
    for (const auto& e : journal().entries())
        if (e.call == "test.threaded") recorded.push_back(e.seq);
    // Four threads with 250 records each make 1000, so the journal must have room for all of them;
    // a smaller default capacity would fail here.
    ASSERT_EQ(recorded.size(), 1000u);
    EXPECT_TRUE(std::is_sorted(recorded.begin(), recorded.end()));
    EXPECT_EQ(first, recorded) << "listeners must see entries in the journal's order";
    EXPECT_EQ(second, recorded);
}

TEST_F(CoreTest, ListenerMayRecordAndRemoveItself) {
    // Declared ahead of the listener, which captures it by reference and reads it when called. No
    // record may happen before addListener has returned and the id is stored.
    int id = 0;
    int calls = 0;
    id = journal().addListener([&](const zell::platform::JournalEntry& e) {
        ++calls;
        // This re-enters the listener before the outer call reaches its own removal: calls goes to
        // 2, the inner run removes the listener, then the outer run removes the same id again. The
        // journal therefore has to allow recording and removing from inside a listener, and a
        // second removal must do no harm.
        if (e.call == "test.outer") journal().record("test.inner");
        journal().removeListener(id);
    });
    journal().record("test.outer");
    journal().record("test.after");
    // test.outer stands before test.inner, so an entry takes its place before its listeners run.
    EXPECT_EQ(journal().calls(), (std::vector<std::string>{"test.outer", "test.inner", "test.after"}));
    EXPECT_EQ(calls, 2) << "outer and the inner entry it recorded; nothing once removed";
}

TEST_F(CoreTest, ArgumentsAndBytesAsText) {
    struct Case {
        JournalArg arg;
        std::string text;
    };
    // Integers carry LL and text is wrapped in std::string, so the type held is not left to an
    // implicit conversion; a bare char pointer can convert to bool. 4294967295 does not fit a
    // signed 32-bit integer and would show a narrowing on the way to text.
    const Case cases[] = {
        {JournalArg{0LL}, "0"},
        {JournalArg{-11520LL}, "-11520"},
        {JournalArg{true}, "1"},
        {JournalArg{false}, "0"},
        {JournalArg{std::string()}, ""},
        {JournalArg{std::string("RDX")}, "RDX"},
        {JournalArg{4294967295LL}, "4294967295"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zell::platform::toString(c.arg), c.text);
    EXPECT_EQ(zell::platform::toHex({}), "");
    // Each byte gives two lower-case digits with the leading zero kept, as 0x0f gives 0f, so five
    // bytes make ten digits.
    EXPECT_EQ(zell::platform::toHex({0x00, 0x0f, 0xa0, 0xff, 0x41}), "000fa0ff41");
}

// ---- quiescence ----------------------------------------------------------------------

TEST_F(CoreTest, QuiescenceWaitsForWorkHandedOnAndTimesOutOnWorkThatStays) {
    auto first = zell::platform::makeActiveObject("test.first");
    auto second = zell::platform::makeActiveObject("test.second");
    // Atomic because the tasks that raise it run on the threads of both objects.
    std::atomic<int> depth{0};
    // Each task hands on to the other object: nothing is idle until the chain ends.
    std::function<void(int)> hop = [&](int n) {
        // The chain runs from n = 100 down to 0, which makes 101 calls. Even n posts to first and
        // odd n to second, so hop(99) hands on to second and hop(98) back to first.
        ++depth;
        if (n == 0) return;
        (n % 2 == 0 ? first : second)->post([&hop, n] { hop(n - 1); });
    };
    first->post([&] { hop(100); });
    // One object can be idle while the other is about to post to it, so looking at each in turn
    // could end too early. The wait also keeps hop and depth alive until the last task that refers
    // to them has run.
    quiesce();
    EXPECT_EQ(depth.load(), 101);

    // Work can be counted by hand, without any task: one begin with no end is enough to make the
    // wait time out.
    zell::platform::beginWork();
    EXPECT_FALSE(zell::platform::waitQuiescent(std::chrono::milliseconds(10)));
    zell::platform::endWork();
    EXPECT_TRUE(zell::platform::waitQuiescent());

    // Work begun on one thread and ended on another.
    zell::platform::beginWork();
    EXPECT_FALSE(zell::platform::waitQuiescent(std::chrono::milliseconds(10)));
    // The count belongs to the process and not to a thread, so any thread may end what another
    // began.
    std::thread([] { zell::platform::endWork(); }).join();
    EXPECT_TRUE(zell::platform::waitQuiescent());

    // Work that never stops coming and going: the wait ends at its time, not with the work.
    std::atomic<bool> going{true};
    // Each run posts its successor while it is still running itself, so new work is there before
    // the old is done.
    std::function<void()> again = [&] {
        if (going.load()) first->post(again);
    };
    first->post(again);
    EXPECT_FALSE(zell::platform::waitQuiescent(std::chrono::milliseconds(20)));
    // The chain ends at its next run. The wait that follows must succeed before the test returns,
    // as the tasks refer to going, again and first on this stack.
    going.store(false);
    EXPECT_TRUE(zell::platform::waitQuiescent());
}

// ---- settings ------------------------------------------------------------------------

TEST_F(CoreTest, SettingsOverridesWinUntilCleared) {
    // A throwaway name and value per run: the environment has neither.
    std::mt19937 random(std::random_device{}());
    const std::string name = "RDX_TEST_SETTING_" + std::to_string(random());
    const std::string value = std::to_string(random());
    // An unknown name and a null name both count as missing: nullptr from the platform, nullopt
    // through the interface.
    EXPECT_EQ(zell::platform::getSetting(name.c_str()), nullptr);
    EXPECT_EQ(zell::platform::getSetting(nullptr), nullptr);
    EXPECT_EQ(zell::iface::settings::value(name.c_str()), std::nullopt);
    EXPECT_EQ(zell::iface::settings::value(nullptr), std::nullopt);

    struct Step {
        const char* what;
        std::function<void()> change;
        const char* expected; // nullptr: missing
    };
    // The steps build on each other, so their order matters. Setting after unset shows that a new
    // override replaces the hiding one, and its empty text is a value, not a missing setting.
    const Step steps[] = {
        {"set", [&] { zell::platform::setSetting(name, value); }, value.c_str()},
        {"set again", [&] { zell::platform::setSetting(name, "other"); }, "other"},
        {"unset", [&] { zell::platform::unsetSetting(name); }, nullptr},
        {"set after unset", [&] { zell::platform::setSetting(name, ""); }, ""},
        {"cleared", [] { zell::platform::clearSettingOverrides(); }, nullptr},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const char* got = zell::platform::getSetting(name.c_str());
        // The module's view through the interface is the platform's.
        const std::optional<std::string> read = zell::iface::settings::value(name.c_str());
        if (step.expected == nullptr) {
            EXPECT_EQ(got, nullptr);
            EXPECT_EQ(read, std::nullopt);
        } else {
            // Compares the characters; EXPECT_EQ on two char pointers would compare addresses.
            EXPECT_STREQ(got, step.expected);
            EXPECT_EQ(read, std::optional<std::string>(step.expected));
        }
    }
}

TEST_F(CoreTest, UnsetHidesAnEnvironmentValue) {
    // The test needs a name that the environment really holds; without one, the checks for hiding
    // it would prove nothing.
    ASSERT_NE(zell::platform::getSetting("PATH"), nullptr);
    // This hides the value and leaves the environment itself alone, which is why clearing the
    // overrides brings it back.
    zell::platform::unsetSetting("PATH");
    EXPECT_EQ(zell::platform::getSetting("PATH"), nullptr);
    EXPECT_EQ(zell::iface::settings::value("PATH"), std::nullopt);
    zell::platform::clearSettingOverrides();
    EXPECT_NE(zell::platform::getSetting("PATH"), nullptr);
    EXPECT_EQ(zell::iface::settings::value("PATH"),
              std::optional<std::string>(zell::platform::getSetting("PATH")));
}

// ---- connector -----------------------------------------------------------------------

// Both protocol interfaces, doing nothing: only their ownership is looked at.
using NullProtocols = rdxclients::RecordingProtocols;

TEST_F(CoreTest, ConnectorKeepsHandlesUntilGivenEmptyOnes) {
    auto connector = IConnector::getConnector();
    EXPECT_EQ(IConnector::getConnector(), connector) << "one connector";
    auto protocols = std::make_shared<NullProtocols>();
    // Watches the object without owning it, so it expires as soon as the last handle is gone.
    std::weak_ptr<NullProtocols> weak = protocols;
    connector->setControllerStateProtocols(protocols);
    connector->setPrinterStateProtocols(protocols);
    // From here on the connector's two handles are the only owners.
    protocols.reset();
    ASSERT_FALSE(weak.expired()) << "the connector shares ownership";
    EXPECT_TRUE(connector->getControllerStateProtocols());
    EXPECT_TRUE(connector->getPrinterStateProtocols());

    connector->setControllerStateProtocols(nullptr);
    EXPECT_FALSE(connector->getControllerStateProtocols());
    // The printer handle still owns the same object; only emptying that one too lets it go.
    EXPECT_FALSE(weak.expired());
    connector->setPrinterStateProtocols(nullptr);
    EXPECT_TRUE(weak.expired());

    std::vector<std::string> sets;
    // Each setter records 1 for a handle and 0 for an empty one. The getters called above are
    // missing from the expected list, so they must leave no entry; getConnector does leave one and
    // is filtered out.
    for (const auto& e : journal().entries())
        if (e.call != "connector.getConnector")
            sets.push_back(e.call + "(" + zell::platform::toString(e.args.at(0)) + ")");
    EXPECT_EQ(sets, (std::vector<std::string>{"connector.setControllerStateProtocols(1)",
                                              "connector.setPrinterStateProtocols(1)",
                                              "connector.setControllerStateProtocols(0)",
                                              "connector.setPrinterStateProtocols(0)"}));
}

TEST_F(CoreTest, ResetEmptiesTheConnectorAndItsRecords) {
    // Fetched before the reset and used after it: the reset has to empty this same object, not put
    // a new one in its place.
    auto connector = IConnector::getConnector();
    auto protocols = std::make_shared<NullProtocols>();
    connector->setControllerStateProtocols(protocols);
    connector->setPrinterStateProtocols(protocols);
    connector->getErrorReporter()->reportError(11520);
    zell::platform::setLocalEngine(1);
    zell::platform::resetPlatform();
    EXPECT_FALSE(connector->getControllerStateProtocols());
    EXPECT_FALSE(connector->getPrinterStateProtocols());
    // The one owner left is the test's own pointer, so the reset has dropped both of the
    // connector's.
    EXPECT_EQ(protocols.use_count(), 1);
    EXPECT_TRUE(zell::platform::reportedErrors().empty());
    EXPECT_TRUE(journal().calls().empty());
    // Hides any value the environment may hold. With no setting, isLocalEngine() would be true
    // only if the mode of 1 set above had outlived the reset.
    zell::platform::unsetSetting("RDX_LOCAL_ENGINE");
    EXPECT_FALSE(connector->isLocalEngine());
}

TEST_F(CoreTest, ErrorReporterRecordsCodesInOrder) {
    auto reporter = IConnector::getConnector()->getErrorReporter();
    reporter->reportError(11520);
    reporter->reportError(7);
    // A report lands in two places, this list and the journal, and both must keep the order of the
    // calls.
    EXPECT_EQ(zell::platform::reportedErrors(), (std::vector<int>{11520, 7}));
    std::vector<std::string> reported;
    for (const auto& e : journal().entries())
        if (e.call == "connector.reportError") reported.push_back(zell::platform::toString(e.args.at(0)));
    EXPECT_EQ(reported, (std::vector<std::string>{"11520", "7"}));
}

TEST_F(CoreTest, ErrorReporterKeepsTheLatestCodes) {
    auto reporter = IConnector::getConnector()->getErrorReporter();
    const int total = static_cast<int>(zell::platform::kReportedErrors) + 5;
    for (int code = 0; code < total; ++code)
        reporter->reportError(code);
    const auto errors = zell::platform::reportedErrors();
    ASSERT_EQ(errors.size(), zell::platform::kReportedErrors);
    EXPECT_EQ(errors.front(), 5);
    EXPECT_EQ(errors.back(), total - 1);
}

// A flag is on only as exactly "1"; a near miss is taken as off, and said once.
TEST_F(CoreTest, FlagsNotExactlyOneOrZeroAreSaidOnce) {
    struct Case {
        const char* value;
        bool said;
    };
    const Case cases[] = {{" 1", true}, {"01", true}, {"1\n", true}, {"on", true},
                          {"1", false}, {"0", false}, {"", false}};
    for (const char* flag : {"RDX_LOCAL_ENGINE", "DUS_FATAL_ABORT", "RDX_ALLOW_EXTERNAL_ICMP"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << flag << "=\"" << c.value << "\"");
            zell::platform::setSetting(flag, c.value);
            rdxtest::LogCapture log;
            EXPECT_STREQ(zell::platform::getSetting(flag), c.value);
            zell::platform::getSetting(flag);
            const std::vector<std::string> expected =
                c.said ? std::vector<std::string>{std::string("Setting ") + flag +
                                                  " means on only as exactly 1; its value is taken as off"}
                       : std::vector<std::string>{};
            EXPECT_EQ(log.traceTexts(1), expected);
        }
        zell::platform::unsetSetting(flag);
    }
    // Other settings are not flags.
    zell::platform::setSetting("DUS_TRACE_FILE", " 1");
    rdxtest::LogCapture log;
    zell::platform::getSetting("DUS_TRACE_FILE");
    EXPECT_TRUE(log.traceTexts().empty());
    zell::platform::unsetSetting("DUS_TRACE_FILE");
}

TEST_F(CoreTest, LocalEngineFollowsTheSettingUnlessOverridden) {
    // Mode -1 follows the setting, while 0 and 1 force the answer whatever the setting says. Only
    // the exact text "1" counts as on: "yes" and "1 " with its trailing space do not.
    struct Case {
        const char* setting; // nullptr: missing
        int mode;
        bool local;
    };
    const Case cases[] = {
        {nullptr, -1, false}, {"1", -1, true}, {"0", -1, false},   {"yes", -1, false},
        {"1 ", -1, false},    {"1", 0, false}, {nullptr, 1, true}, {"0", 1, true},
    };
    auto connector = IConnector::getConnector();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.setting ? c.setting : "(missing)") << " mode " << c.mode);
        if (c.setting)
            zell::platform::setSetting("RDX_LOCAL_ENGINE", c.setting);
        else
            zell::platform::unsetSetting("RDX_LOCAL_ENGINE");
        zell::platform::setLocalEngine(c.mode);
        // Cleared after the row is set up, so that the single entry expected below is the one
        // isLocalEngine() makes.
        journal().clear();
        EXPECT_EQ(connector->isLocalEngine(), c.local);
        EXPECT_EQ(journal().calls(), std::vector<std::string>{"connector.isLocalEngine"});
    }
}

} // namespace
