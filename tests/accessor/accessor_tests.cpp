// The accessor's connection sequence, its retry and the W6K variant, against the
// simulated accessor service and a manual clock.
#include "generic/settings.h"
#include "credential/credential.h"
#include "w6k/accessorw6k.h"
#include "platform/sim/accessor_controls.h"
#include "platform/sim/internal.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using zell::dvcprx::rdx_tarvo::AccessorW6K;
using zell::dvcprx::rdx_tarvo::IAccessorClient;
using zell::platform::sim::Engine;
using zell::platform::sim::FailMode;

// Writes the two notifications for the accessor's owner into one log, so tests can check their
// order as well as their number. It keeps a reference, so the log has to outlive it.
class RecordingAccessorClient : public IAccessorClient {
public:
    explicit RecordingAccessorClient(rdxtest::CallLog& log) : mLog(log) {}
    void onAccessorConnected() override { mLog.add("onAccessorConnected()"); }
    void onAccessorDisconnected() override { mLog.add("onAccessorDisconnected()"); }

private:
    rdxtest::CallLog& mLog;
};

// Forwards to the manual clock and records what is asked of the timer service.
class RecordingTimeService : public zell::proglibs::timeservice::ITimeService {
public:
    explicit RecordingTimeService(std::shared_ptr<zell::platform::ManualTimeService> clock)
        : mClock(std::move(clock)) {}
    int startTimer(const std::string& name, std::uint32_t delayMs,
                   std::shared_ptr<zell::proglibs::timeservice::ITimeNotify> notify, int flags) override {
        // Forwards first, because the id that the clock hands out is part of the recorded text, as
        // in "startTimer(name,10000,0)=id".
        const int id = mClock->startTimer(name, delayMs, std::move(notify), flags);
        add("startTimer(" + name + "," + std::to_string(delayMs) + "," + std::to_string(flags) +
            ")=" + std::to_string(id));
        return id;
    }
    void cancelTimer(int id) override {
        // Recorded before it is forwarded: the clock may report the cancellation from inside the
        // call and cause a second cancel, which must come later in the list. firstCancel() relies
        // on this order.
        add("cancelTimer(" + std::to_string(id) + ")");
        mClock->cancelTimer(id);
    }
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCalls;
    }

private:
    // The lock covers the list alone and is not held while the clock runs, so a notification that
    // starts or cancels a timer can come back here without a deadlock.
    void add(std::string call) {
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.push_back(std::move(call));
    }
    std::shared_ptr<zell::platform::ManualTimeService> mClock;
    mutable std::mutex mMutex;
    std::vector<std::string> mCalls;
};

using zell::platform::sim::Credentials;
using zell::platform::sim::throwawayCredentials;

std::string render(const zell::platform::JournalArg& arg) {
    // Booleans are written as words, the form that setBool() below expects.
    if (const bool* b = std::get_if<bool>(&arg)) return *b ? "true" : "false";
    return zell::platform::toString(arg);
}

std::string render(const zell::platform::JournalEntry& entry) {
    // A call "accessor.setInt" with the arguments 3, 4 and 0 becomes "accessor.setInt(3,4,0)", the
    // form in which the expected sequences are written.
    std::string out = entry.call + "(";
    for (std::size_t i = 0; i < entry.args.size(); ++i)
        out += (i ? "," : "") + render(entry.args[i]);
    return out + ")";
}

// Journal entries of the accessor service, rendered as "call(args)".
std::vector<std::string> accessorJournal() {
    // Takes the entries whose name starts with "accessor."; those of other services, such as
    // systemconfig.setDeviceInfo, would break the exact comparisons.
    std::vector<std::string> out;
    for (const auto& e : zell::platform::journal().entries())
        if (e.call.rfind("accessor.", 0) == 0) out.push_back(render(e));
    return out;
}

std::size_t countOf(const std::vector<std::string>& items, const std::string& item) {
    return static_cast<std::size_t>(std::count(items.begin(), items.end(), item));
}

// The journal lines of one request: fetch the port, create the message, set its fields, send it.
// The fields are passed in ready rendered and must be in the order in which the accessor sets
// them.
std::vector<std::string> request(int port, int type, std::vector<std::string> fields) {
    std::vector<std::string> out = {"accessor.getPort(" + std::to_string(port) + ")",
                                    "accessor.createMessage(" + std::to_string(type) + ")"};
    out.insert(out.end(), fields.begin(), fields.end());
    out.push_back("accessor.send(" + std::to_string(type) + ")");
    return out;
}

// The value is written in decimal, so 0x1F5 in a sequence is looked for as 501.
std::string setInt(int field, int width, long long value) {
    return "accessor.setInt(" + std::to_string(field) + "," + std::to_string(width) + "," +
           std::to_string(value) + ")";
}

std::string setBool(int field, bool value) {
    return "accessor.setBool(" + std::to_string(field) + ",1," + (value ? "true" : "false") + ")";
}

void append(std::vector<std::string>& to, const std::vector<std::string>& more) {
    to.insert(to.end(), more.begin(), more.end());
}

// The whole success sequence after attachDevice, token of `tokenLength` bytes.
std::vector<std::string> successSequence(const std::string& address, bool scanJob, int tokenLength = 29) {
    // The ports open in the order 0, 4, 1, 7 and, with a scanner, 2. The disconnect tests expect
    // them to be closed in the same order.
    std::vector<std::string> s = {"accessor.attachDevice(58," + address + ")", "accessor.openPort(0)"};
    // Of the token, the journal shows just the length, so the expected lines are the same whatever
    // the credentials and the minute are.
    append(s, request(0, 1, {"accessor.setData(0," + std::to_string(tokenLength) + ")", setInt(3, 4, 0)}));
    append(s, {"accessor.openPort(4)", "accessor.openPort(1)"});
    append(s, request(1, 0x1001, {setInt(0, 2, 1), setInt(1, 4, 0x1F5), setInt(2, 4, 0)}));
    s.push_back("accessor.openPort(7)");
    append(s, request(7, 0x8001,
                      {setInt(0, 4, 0), setInt(1, 2, 1), setBool(2, false), setBool(3, false),
                       setBool(4, false), setBool(5, true)}));
    // Without a scanner these lines drop out and the rest of the sequence stays the same.
    if (scanJob) {
        s.push_back("accessor.openPort(2)");
        append(s, request(2, 0x2001, {setInt(0, 2, 1), setInt(1, 4, 0x202), setInt(2, 4, 0)}));
    }
    // The last request goes to port 0 again, which is already open, so no openPort line comes
    // before it.
    append(s, request(0, 6,
                      {setInt(0, 4, 0), setInt(1, 4, 0x22008808), setInt(2, 4, 0x20000008),
                       setInt(3, 4, 0x11180058), setInt(4, 4, 0x00E00018)}));
    s.push_back("accessor.startConnectSequence()");
    return s;
}

// Test names from the cases' own names.
template <class Case> std::string caseName(const ::testing::TestParamInfo<Case>& param) {
    return param.param.name;
}

class AccessorTest : public rdxtest::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        zell::platform::forgetSettingReports();
        mCredentials = rdxtest::setThrowawayCredentials();
        mAddress = "127.0.0." + std::to_string(2 + std::random_device{}() % 250);
        rdxtest::setAddresses(mAddress);
        mClock = zell::platform::makeManualTimeService();
        mTimer = std::make_shared<RecordingTimeService>(mClock);
        zell::platform::setTimeService(mTimer);
    }

    void TearDown() override {
        // Tests that did not create an accessor have nothing to check here.
        if (mAccessor) {
            // Shutdown in steps: end the connection, wait for its tasks, drop the test's own
            // reference, wait again. The weak pointer is taken before the reset and must have
            // expired after it, otherwise a timer, a task or the service still holds the accessor.
            mAccessor->disconnectIPC();
            EXPECT_TRUE(zell::platform::waitQuiescent());
            std::weak_ptr<AccessorW6K> weak = mAccessor;
            mAccessor.reset();
            EXPECT_TRUE(zell::platform::waitQuiescent());
            EXPECT_TRUE(weak.expired()) << "something still holds the accessor";
            EXPECT_EQ(zell::platform::sim::detail::accessorHeldClients(), 0u);
        }
        PlatformTest::TearDown();
    }

    // An accessor connected to the services, journal and log cleared.
    void start() {
        // The accessor gets a plain pointer to the client. mClient is declared before mAccessor,
        // so it is destroyed after it.
        mAccessor = std::make_shared<AccessorW6K>(&mClient);
        mAccessor->connectIPC();
        quiesce();
        // Whatever the construction and connectIPC() wrote is dropped, so a test sees just the
        // lines of its own steps.
        zell::platform::journal().clear();
        mLog.clear();
    }

    void connectDevice() {
        mAccessor->connectDevice();
        quiesce();
    }
    void disconnectDevice() {
        mAccessor->disconnectDevice();
        quiesce();
    }
    void advance(std::chrono::milliseconds delta) {
        // Firing a timer may merely queue work for another thread; the wait makes sure that a
        // retry has run its course before anything is checked.
        mClock->advance(delta);
        quiesce();
    }

    // Number of connection attempts since the journal was last cleared, as each attempt attaches
    // the device once.
    std::size_t attaches() const {
        std::size_t n = 0;
        for (const auto& c : accessorJournal())
            n += c.rfind("accessor.attachDevice", 0) == 0;
        return n;
    }
    std::vector<std::string> startedTimers() const {
        std::vector<std::string> out;
        for (const auto& c : mTimer->calls())
            if (c.rfind("startTimer", 0) == 0) out.push_back(c);
        return out;
    }
    // Id of the last started timer.
    int lastTimerId() const {
        auto started = startedTimers();
        // With no timer started there is nothing to parse, and -2 is returned instead.
        if (started.empty()) return -2;
        // Takes the number behind the equals sign that the recorder appends: "startTimer(...)=5"
        // gives 5.
        return std::stoi(started.back().substr(started.back().find('=') + 1));
    }
    // cancelRetry cancels again when the service reports the cancellation: the first is the one.
    std::string firstCancel() const {
        for (const auto& c : mTimer->calls())
            if (c.rfind("cancelTimer", 0) == 0) return c;
        return {};
    }
    // Compares whole texts, so a line that merely contains the text is not counted.
    std::size_t traceCount(const std::string& text) const { return countOf(mLog.traceTexts(), text); }

    // The order of the members matters: mClient refers to mCalls and the accessor points to
    // mClient, so each is declared after what it depends on and is destroyed before it.
    Credentials mCredentials;
    std::string mAddress;
    std::shared_ptr<zell::platform::ManualTimeService> mClock;
    std::shared_ptr<RecordingTimeService> mTimer;
    rdxtest::CallLog mCalls;
    RecordingAccessorClient mClient{mCalls};
    rdxtest::LogCapture mLog;
    std::shared_ptr<AccessorW6K> mAccessor;
};

// ---- the sequence ---------------------------------------------------------------------

struct ScannerCase {
    // The two flags are opposites: the reply field says that a scanner is absent, the other one
    // that its port is used.
    const char* name;
    bool noScannerField; // administration reply field 16
    bool scanJob;        // port 2 opened and initialised
};

// Named in test listings by its name, not its bytes (which hold pointers).
void PrintTo(const ScannerCase& c, std::ostream* os) {
    *os << c.name;
}

class AccessorScannerTest : public AccessorTest, public ::testing::WithParamInterface<ScannerCase> {};

TEST_P(AccessorScannerTest, ConnectsInTheOrderOfTheSequence) {
    // The three values are the administration reply's fields 12, 15 and 16.
    Engine::instance().setAdminReplyFields({0x0102, 0x0304, GetParam().noScannerField});
    start();
    connectDevice();

    EXPECT_EQ(accessorJournal(), successSequence(mAddress, GetParam().scanJob));
    EXPECT_EQ(mCalls.calls(), std::vector<std::string>{"onAccessorConnected()"});
    const std::string scanner = GetParam().scanJob ? "yes" : "no";
    EXPECT_EQ(traceCount("Accessor::initAdminPort [result=1][hasScanner=" + scanner + "]"), 1u);
    EXPECT_EQ(traceCount("No scanner present. Skipping SJOB port."), GetParam().scanJob ? 0u : 1u);
    EXPECT_EQ(traceCount("Accessor::initScanReply [result=1]."), GetParam().scanJob ? 1u : 0u);

    // "CONNECTED" comes before the service completes the sequence, which the client hears.
    auto traces = mLog.traceTexts();
    // Searched in a copy of the traces, and both lines must be found before their positions are
    // compared; a missing one would give the end position and a meaningless order.
    auto connected = std::find(traces.begin(), traces.end(), "CONNECTED");
    auto complete = std::find(traces.begin(), traces.end(), "connectSequenceComplete");
    ASSERT_NE(connected, traces.end());
    ASSERT_NE(complete, traces.end());
    EXPECT_LT(connected, complete);
    // A connection that succeeds at the first attempt must not have asked for a retry.
    EXPECT_TRUE(startedTimers().empty());
}

TEST_P(AccessorScannerTest, FailedAdministrationReplyStillSetsScannerAndRetries) {
    Engine::instance().setAdminReplyFields({0x0102, 0x0304, GetParam().noScannerField});
    // The refusal comes with a full reply, so the scanner field can still be read from it: the
    // trace shows result=0 together with the right hasScanner value.
    Engine::instance().failStep("initAdminPort", FailMode::Result);
    start();
    connectDevice();

    const std::string scanner = GetParam().scanJob ? "yes" : "no";
    EXPECT_EQ(traceCount("Accessor::initAdminPort [result=0][hasScanner=" + scanner + "]"), 1u);
    EXPECT_EQ(traceCount("Accessor::initAdminPort FAIL"), 1u);
    auto journal = accessorJournal();
    EXPECT_EQ(countOf(journal, "accessor.closePort(0)"), 1u);
    // The detach is the last call of the failed attempt, so the retry starts from a detached
    // device.
    EXPECT_EQ(journal.back(), "accessor.detachDevice()");
    // The id is chosen by the clock, so it is taken from the record; name, delay and flags are
    // what the test really pins down.
    EXPECT_EQ(startedTimers(),
              std::vector<std::string>{"startTimer(RDX Tarvo Retry Accessor Connection,10000,0)=" +
                                       std::to_string(lastTimerId())});
    EXPECT_EQ(mClock->pendingTimers(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Scanner, AccessorScannerTest,
                         ::testing::Values(ScannerCase{"WithScanner", false, true},
                                           ScannerCase{"NoScanner", true, false}),
                         caseName<ScannerCase>);

TEST_F(AccessorTest, DeviceInfoIsDecodedFromBcd) {
    struct Case {
        int field12;
        int field15;
        std::string expected;
    };
    // Each byte holds two decimal digits, and field 15 comes first in the call. 0x0917 gives 9 and
    // 17, 0x2599 gives 25 and 99; read as plain binary, the latter would be 37 and 153.
    const Case cases[] = {
        {0x0102, 0x0304, "systemconfig.setDeviceInfo(3,4,1,2)"},
        {0x2599, 0x0917, "systemconfig.setDeviceInfo(9,17,25,99)"},
        // Only the low two bytes of each word count.
        {static_cast<int>(0xABCD4210), 0x7F005080, "systemconfig.setDeviceInfo(50,80,42,10)"},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        Engine::instance().setAdminReplyFields({c.field12, c.field15, false});
        // Cleared in each round, so the one expected entry belongs to this connection and not to
        // the one before.
        zell::platform::journal().clear();
        connectDevice();
        std::vector<std::string> infos;
        for (const auto& e : zell::platform::journal().entries())
            if (e.call == "systemconfig.setDeviceInfo") infos.push_back(render(e));
        EXPECT_EQ(infos, std::vector<std::string>{c.expected});
        // A connection that is up attaches nothing new.
        disconnectDevice();
    }
}

TEST_F(AccessorTest, ConnectionErrorRunsTheDisconnectSequence) {
    start();
    connectDevice();
    zell::platform::journal().clear();
    // The error comes from the service, not from a call of the test, yet it must lead to the same
    // orderly shutdown: disconnect sequence, ports in opening order, detach.
    Engine::instance().raiseConnectionError();
    quiesce();

    EXPECT_EQ(traceCount("Accessor::connectionError"), 1u);
    EXPECT_EQ(
        accessorJournal(),
        (std::vector<std::string>{"accessor.startDisconnectSequence()", "accessor.closePort(0)",
                                  "accessor.closePort(4)", "accessor.closePort(1)", "accessor.closePort(7)",
                                  "accessor.closePort(2)", "accessor.detachDevice()"}));
    // The owner hears of the loss once, although no one asked for a disconnection.
    EXPECT_EQ(mCalls.calls(),
              (std::vector<std::string>{"onAccessorConnected()", "onAccessorDisconnected()"}));
}

TEST_F(AccessorTest, DeliveredItemsAreCompleted) {
    start();
    // One delivery with the flag off and one with it on; both must be completed. No device is
    // connected here, so the link to the service alone has to be enough.
    zell::platform::sim::deliverAccessorItem(false);
    zell::platform::sim::deliverAccessorItem(true);
    quiesce();
    EXPECT_EQ(zell::platform::sim::completedAccessorItems(), 2u);
}

// ---- disconnecting ------------------------------------------------------------------

TEST_F(AccessorTest, DisconnectWhenConnectedClosesPortsInOpeningOrder) {
    start();
    connectDevice();
    zell::platform::journal().clear();
    mLog.clear();
    disconnectDevice();

    EXPECT_EQ(traceCount("Accessor::disconnectDevice [Inform Accessor clients]"), 1u);
    EXPECT_EQ(
        accessorJournal(),
        (std::vector<std::string>{"accessor.startDisconnectSequence()", "accessor.closePort(0)",
                                  "accessor.closePort(4)", "accessor.closePort(1)", "accessor.closePort(7)",
                                  "accessor.closePort(2)", "accessor.detachDevice()"}));
    // Collects the port names that closeAllPorts traces, leaving out its own entry line. They run
    // parallel to the closePort calls above: ADMIN is 0, STATUS 4, PRINT 1, TRANS 7 and SJOB 2.
    std::vector<std::string> names;
    for (const auto& r : mLog.of(zell::platform::LogRecord::Kind::Trace))
        if (r.function == "zell::dvcprx::rdx_tarvo::Accessor::closeAllPorts" &&
            r.text != "Accessor::closeAllPorts")
            names.push_back(r.text);
    EXPECT_EQ(names, (std::vector<std::string>{"ADMIN", "STATUS", "PRINT", "TRANS", "SJOB"}));
    EXPECT_EQ(mCalls.calls(),
              (std::vector<std::string>{"onAccessorConnected()", "onAccessorDisconnected()"}));
}

TEST_F(AccessorTest, DisconnectBeforeAnyConnectionInformsTheClientLocally) {
    start();
    // Nothing was ever up, so there is no sequence to end and no port to close. The detach is sent
    // all the same, and the accessor tells the client itself instead of waiting for the service.
    disconnectDevice();

    EXPECT_EQ(traceCount("Accessor::disconnectDevice [Don't inform Accessor clients]"), 1u);
    EXPECT_EQ(accessorJournal(), std::vector<std::string>{"accessor.detachDevice()"});
    EXPECT_EQ(mCalls.calls(), std::vector<std::string>{"onAccessorDisconnected()"});
}

TEST_F(AccessorTest, DisconnectBeforeTheSequenceCompletesInformsTheClientLocally) {
    // The service takes the connect sequence but does not complete it. That stops the accessor in
    // the state between all ports open and connected.
    Engine::instance().setAnswerSequences(false);
    start();
    connectDevice();
    ASSERT_EQ(accessorJournal().back(), "accessor.startConnectSequence()");
    // The client must not have heard of a connection yet, or this would be the ordinary
    // disconnect.
    ASSERT_TRUE(mCalls.calls().empty());
    zell::platform::journal().clear();
    disconnectDevice();

    EXPECT_EQ(traceCount("Accessor::disconnectDevice [Don't inform Accessor clients]"), 1u);
    // All five ports are closed, but without startDisconnectSequence, because the connect sequence
    // was not completed.
    EXPECT_EQ(accessorJournal(),
              (std::vector<std::string>{"accessor.closePort(0)", "accessor.closePort(4)",
                                        "accessor.closePort(1)", "accessor.closePort(7)",
                                        "accessor.closePort(2)", "accessor.detachDevice()"}));
    EXPECT_EQ(mCalls.calls(), std::vector<std::string>{"onAccessorDisconnected()"});
}

// Services that end their sequences late, twice, newest first or never, and report a lost
// connection in any stage. Without an id on the ends the accessor cannot tell whose end it
// is; whatever the history, a connect reaches onAccessorConnected, a disconnect
// onAccessorDisconnected, and connected is reported only while a connect sequence of the
// attempt under way is asked for.
enum class Act { Connect, Disconnect, EndConnect, EndDisconnect, Error, AnswersOff, AnswersOn, Hear };

struct SequenceAct {
    Act act;
    const char* heard = nullptr; // for Hear: the client call that comes next
};

struct SequenceHistoryCase {
    const char* name;
    std::vector<SequenceAct> acts; // after each act the client has heard exactly the Hears before it
};

void PrintTo(const SequenceHistoryCase& c, std::ostream* os) {
    *os << c.name;
}

class AccessorSequenceHistoryTest : public AccessorTest,
                                    public ::testing::WithParamInterface<SequenceHistoryCase> {
protected:
    void act(Act a) {
        switch (a) {
        case Act::Connect:
            return connectDevice();
        case Act::Disconnect:
            return disconnectDevice();
        case Act::EndConnect:
            mAccessor->connectSequenceComplete();
            break;
        case Act::EndDisconnect:
            mAccessor->disconnectSequenceComplete();
            break;
        case Act::Error:
            mAccessor->connectionError();
            break;
        case Act::AnswersOff:
        case Act::AnswersOn:
            Engine::instance().setAnswerSequences(a == Act::AnswersOn);
            return;
        case Act::Hear:
            return;
        }
        quiesce();
    }
    // Connected may be reported only while the device is attached and its connect sequence asked for.
    static bool connectSequenceUnderWay() {
        const auto calls = accessorJournal();
        const auto attach = std::find_if(calls.rbegin(), calls.rend(), [](const std::string& c) {
            return c.rfind("accessor.attachDevice", 0) == 0;
        });
        const auto asked = std::find(calls.rbegin(), attach, "accessor.startConnectSequence()");
        return attach != calls.rend() && asked != attach &&
               std::find(calls.rbegin(), asked, "accessor.detachDevice()") == asked;
    }
};

TEST_P(AccessorSequenceHistoryTest, EveryRequestReachesItsReport) {
    start();
    std::vector<SequenceAct> acts = GetParam().acts;
    // After any history, a well-behaved service: a disconnect and a connect still reach their reports.
    acts.insert(acts.end(), {{Act::AnswersOn},
                             {Act::Disconnect},
                             {Act::Hear, "onAccessorDisconnected()"},
                             {Act::Connect},
                             {Act::Hear, "onAccessorConnected()"}});
    std::vector<std::string> heard;
    for (std::size_t i = 0; i < acts.size(); ++i) {
        if (acts[i].act == Act::Hear) continue;
        const std::size_t before = mCalls.calls().size();
        act(acts[i].act);
        for (std::size_t j = i + 1; j < acts.size() && acts[j].act == Act::Hear; ++j)
            heard.push_back(acts[j].heard);
        ASSERT_EQ(mCalls.calls(), heard) << "after act " << i;
        if (heard.size() > before && heard.back() == "onAccessorConnected()") {
            EXPECT_TRUE(connectSequenceUnderWay()) << "connected reported at act " << i;
        }
    }
}

// clang-format off
const SequenceHistoryCase kSequenceHistories[] = {
    // A connect sequence left by a local disconnect, a connection error while idle.
    {"ErrorWhileIdleAfterALeftSequence",
     {{Act::AnswersOff}, {Act::Connect}, {Act::Disconnect}, {Act::Hear, "onAccessorDisconnected()"},
      {Act::Error}, {Act::Connect}, {Act::EndConnect}, {Act::Hear, "onAccessorConnected()"}}},
    // The newer attempt's end first, the left one's after it.
    {"NewerEndFirst",
     {{Act::AnswersOff}, {Act::Connect}, {Act::Disconnect}, {Act::Hear, "onAccessorDisconnected()"},
      {Act::Connect}, {Act::EndConnect}, {Act::Hear, "onAccessorConnected()"}, {Act::EndConnect}}},
    // The service ends the connect sequence after its connection error.
    {"LateEndAfterAnError",
     {{Act::AnswersOff}, {Act::Connect}, {Act::Error}, {Act::EndConnect}, {Act::EndDisconnect},
      {Act::Hear, "onAccessorDisconnected()"}, {Act::Connect}, {Act::EndConnect},
      {Act::Hear, "onAccessorConnected()"}}},
    // A left connect sequence never ended; the service answers the new one.
    {"LeftConnectSequenceNeverEnded",
     {{Act::AnswersOff}, {Act::Connect}, {Act::Disconnect}, {Act::Hear, "onAccessorDisconnected()"},
      {Act::AnswersOn}, {Act::Connect}, {Act::Hear, "onAccessorConnected()"}}},
    // A disconnect sequence never ended, ended here by a second disconnect.
    {"DisconnectSequenceNeverEnded",
     {{Act::Connect}, {Act::Hear, "onAccessorConnected()"}, {Act::AnswersOff}, {Act::Disconnect},
      {Act::Disconnect}, {Act::Hear, "onAccessorDisconnected()"}, {Act::AnswersOn}, {Act::Connect},
      {Act::Hear, "onAccessorConnected()"}}},
    // The same with the disconnect sequence a connection error started.
    {"ErrorsDisconnectSequenceNeverEnded",
     {{Act::Connect}, {Act::Hear, "onAccessorConnected()"}, {Act::AnswersOff}, {Act::Error},
      {Act::Disconnect}, {Act::Hear, "onAccessorDisconnected()"}, {Act::AnswersOn}, {Act::Connect},
      {Act::Hear, "onAccessorConnected()"}}},
    // A left connect sequence ended twice while the newer attempt waits.
    {"LeftEndTwice",
     {{Act::AnswersOff}, {Act::Connect}, {Act::Disconnect}, {Act::Hear, "onAccessorDisconnected()"},
      {Act::Connect}, {Act::EndConnect}, {Act::Hear, "onAccessorConnected()"}, {Act::EndConnect},
      {Act::EndConnect}}},
    // Asked again while the connect sequence's end never comes: attached afresh.
    {"ConnectAgainWhileTheEndNeverComes",
     {{Act::AnswersOff}, {Act::Connect}, {Act::AnswersOn}, {Act::Connect}, {Act::Hear, "onAccessorConnected()"}}},
    // A connect while the disconnect sequence's end never comes: the disconnect ended here.
    {"ConnectWhileTheDisconnectEndNeverComes",
     {{Act::Connect}, {Act::Hear, "onAccessorConnected()"}, {Act::AnswersOff}, {Act::Disconnect},
      {Act::AnswersOn}, {Act::Connect}, {Act::Hear, "onAccessorDisconnected()"},
      {Act::Hear, "onAccessorConnected()"}}},
    // Ends nobody asked for, in every stage they can come in.
    {"UnaskedEnds",
     {{Act::EndConnect}, {Act::EndDisconnect}, {Act::Connect}, {Act::Hear, "onAccessorConnected()"},
      {Act::EndConnect}, {Act::EndDisconnect}, {Act::Error}, {Act::Hear, "onAccessorDisconnected()"},
      {Act::EndDisconnect}, {Act::Error}}},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Sequences, AccessorSequenceHistoryTest, ::testing::ValuesIn(kSequenceHistories),
                         caseName<SequenceHistoryCase>);

// A sequence's end that comes once disconnectIPC has let the services go: it reaches no
// client and touches nothing.
struct EndAfterDisconnectIpcCase {
    const char* name;
    bool connectedFirst;                   // else the connect sequence is under way
    std::function<void(AccessorW6K&)> end; // the end that comes late
};

void PrintTo(const EndAfterDisconnectIpcCase& c, std::ostream* os) {
    *os << c.name;
}

class AccessorEndAfterDisconnectIpcTest : public AccessorTest,
                                          public ::testing::WithParamInterface<EndAfterDisconnectIpcCase> {};

TEST_P(AccessorEndAfterDisconnectIpcTest, ReachesNoClient) {
    start();
    if (GetParam().connectedFirst) connectDevice();
    Engine::instance().setAnswerSequences(false);
    if (GetParam().connectedFirst) {
        disconnectDevice();
    } else {
        connectDevice();
    }
    const auto before = mCalls.calls();
    mAccessor->disconnectIPC();
    quiesce();
    zell::platform::journal().clear();
    mLog.clear();

    GetParam().end(*mAccessor);
    quiesce();
    EXPECT_EQ(mCalls.calls(), before);
    EXPECT_TRUE(accessorJournal().empty());
    EXPECT_TRUE(mLog.traceTexts(1).empty()) << mLog.traceTexts(1).front();
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, AccessorEndAfterDisconnectIpcTest,
    ::testing::Values(EndAfterDisconnectIpcCase{"ConnectSequence", false,
                                                [](AccessorW6K& a) { a.connectSequenceComplete(); }},
                      EndAfterDisconnectIpcCase{"DisconnectSequence", true,
                                                [](AccessorW6K& a) { a.disconnectSequenceComplete(); }}),
    caseName<EndAfterDisconnectIpcCase>);

TEST_F(AccessorTest, DisconnectWithRetryPendingCancelsTheTimer) {
    // Armed for one request, so the first attempt fails and leaves a retry timer running.
    Engine::instance().failStep("initAdminPort", FailMode::Result);
    start();
    connectDevice();
    ASSERT_EQ(mClock->pendingTimers(), 1u);
    const int id = lastTimerId();
    mLog.clear();
    disconnectDevice();

    EXPECT_EQ(traceCount("Canceling retry timer."), 1u);
    EXPECT_EQ(firstCancel(), "cancelTimer(" + std::to_string(id) + ")");
    EXPECT_EQ(mClock->pendingTimers(), 0u);
    EXPECT_EQ(mCalls.calls(), std::vector<std::string>{"onAccessorDisconnected()"});
    // Lets the whole retry delay pass: the count stays at the one attach of the failed attempt, so
    // the cancelled timer did not fire after all.
    advance(10000ms);
    EXPECT_EQ(attaches(), 1u);
}

// Real active objects, the last of each name kept weakly: a test may hold one's thread.
class KeptObjectsFactory : public zell::iface::ao::IObjectFactory {
public:
    std::shared_ptr<zell::iface::ao::IActiveObject> createActiveObject(const std::string& name) override {
        auto object = zell::platform::makeActiveObject(name);
        std::lock_guard<std::mutex> lock(mMutex);
        mObjects[name] = object;
        return object;
    }
    std::shared_ptr<zell::iface::ao::IActiveObject> object(const std::string& name) {
        std::lock_guard<std::mutex> lock(mMutex);
        return mObjects[name].lock();
    }

private:
    std::mutex mMutex;
    std::map<std::string, std::weak_ptr<zell::iface::ao::IActiveObject>> mObjects;
};

struct QueuedExpiryCase {
    const char* name;
    std::function<void(AccessorW6K&)> request;
    std::size_t attaches;
    std::vector<std::string> reports;
};

void PrintTo(const QueuedExpiryCase& c, std::ostream* os) {
    *os << c.name;
}

class AccessorQueuedExpiryTest : public AccessorTest,
                                 public ::testing::WithParamInterface<QueuedExpiryCase> {};

// The retry's expiry is on its way, behind a request that ends the wait: the request's
// stop of the timer drops it, so the device is attached only as the request asks.
TEST_P(AccessorQueuedExpiryTest, ARequestAheadOfTheRetryExpiryDropsIt) {
    const auto factory = std::make_shared<KeptObjectsFactory>();
    zell::platform::setObjectFactory(factory);
    Engine::instance().failStep("initAdminPort", FailMode::Result);
    start();
    connectDevice();
    ASSERT_EQ(mClock->pendingTimers(), 1u);
    mLog.clear();
    std::promise<void> queued;
    factory->object("RDX Accessor")->post([waited = queued.get_future()] { waited.wait(); });
    GetParam().request(*mAccessor);
    mClock->advance(10000ms); // the service answers; the expiry queues behind the request
    queued.set_value();
    quiesce();

    EXPECT_EQ(attaches(), GetParam().attaches);
    EXPECT_EQ(mCalls.calls(), GetParam().reports);
    EXPECT_EQ(traceCount("Accessor: startRetry()"), 0u);
    EXPECT_EQ(traceCount("Canceling retry timer."), 1u);
    EXPECT_TRUE(firstCancel().empty()) << "the service no longer held the timer";
    EXPECT_EQ(mClock->pendingTimers(), 0u);
    EXPECT_TRUE(mLog.fatalTexts().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, AccessorQueuedExpiryTest,
    ::testing::Values(
        QueuedExpiryCase{
            "Disconnect", [](AccessorW6K& a) { a.disconnectDevice(); }, 1, {"onAccessorDisconnected()"}},
        QueuedExpiryCase{"Connect", [](AccessorW6K& a) { a.connectDevice(); }, 2, {"onAccessorConnected()"}}),
    caseName<QueuedExpiryCase>);

TEST_F(AccessorTest, DisconnectIpcWithRetryPendingCancelsItAndNeverReattaches) {
    Engine::instance().failStep("initPrintPort", FailMode::Failed);
    start();
    connectDevice();
    ASSERT_EQ(mClock->pendingTimers(), 1u);
    const int id = lastTimerId();
    // Ends the link to the service directly, with no disconnectDevice() before it, so the
    // cancellation has to happen on this path too.
    mAccessor->disconnectIPC();
    quiesce();

    EXPECT_EQ(firstCancel(), "cancelTimer(" + std::to_string(id) + ")");
    EXPECT_EQ(mClock->pendingTimers(), 0u);
    advance(10000ms);
    EXPECT_EQ(attaches(), 1u);
    // After the disconnect the service must hold neither the client nor a request, even though the
    // attempt broke off halfway.
    EXPECT_EQ(zell::platform::sim::detail::accessorHeldClients(), 0u);
}

TEST_F(AccessorTest, TasksAfterDisconnectIpcSkipTheMissingSession) {
    start();
    mAccessor->disconnectIPC();
    quiesce();
    zell::platform::journal().clear();
    mLog.clear();
    // The call is still accepted but finds no session. It has to end with a trace line, without
    // reaching the service and without a fatal report.
    connectDevice();

    EXPECT_TRUE(accessorJournal().empty());
    auto level1 = mLog.traceTexts(1);
    EXPECT_NE(std::find(level1.begin(), level1.end(), "attachDevice skipped: no accessor session"),
              level1.end());
    EXPECT_TRUE(mLog.fatalTexts().empty());
}

// ---- retry ----------------------------------------------------------------------------

struct RetryCase {
    const char* name;
    const char* step;
    FailMode mode;
    const char* failLine; // nullptr: no reply, no line
};

void PrintTo(const RetryCase& c, std::ostream* os) {
    *os << c.name;
}

class AccessorRetryTest : public AccessorTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(AccessorRetryTest, EveryAttemptFailingGivesUpAfterTwelveRetries) {
    // One hundred failures are more than the 13 attempts can use up, so no attempt succeeds by
    // running out of them.
    Engine::instance().failStep(GetParam().step, GetParam().mode, 100);
    start();
    connectDevice();
    // At the top of round n there have been n attempts and one timer is waiting. After 9999 ms
    // nothing may have happened; the last millisecond sets off attempt n + 1.
    for (std::size_t attempt = 1; attempt <= 12; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_EQ(attaches(), attempt);
        ASSERT_EQ(mClock->pendingTimers(), 1u);
        advance(9999ms); // the delay is the whole 10 s
        ASSERT_EQ(attaches(), attempt);
        advance(1ms);
    }
    // The first attempt and twelve retries make 13. The last failure starts no further timer.
    EXPECT_EQ(attaches(), 13u);
    EXPECT_EQ(mClock->pendingTimers(), 0u);
    EXPECT_EQ(startedTimers().size(), 12u);

    std::vector<std::string> counts;
    for (const auto& t : mLog.traceTexts(2))
        if (t.rfind("Accessor: scheduleRetry() Retrying", 0) == 0) counts.push_back(t);
    ASSERT_EQ(counts.size(), 12u);
    // The traced counter runs down from 12 at the first retry to 1 at the twelfth.
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(counts[i], "Accessor: scheduleRetry() Retrying in 10000ms (mInner->mConnectionRetryCount " +
                                 std::to_string(12 - i) + ").");
    }
    EXPECT_EQ(traceCount("Accessor::retry FAIL"), 1u);
    // The error is reported once, on giving up, and not for the single attempts.
    EXPECT_EQ(zell::platform::reportedErrors(), std::vector<int>{11520});
    EXPECT_EQ(traceCount("Accessor: startRetry()"), 12u);
    // With a refusal each of the 13 attempts gets a reply and traces the line of its step. With a
    // failed request there is no reply to read, so such a line must be missing.
    if (GetParam().failLine != nullptr) {
        EXPECT_EQ(traceCount(GetParam().failLine), 13u);
    } else {
        // No reply, no FAIL line of a step.
        for (const auto& t : mLog.traceTexts(1)) {
            // This line marks giving up and belongs to no step, so it is allowed to contain the
            // word.
            if (t == "Accessor::retry FAIL") continue;
            EXPECT_EQ(t.find("FAIL"), std::string::npos) << t;
        }
    }
    // Giving up is not passed on as a disconnection: the client was not told of a connection and
    // hears nothing at all.
    EXPECT_TRUE(mCalls.calls().empty());
    EXPECT_TRUE(mLog.fatalTexts().empty());
}

// Five steps in two failure modes. The traced names differ from the step names in places: a
// refused initPrintPort shows up as initPrintReply.
INSTANTIATE_TEST_SUITE_P(
    Steps, AccessorRetryTest,
    ::testing::Values(
        RetryCase{"initAdminPortResult", "initAdminPort", FailMode::Result, "Accessor::initAdminPort FAIL"},
        RetryCase{"initPrintPortResult", "initPrintPort", FailMode::Result, "Accessor::initPrintReply FAIL"},
        RetryCase{"initTransPortResult", "initTransPort", FailMode::Result, "Accessor::initTransReply FAIL"},
        RetryCase{"initScanPortResult", "initScanPort", FailMode::Result, "Accessor::initScanReply FAIL"},
        RetryCase{"setEventNotificationsResult", "setEventNotifications", FailMode::Result,
                  "Accessor::setEventNotificationsReply FAIL"},
        RetryCase{"initAdminPortFailed", "initAdminPort", FailMode::Failed, nullptr},
        RetryCase{"initPrintPortFailed", "initPrintPort", FailMode::Failed, nullptr},
        RetryCase{"initTransPortFailed", "initTransPort", FailMode::Failed, nullptr},
        RetryCase{"initScanPortFailed", "initScanPort", FailMode::Failed, nullptr},
        RetryCase{"setEventNotificationsFailed", "setEventNotifications", FailMode::Failed, nullptr}),
    caseName<RetryCase>);

TEST_F(AccessorTest, FailureAfterDisconnectDeviceDoesNothing) {
    for (FailMode mode : {FailMode::Result, FailMode::Failed}) {
        SCOPED_TRACE(static_cast<int>(mode));
        // Armed in each round, because the request of the round before has used it up. The silent
        // mode keeps the request open until the test answers it.
        Engine::instance().failStep("initTransPort", FailMode::Silent);
        // The second round goes on with the same accessor, so it also covers connecting again
        // after a late answer.
        if (!mAccessor) start();
        connectDevice();
        disconnectDevice();
        // Cleared after the disconnect, so that anything found below was caused by the late answer
        // alone.
        zell::platform::journal().clear();
        mLog.clear();
        zell::platform::sim::answerHeldAccessorRequests(mode);
        quiesce();

        EXPECT_TRUE(accessorJournal().empty());
        EXPECT_TRUE(startedTimers().empty());
        EXPECT_EQ(mClock->pendingTimers(), 0u);
        EXPECT_EQ(traceCount("Accessor::closeAllPorts"), 0u);
        // The answer belongs to an attempt that the disconnect ended: not even read.
        EXPECT_EQ(traceCount("Accessor::initTransReply FAIL"), 0u);
        EXPECT_EQ(traceCount("Accessor::initTransReply [result=0]."), 0u);
    }
}

TEST_F(AccessorTest, EngineRefusingTheTokenMakesTheSequenceRetry) {
    // The engine expects another secret than the device has, so it refuses a token that is
    // otherwise well formed. This runs the real check instead of an armed failure.
    Engine::instance().setExpectedCredentials(mCredentials.user, mCredentials.code,
                                              throwawayCredentials().secret); // not the device's
    start();
    connectDevice();
    EXPECT_EQ(traceCount("Accessor::initAdminPort [result=0][hasScanner=yes]"), 1u);
    EXPECT_EQ(traceCount("Accessor::initAdminPort FAIL"), 1u);
    ASSERT_EQ(mClock->pendingTimers(), 1u);

    // Corrected while the retry is pending. The next attempt then has to get through with nothing
    // else changed.
    Engine::instance().setExpectedCredentials(mCredentials.user, mCredentials.code, mCredentials.secret);
    advance(10000ms);
    EXPECT_EQ(mCalls.calls(), std::vector<std::string>{"onAccessorConnected()"});
    EXPECT_EQ(traceCount("Accessor::initAdminPort [result=1][hasScanner=yes]"), 1u);
}

// ---- credentials ----------------------------------------------------------------------

struct TokenFailureCase {
    const char* name;
    const char* setting;              // changed setting
    std::optional<std::string> value; // nullopt: unset
    std::vector<std::string> named;   // settings the report names
};

void PrintTo(const TokenFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class AccessorTokenFailureTest : public AccessorTest,
                                 public ::testing::WithParamInterface<TokenFailureCase> {};

TEST_P(AccessorTokenFailureTest, FatalReportAndNoAdministrationMessage) {
    if (GetParam().value) {
        zell::platform::setSetting(GetParam().setting, *GetParam().value);
    } else {
        zell::platform::unsetSetting(GetParam().setting);
    }
    start();
    connectDevice();

    const auto fatals = mLog.fatalTexts();
    ASSERT_EQ(fatals.size(), 1u);
    const std::string& report = fatals.front();
    EXPECT_EQ(report.rfind("Failed to get password", 0), 0u) << report;
    EXPECT_NE(report.find("36"), std::string::npos) << report;
    for (const std::string name : {"RDX_ADMIN_USER", "RDX_ADMIN_CODE", "RDX_DEVICE_SECRET"}) {
        const auto& named = GetParam().named;
        EXPECT_EQ(report.find(name) != std::string::npos,
                  std::find(named.begin(), named.end(), name) != named.end())
            << report;
    }
    for (const std::string& value : {mCredentials.user, mCredentials.code, mCredentials.secret})
        EXPECT_EQ(report.find(value), std::string::npos) << "a credential is in the report";
    EXPECT_EQ(accessorJournal(), (std::vector<std::string>{"accessor.attachDevice(58," + mAddress + ")",
                                                           "accessor.openPort(0)"}));
    EXPECT_EQ(mClock->pendingTimers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, AccessorTokenFailureTest,
    ::testing::Values(
        TokenFailureCase{"UserUnset", "RDX_ADMIN_USER", std::nullopt, {"RDX_ADMIN_USER"}},
        TokenFailureCase{"CodeUnset", "RDX_ADMIN_CODE", std::nullopt, {"RDX_ADMIN_CODE"}},
        TokenFailureCase{"SecretUnset", "RDX_DEVICE_SECRET", std::nullopt, {"RDX_DEVICE_SECRET"}},
        TokenFailureCase{"SecretEmpty", "RDX_DEVICE_SECRET", std::string(), {"RDX_DEVICE_SECRET"}},
        // 4 + 1 + 32 bytes do not fit the 36-byte buffer, nor 12 + 1 + 24.
        TokenFailureCase{"SecretTooLong",
                         "RDX_DEVICE_SECRET",
                         std::string(25, 'k'),
                         {"RDX_ADMIN_USER", "RDX_DEVICE_SECRET"}},
        TokenFailureCase{
            "UserTooLong", "RDX_ADMIN_USER", std::string(12, 'u'), {"RDX_ADMIN_USER", "RDX_DEVICE_SECRET"}}),
    caseName<TokenFailureCase>);

// Credentials that fit the token but are not of their form: said once at level 1, naming the
// setting and the form and never the value, and the token still built from them.
struct CredentialFormCase {
    const char* name;
    const char* setting;
    std::string value;
    const char* form;
};

void PrintTo(const CredentialFormCase& c, std::ostream* os) {
    *os << c.name;
}

class AccessorCredentialFormTest : public AccessorTest,
                                   public ::testing::WithParamInterface<CredentialFormCase> {};

TEST_P(AccessorCredentialFormTest, SaidOnceByNameAndTheTokenStillBuilt) {
    const CredentialFormCase& c = GetParam();
    zell::platform::setSetting(c.setting, c.value);
    // The engine takes whatever the settings say, as a peer with other forms would.
    zell::platform::sim::Credentials expected = mCredentials;
    if (std::string(c.setting) == "RDX_ADMIN_USER") expected.user = c.value;
    if (std::string(c.setting) == "RDX_ADMIN_CODE") expected.code = c.value;
    if (std::string(c.setting) == "RDX_DEVICE_SECRET") expected.secret = c.value;
    Engine::instance().setExpectedCredentials(expected.user, expected.code, expected.secret);
    start();
    connectDevice();
    disconnectDevice();
    connectDevice(); // read again: not said again

    EXPECT_TRUE(mLog.fatalTexts().empty());
    EXPECT_EQ(mCalls.calls(), (std::vector<std::string>{"onAccessorConnected()", "onAccessorDisconnected()",
                                                        "onAccessorConnected()"}));
    const std::string said =
        std::string("Setting ") + c.setting + " is not of the expected form (" + c.form + ")";
    const auto level1 = mLog.traceTexts(1);
    EXPECT_EQ(std::count(level1.begin(), level1.end(), said), 1) << said;
    for (const auto& text : mLog.traceTexts())
        EXPECT_EQ(text.find(c.value), std::string::npos) << "the value is in a trace line: " << text;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, AccessorCredentialFormTest,
    ::testing::Values(CredentialFormCase{"UserUpperCase", "RDX_ADMIN_USER", "Abqz", "4 lower-case letters"},
                      CredentialFormCase{"UserCrLf", "RDX_ADMIN_USER", "ab\r\n", "4 lower-case letters"},
                      CredentialFormCase{"UserNotUtf8", "RDX_ADMIN_USER", "\xff\xfeqz",
                                         "4 lower-case letters"},
                      CredentialFormCase{"CodeBlanks", "RDX_ADMIN_CODE", " 1 ", "6 decimal digits"},
                      CredentialFormCase{"CodeControlByte", "RDX_ADMIN_CODE",
                                         std::string("38\x01"
                                                     "205",
                                                     6),
                                         "6 decimal digits"},
                      CredentialFormCase{"CodeSeven", "RDX_ADMIN_CODE", "7382051", "6 decimal digits"},
                      CredentialFormCase{"SecretShort", "RDX_DEVICE_SECRET", "k3v9q0z7m2",
                                         "20 lower-case letters and digits"},
                      CredentialFormCase{"SecretUpperCase", "RDX_DEVICE_SECRET", "K3V9Q0Z7M2X5B8N1C4L6",
                                         "20 lower-case letters and digits"}),
    caseName<CredentialFormCase>);

TEST_F(AccessorTest, CredentialsOfTheirFormsAreNotRemarked) {
    start();
    connectDevice();
    for (const auto& text : mLog.traceTexts())
        EXPECT_EQ(text.find("expected form"), std::string::npos) << text;
}

std::string hex(const std::uint8_t* bytes, std::size_t length, bool upper) {
    std::string out;
    // Two digits and the terminating zero that snprintf writes.
    char digits[3];
    for (std::size_t i = 0; i < length; ++i) {
        std::snprintf(digits, sizeof digits, upper ? "%02X" : "%02x", bytes[i]);
        out += digits;
    }
    return out;
}

TEST_F(AccessorTest, NoCredentialOrTokenIsTracedReportedOrJournaled) {
    // The token of every minute the connection may span, raw and in hex.
    std::vector<std::string> forbidden = {mCredentials.code, mCredentials.secret};
    // Tokens change with the minute and the test cannot know which one the accessor uses, so it
    // prepares those of five neighbouring minutes.
    for (int offset = -2; offset <= 2; ++offset) {
        std::array<std::uint8_t, 36> token{};
        std::size_t length = token.size();
        const auto key = zell::dvcprx::rdx_tarvo::deriveTokenKey(mCredentials.code, offset);
        ASSERT_TRUE(zell::dvcprx::rdx_tarvo::buildCredentialTokenWithKey(
            mCredentials.user, key, mCredentials.secret, token.data(), length));
        forbidden.emplace_back(reinterpret_cast<const char*>(token.data()), length);
        forbidden.push_back(hex(token.data(), length, false));
        forbidden.push_back(hex(token.data(), length, true));
        // The enciphered part alone, too.
        const std::size_t cipher = mCredentials.user.size() + 1;
        // The user name is no secret and is left out: with 4 bytes for it and 1 after it, the
        // enciphered part starts at byte 5. Searching for this part alone also finds a token that
        // was printed without its beginning.
        forbidden.push_back(hex(token.data() + cipher, length - cipher, false));
        forbidden.push_back(hex(token.data() + cipher, length - cipher, true));
    }

    // A whole connection with a refused token, a retry, success and disconnection.
    Engine::instance().setExpectedCredentials(mCredentials.user, mCredentials.code,
                                              throwawayCredentials().secret);
    start();
    connectDevice();
    Engine::instance().setExpectedCredentials(mCredentials.user, mCredentials.code, mCredentials.secret);
    advance(10000ms);
    disconnectDevice();
    // Makes sure that the whole course was really run; after a connection that broke off early,
    // the search below would prove little.
    ASSERT_EQ(mCalls.calls(),
              (std::vector<std::string>{"onAccessorConnected()", "onAccessorDisconnected()"}));

    std::vector<std::string> written;
    for (const auto& r : mLog.records())
        written.push_back(r.text);
    for (const auto& e : zell::platform::journal().entries())
        written.push_back(render(e));
    // Starts at entry 1, because entry 0 is the code, which is checked separately below.
    for (const auto& text : written)
        for (std::size_t i = 1; i < forbidden.size(); ++i)
            EXPECT_EQ(text.find(forbidden[i]), std::string::npos) << text;
    // Six digits may occur by chance inside a journaled number, so the code is looked
    // for in lines and in the journal's texts.
    std::vector<std::string> texts;
    // Same lines as before, but from the journal just the text arguments, with numbers left out.
    for (const auto& r : mLog.records())
        texts.push_back(r.text);
    for (const auto& e : zell::platform::journal().entries())
        for (const auto& arg : e.args)
            if (const auto* s = std::get_if<std::string>(&arg)) texts.push_back(*s);
    for (const auto& text : texts)
        EXPECT_EQ(text.find(mCredentials.code), std::string::npos) << text;
}

// ---- the W6K variant ------------------------------------------------------------------

struct AddressCase {
    const char* name;
    std::optional<std::string> value; // nullopt: unset
    bool valid;
};

void PrintTo(const AddressCase& c, std::ostream* os) {
    *os << c.name;
}

class AccessorAddressTest : public AccessorTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(AccessorAddressTest, ConstructorTracesTheAddressAndOnlyAValidOneIsAttached) {
    if (GetParam().value) {
        zell::platform::setSetting("RDX_ENGINE_ADDRESS", *GetParam().value);
    } else {
        zell::platform::unsetSetting("RDX_ENGINE_ADDRESS");
    }
    const std::string text = GetParam().value.value_or("");
    // Built by hand and not with start(), which would clear the log before the constructor's trace
    // could be read.
    mAccessor = std::make_shared<AccessorW6K>(&mClient);
    std::vector<zell::platform::LogRecord> ctor;
    for (const auto& r : mLog.of(zell::platform::LogRecord::Kind::Trace))
        if (r.function == "zell::dvcprx::rdx_tarvo::AccessorW6K::AccessorW6K") ctor.push_back(r);
    ASSERT_EQ(ctor.size(), 1u);
    // The address is traced as it was set, even when it is invalid; an unset one appears as an
    // empty text after "IP=".
    EXPECT_EQ(ctor[0].text, "[ID=58, IP=" + text + "]");
    EXPECT_EQ(ctor[0].level, 1);
    mAccessor->connectIPC();
    quiesce();
    zell::platform::journal().clear();
    mLog.clear();
    connectDevice();

    const auto fatals = mLog.fatalTexts();
    if (GetParam().valid) {
        EXPECT_TRUE(fatals.empty());
        // A valid address reaches the service unchanged, as part of the very first call.
        EXPECT_EQ(accessorJournal().front(), "accessor.attachDevice(58," + text + ")");
    } else {
        // A bad address gives one fatal report that names the setting, and the service is not
        // called at all, not even to attach.
        ASSERT_EQ(fatals.size(), 1u);
        EXPECT_NE(fatals[0].find("RDX_ENGINE_ADDRESS"), std::string::npos) << fatals[0];
        EXPECT_TRUE(accessorJournal().empty());
    }
}

// The valid entries include 255 as the highest byte, with 256 as its refused neighbour. The others
// break the form of four numbers parted by dots: too few or too many parts, an empty one, a space
// at either end, or a host name.
INSTANTIATE_TEST_SUITE_P(Addresses, AccessorAddressTest,
                         ::testing::Values(AddressCase{"Valid", std::string("127.0.0.9"), true},
                                           AddressCase{"ValidHighByte", std::string("127.0.0.255"), true},
                                           AddressCase{"Unset", std::nullopt, false},
                                           AddressCase{"Empty", std::string(), false},
                                           AddressCase{"ByteTooLarge", std::string("127.0.0.256"), false},
                                           AddressCase{"ThreeParts", std::string("127.0.0"), false},
                                           AddressCase{"FiveParts", std::string("127.0.0.1.5"), false},
                                           AddressCase{"LeadingSpace", std::string(" 127.0.0.1"), false},
                                           AddressCase{"TrailingSpace", std::string("127.0.0.1 "), false},
                                           AddressCase{"EmptyPart", std::string("127..0.1"), false},
                                           AddressCase{"Name", std::string("engine"), false}),
                         caseName<AddressCase>);

} // namespace
