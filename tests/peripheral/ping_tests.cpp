// The echo check against a fake ICMP layer: every path and its one outcome.
#include "tests/peripheral/peripheral_support.h"

#include "generic/icmpapi.h"
#include "generic/ping.h"

#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>

namespace rdxtest {
namespace {

using zell::dvcprx::rdx_tarvo::IcmpApi;
using zell::dvcprx::rdx_tarvo::Ping;
using zell::dvcprx::rdx_tarvo::systemIcmpApi;

// tracesOf compares function names for equality, so this selects only what Ping::ping itself
// traces. The destructor's traces have a name of their own and are asked for separately.
constexpr const char* kPingFn = "zell::dvcprx::rdx_tarvo::Ping::ping";
constexpr const char* kController = "127.0.0.1";
constexpr const char* kEngine = "127.0.0.2";
// Never dereferenced. It is only compared in fakeSend and fakeClose, to show that Ping hands back
// the very handle that create returned.
HANDLE const kFakeHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x1234));

// What the fake answers, and what it was asked. Set before a check, read after it.
struct FakeIcmp {
    // The create, allocate and close flags make their function leave lastError and report failure;
    // replyAddressFails leaves the last error alone. All are read without the mutex, so they must
    // be settled before a check starts.
    bool createFails = false;
    bool allocateFails = false;
    bool closeFails = false;
    bool replyAddressFails = false;
    std::string failingAddress; // the text inet_pton refuses
    // Taken as the number of replies. Zero means the send failed: lastError is set, the reply
    // buffer stays untouched and no entry of statuses is used up.
    DWORD sendReturns = 1;
    DWORD lastError = 0;        // left as the last error by a failing call
    std::deque<ULONG> statuses; // one per send; IP_SUCCESS once used up
    ULONG roundTrip = 3;
    // Both hooks run on the calling thread after the call is recorded and with the mutex free, so
    // a hook may block while another thread records calls or reads them.
    std::function<void()> duringSend;
    std::function<void()> duringClose;

    // Guards calls, request and optionsOrAsync while a check runs. Tests read the last two
    // directly, which is sound only after quiesce().
    std::mutex mutex;
    std::vector<std::string> calls;
    std::string request;
    // Describes the latest send: true if it came with a foreign handle or with a non-null event,
    // completion routine, context or options.
    bool optionsOrAsync = false;

    void add(std::string call) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};
// The fake functions take no context argument, so they reach the fixture's FakeIcmp through this
// pointer. It has to be set for as long as a Ping may call them.
FakeIcmp* gFake = nullptr;

// Uses the system's conversion, not the installed one, so a test that makes fakeNtop fail still
// records readable addresses in its send entry.
std::string text(IPAddr address) {
    in_addr in{};
    in.s_addr = address;
    char buffer[INET_ADDRSTRLEN] = {};
    systemIcmpApi().inetNtop(AF_INET, &in, buffer, sizeof buffer);
    return buffer;
}

HANDLE fakeCreate() {
    gFake->add("create");
    if (!gFake->createFails) return kFakeHandle;
    // Set right before returning, after the call is recorded, so nothing in between can overwrite
    // the value that Ping is to trace.
    SetLastError(gFake->lastError);
    return INVALID_HANDLE_VALUE;
}

DWORD fakeSend(HANDLE handle, HANDLE event, PIO_APC_ROUTINE apc, PVOID context, IPAddr source,
               IPAddr destination, LPVOID request, WORD requestSize, PIP_OPTION_INFORMATION options,
               LPVOID reply, DWORD replySize, DWORD timeout) {
    // Sizes and time-out are part of the entry, so comparing calls also pins them: "12,68,1500" is
    // a 12-byte request, a 68-byte reply buffer and a time-out of 1500 ms.
    gFake->add("send(" + text(source) + "->" + text(destination) + "," + std::to_string(requestSize) + "," +
               std::to_string(replySize) + "," + std::to_string(timeout) + ")");
    {
        std::lock_guard<std::mutex> lock(gFake->mutex);
        // Copied by length, since the request contains a null byte that a plain C-string copy
        // would lose.
        gFake->request.assign(static_cast<const char*>(request), requestSize);
        gFake->optionsOrAsync = handle != kFakeHandle || event || apc || context || options;
    }
    // Runs without the lock and before the result is chosen. A hook that waits here keeps the echo
    // in flight, as a slow reply would.
    if (gFake->duringSend) gFake->duringSend();
    if (gFake->sendReturns == 0) {
        SetLastError(gFake->lastError);
        return 0;
    }
    ULONG status = IP_SUCCESS;
    // One status is taken per send that succeeds: with {IP_SUCCESS, 11003} the first check gets 0
    // and the second 11003.
    if (!gFake->statuses.empty()) {
        status = gFake->statuses.front();
        gFake->statuses.pop_front();
    }
    ICMP_ECHO_REPLY echo{};
    echo.Address = destination;
    echo.Status = status;
    echo.RoundTripTime = gFake->roundTrip;
    // Writes a single record at the start of the buffer, whatever sendReturns says; its data
    // pointer and size stay zero.
    std::memcpy(reply, &echo, sizeof echo);
    return gFake->sendReturns;
}

BOOL fakeClose(HANDLE handle) {
    // An unexpected handle gives a different entry, so a test that compares the whole call list
    // fails on it.
    gFake->add(handle == kFakeHandle ? "close" : "close(unknown handle)");
    // Runs after "close" is recorded. A send released by this hook can therefore add its "free"
    // only behind that entry.
    if (gFake->duringClose) gFake->duringClose();
    if (!gFake->closeFails) return 1;
    SetLastError(gFake->lastError);
    return 0;
}

int fakePton(int family, const char* address, void* out) {
    // Zero is what inet_pton returns for text that is no valid address. Other addresses are really
    // converted, so one check can have a good destination and a bad source.
    if (gFake->failingAddress == address) return 0;
    return systemIcmpApi().inetPton(family, address, out);
}

const char* fakeNtop(int family, const void* address, char* out, std::size_t size) {
    if (!gFake->replyAddressFails) return systemIcmpApi().inetNtop(family, address, out, size);
    // Fills the whole buffer and leaves no terminator, so printing it after the failure would show
    // up in the trace, where "responses from []" is expected.
    std::memset(out, 'X', size); // what the failed conversion leaves must not show
    return nullptr;
}

void* fakeAllocate(std::size_t size) {
    if (!gFake->allocateFails) return systemIcmpApi().allocate(size);
    SetLastError(gFake->lastError);
    return nullptr;
}

void fakeRelease(void* memory) {
    // Only the release is recorded, not the allocation. That is why a full echo reads create,
    // send, free, close.
    gFake->add("free");
    systemIcmpApi().release(memory);
}

class PingTest : public PeripheralTest {
protected:
    void SetUp() override {
        PeripheralTest::SetUp();
        // Set before the fake functions are installed, so none of them can run while the pointer
        // is null.
        gFake = &fake;
        zell::dvcprx::rdx_tarvo::setIcmpApi(
            IcmpApi{fakeCreate, fakeSend, fakeClose, fakePton, fakeNtop, fakeAllocate, fakeRelease});
        // With 0 the check uses the two addresses set next; with 1 it would echo from loopback to
        // loopback and ignore them.
        zell::platform::setLocalEngine(0);
        rdxtest::setAddresses(kEngine, kController);
    }
    void TearDown() override {
        // Goes first because the destructor can still close a handle through the installed
        // functions, which need both the fake API and gFake.
        ping.reset();
        PeripheralTest::TearDown();
        zell::dvcprx::rdx_tarvo::resetIcmpApi();
        gFake = nullptr;
        zell::platform::clearSettingOverrides();
        zell::platform::setLocalEngine(-1);
    }
    void makePing() { ping = std::make_shared<Ping>(&client); }
    // One check, run to its end.
    void check(std::uint32_t timeoutMs = 1500) {
        // A test that has to build the Ping before arranging failures calls makePing() itself, and
        // that Ping is kept.
        if (!ping) makePing();
        ping->ping(timeoutMs);
        // The check runs as a task on the Ping's own thread. Waiting for it here lets tests read
        // the fake and the outcomes without racing it.
        quiesce();
    }

    // Order matters: members are destroyed in reverse, so the client and the fake outlive the
    // Ping, which holds a plain pointer to the client.
    FakeIcmp fake;
    RecordingPingClient client;
    LogCapture log;
    std::shared_ptr<Ping> ping;
};

const std::string kSent = "Sent Icmp message to [127.0.0.2]. Got [1] responses from [127.0.0.2]. ";

struct PathCase {
    const char* name;
    std::function<void(FakeIcmp&)> arrange;
    std::vector<std::string> calls;  // of the fake layer, in order
    std::vector<std::string> traces; // "<level>:<text>" of the check
    std::vector<std::string> fatals;
    const char* outcome;
};

// Named in test listings by its name, not its bytes (which hold pointers).
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.name;
}

// PingTest already derives from the gtest base class, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class PingPathTest : public PingTest, public ::testing::WithParamInterface<PathCase> {};

// A check that gets as far as sending makes these calls whether or not the echo succeeds: the
// buffer is freed first, then the handle closed.
const std::vector<std::string> kEcho{"create", "send(127.0.0.1->127.0.0.2,12,68,1500)", "free", "close"};

INSTANTIATE_TEST_SUITE_P(
    Paths, PingPathTest,
    ::testing::Values(
        PathCase{"StatusSuccess",
                 [](FakeIcmp&) {},
                 kEcho,
                 {"2:" + kSent + "Status [0]. Roundtrip time [3]."},
                 {},
                 "onPingSucceeded"},
        PathCase{"OtherStatusCountsAsSuccess",
                 [](FakeIcmp& f) { f.statuses = {11050}; },
                 kEcho,
                 {"2:" + kSent + "Status [11050]. Roundtrip time [3]."},
                 {},
                 "onPingSucceeded"},
        PathCase{"NetUnreachable",
                 [](FakeIcmp& f) { f.statuses = {11002}; },
                 kEcho,
                 {"2:" + kSent + "Status [11002]. Roundtrip time [3].", "2:Destination network unreachable"},
                 {},
                 "onPingFailed"},
        PathCase{"HostUnreachable",
                 [](FakeIcmp& f) { f.statuses = {11003}; },
                 kEcho,
                 {"2:" + kSent + "Status [11003]. Roundtrip time [3].", "2:Destination host unreachable"},
                 {},
                 "onPingFailed"},
        PathCase{"ReplyTimedOut",
                 [](FakeIcmp& f) { f.statuses = {11010}; },
                 kEcho,
                 {"2:" + kSent + "Status [11010]. Roundtrip time [3].", "2:Request timed out"},
                 {},
                 "onPingFailed"},
        PathCase{"NoReplyWithinTimeout",
                 [](FakeIcmp& f) {
                     f.sendReturns = 0;
                     // The same number as in ReplyTimedOut, 11010, but here it arrives as the last
                     // error of a send that returned 0. It is therefore traced at level 1 as a
                     // failed call, with no "Sent Icmp message" line.
                     f.lastError = IP_REQ_TIMED_OUT;
                 },
                 kEcho,
                 {"1:IcmpSendEcho2Ex failed: [11010]"},
                 {},
                 "onPingFailed"},
        PathCase{"CloseFailsOutcomeUnchanged",
                 [](FakeIcmp& f) {
                     // The reply has been judged by the time the handle is closed, so a failing
                     // close adds a level 1 trace and leaves the success standing.
                     f.closeFails = true;
                     f.lastError = 6;
                 },
                 kEcho,
                 {"2:" + kSent + "Status [0]. Roundtrip time [3].", "1:IcmpCloseHandle failed: [6]"},
                 {},
                 "onPingSucceeded"},
        PathCase{"NoReplyBuffer",
                 [](FakeIcmp& f) {
                     // The handle is opened before the buffer is allocated, so it still has to be
                     // closed, while there is nothing to send or free.
                     f.allocateFails = true;
                     f.lastError = 8;
                 },
                 {"create", "close"},
                 {"1:Could not allocate ReplyBuffer: [8]"},
                 {},
                 "onPingFailed"},
        PathCase{"ReplyAddressDoesNotConvert",
                 [](FakeIcmp& f) { f.replyAddressFails = true; },
                 kEcho,
                 {"2:Sent Icmp message to [127.0.0.2]. Got [1] responses from []. Status [0]. Roundtrip time "
                  "[3]."},
                 {"Conversion of reply address failed!"},
                 "onPingSucceeded"},
        PathCase{"DestinationDoesNotConvert",
                 [](FakeIcmp& f) { f.failingAddress = kEngine; },
                 {},
                 {},
                 {"Conversion of ip adress (127.0.0.2) failed!"},
                 "onPingFailed"},
        PathCase{"SourceDoesNotConvert",
                 [](FakeIcmp& f) { f.failingAddress = kController; },
                 {},
                 {},
                 {"Conversion of source ip adress (127.0.0.1) failed!"},
                 "onPingFailed"}),
    caseName<PathCase>);

TEST_P(PingPathTest, GivesExactlyOneOutcome) {
    const PathCase& c = GetParam();
    makePing(); // the settings are checked with the system's conversion
    c.arrange(fake);
    check();
    EXPECT_EQ(fake.seen(), c.calls);
    EXPECT_EQ(tracesOf(log, kPingFn), c.traces);
    EXPECT_EQ(log.fatalTexts(), c.fatals);
    // Comparing the whole list catches a second outcome as well as a missing one.
    EXPECT_EQ(client.outcomes(), std::vector<std::string>{c.outcome});
}

TEST_F(PingTest, FailedCreateIsTracedWithTheLastErrorAndNothingIsClosed) {
    fake.createFails = true;
    fake.lastError = 5;
    check();
    EXPECT_EQ(fake.seen(), std::vector<std::string>{"create"});
    const auto traces = tracesOf(log, kPingFn);
    ASSERT_EQ(traces.size(), 1u);
    // rfind from position 0 matches only at the start. The text between the comma and the closing
    // bracket is left open.
    EXPECT_EQ(traces[0].rfind("1:Could not create Icmp file: [5,", 0), 0u) << traces[0];
    EXPECT_EQ(traces[0].back(), ']');
    EXPECT_EQ(client.outcomes(), std::vector<std::string>{"onPingFailed"});
}

TEST_F(PingTest, SendsTheTwelveRequestBytesWithoutOptionsOrCompletion) {
    // Differs from the default of 1500, so the expected entry proves that the caller's time-out is
    // passed on.
    check(777);
    // The explicit length keeps the trailing null: 11 characters plus 1 make 12 bytes, whereas the
    // constructor without a length would stop at 11.
    EXPECT_EQ(fake.request, std::string("Data Buffer\0", 12));
    EXPECT_FALSE(fake.optionsOrAsync);
    EXPECT_EQ(fake.seen()[1], "send(127.0.0.1->127.0.0.2,12,68,777)");
}

TEST_F(PingTest, OnlyTheFirstReplyCountsWhenSeveralCame) {
    // The return value appears in the trace as "Got [2] responses", while the outcome follows the
    // record at the start of the buffer, here 11003.
    fake.sendReturns = 2;
    fake.statuses = {11003, IP_SUCCESS};
    check();
    EXPECT_EQ(tracesOf(log, kPingFn),
              (std::vector<std::string>{
                  "2:Sent Icmp message to [127.0.0.2]. Got [2] responses from [127.0.0.2]. Status [11003]. "
                  "Roundtrip time [3].",
                  "2:Destination host unreachable"}));
    EXPECT_EQ(client.outcomes(), std::vector<std::string>{"onPingFailed"});
}

TEST_F(PingTest, TwoChecksBackToBackGiveTwoOutcomesInOrder) {
    fake.statuses = {IP_SUCCESS, 11003};
    makePing();
    ping->ping(100);
    // Queued behind the first check rather than merged with it. Each check opens and closes a
    // handle of its own, and the differing time-outs show which send belongs to which.
    ping->ping(200);
    quiesce();
    EXPECT_EQ(client.outcomes(), (std::vector<std::string>{"onPingSucceeded", "onPingFailed"}));
    EXPECT_EQ(fake.seen(),
              (std::vector<std::string>{"create", "send(127.0.0.1->127.0.0.2,12,68,100)", "free", "close",
                                        "create", "send(127.0.0.1->127.0.0.2,12,68,200)", "free", "close"}));
}

TEST_F(PingTest, LocalEngineEchoesFromLoopbackToLoopbackWithoutSettings) {
    zell::platform::clearSettingOverrides();
    zell::platform::unsetSetting("RDX_CONTROLLER_ADDRESS");
    zell::platform::unsetSetting("RDX_ENGINE_ADDRESS");
    zell::platform::setLocalEngine(1);
    // The Ping is built in here, after both settings are gone, so the empty fatal list covers its
    // construction as well as the check.
    check();
    EXPECT_EQ(fake.seen()[1], "send(127.0.0.1->127.0.0.1,12,68,1500)");
    EXPECT_TRUE(log.fatalTexts().empty());
    EXPECT_EQ(client.outcomes(), std::vector<std::string>{"onPingSucceeded"});
}

const std::string kTenKilobytesText(10000, '1');
// Points into the string above, which must stay unchanged and be defined first. The table's cases
// keep only this pointer.
const char* const kTenKilobytes = kTenKilobytesText.c_str();

struct SettingCase {
    const char* name;
    const char* setting;
    const char* value; // nullptr: unset
    std::string checkFatal;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SettingCase.
void PrintTo(const SettingCase& c, std::ostream* os) {
    *os << c.name;
}

class PingSettingTest : public PingTest, public ::testing::WithParamInterface<SettingCase> {};

INSTANTIATE_TEST_SUITE_P(
    Settings, PingSettingTest,
    ::testing::Values(
        SettingCase{"EngineMissing", "RDX_ENGINE_ADDRESS", nullptr, "Conversion of ip adress () failed!"},
        SettingCase{"EngineMalformed", "RDX_ENGINE_ADDRESS", "engine.local",
                    "Conversion of ip adress (engine.local) failed!"},
        SettingCase{"ControllerMissing", "RDX_CONTROLLER_ADDRESS", nullptr,
                    "Conversion of source ip adress () failed!"},
        SettingCase{"ControllerMalformed", "RDX_CONTROLLER_ADDRESS", "10.0.0.256",
                    "Conversion of source ip adress (10.0.0.256) failed!"},
        // Quoted shortened, so the report is not the overflow placeholder.
        SettingCase{"EngineTenKilobytes", "RDX_ENGINE_ADDRESS", kTenKilobytes,
                    "Conversion of ip adress (" + std::string(64, '1') + "...(10000 bytes)) failed!"}),
    caseName<SettingCase>);

TEST_P(PingSettingTest, NamesTheSettingOnceAndNeverSendsAnEcho) {
    const SettingCase& c = GetParam();
    if (c.value == nullptr) {
        zell::platform::unsetSetting(c.setting);
    } else {
        zell::platform::setSetting(c.setting, c.value);
    }
    // The setting has to be changed before this, because construction examines the settings and
    // gives the first of the three fatals.
    makePing();
    ping->ping(100);
    ping->ping(100);
    quiesce();
    const auto fatals = log.fatalTexts();
    ASSERT_EQ(fatals.size(), 3u) << "one about the setting, then one per check";
    // Only the setting's name is looked for, which leaves the wording of the report free to
    // change.
    EXPECT_NE(fatals[0].find(c.setting), std::string::npos) << fatals[0];
    EXPECT_EQ(fatals[1], c.checkFatal);
    EXPECT_EQ(fatals[2], c.checkFatal);
    EXPECT_TRUE(fake.seen().empty()) << "no ICMP handle may be opened";
    EXPECT_EQ(client.outcomes(), (std::vector<std::string>{"onPingFailed", "onPingFailed"}));
}

TEST_F(PingTest, ReleasedDuringAnEchoEndsItAtOnceAndReportsNothing) {
    // The echo lasts until its handle is closed, as an unanswered one with a long time-out
    // does: the Ping's destructor must end it rather than wait for it.
    Event sending;
    Event closed;
    fake.sendReturns = 0;
    fake.lastError = 995;
    // Signals that the echo is in flight, then holds it until the handle is closed. If the
    // destructor merely waited for the check, closed.wait() would time out after 20 seconds and
    // fail the test.
    fake.duringSend = [&] {
        sending.set();
        EXPECT_TRUE(closed.wait());
    };
    fake.duringClose = [&] { closed.set(); };
    makePing();
    // The largest 32-bit value, 2^32 - 1; the recorded send shows that it arrives unchanged.
    ping->ping(4294967295u);
    ping->ping(200);
    // Without this wait the Ping could be released before its check had opened a handle, and there
    // would be no echo to end.
    ASSERT_TRUE(sending.wait());
    ping.reset();
    quiesce();
    EXPECT_EQ(fake.seen(), (std::vector<std::string>{"create", "send(127.0.0.1->127.0.0.2,12,68,4294967295)",
                                                     "close", "free"}))
        << "closed once, by the destructor; the queued check never starts";
    EXPECT_TRUE(client.outcomes().empty());
    EXPECT_EQ(tracesOf(log, "zell::dvcprx::rdx_tarvo::Ping::ping"),
              (std::vector<std::string>{"1:IcmpSendEcho2Ex failed: [995]",
                                        "2:Outcome dropped: the check's Ping or its client is gone"}));
    // "2:" is a level 2 trace with empty text. As the only entry, it shows that the destructor had
    // nothing else to report.
    EXPECT_EQ(tracesOf(log, "zell::dvcprx::rdx_tarvo::Ping::~Ping"), std::vector<std::string>{"2:"});
}

TEST_F(PingTest, EndedFromWithinItsOwnEchoWaitsForNothing) {
    // As under a single-threaded scheduler, where the module ends its components from inside
    // whatever task runs: the Ping is ended inside its check's echo, on its own thread. It
    // must not wait for that check, which cannot end meanwhile.
    Event ended;
    // Runs inside fakeSend, on the thread of the check itself, so an endTasks() that waited for
    // the running check would wait for its own caller.
    fake.duringSend = [&] {
        ping->endTasks();
        ended.set();
    };
    makePing();
    ping->ping(200);
    ASSERT_TRUE(ended.wait());
    quiesce();
    // Only this text is ruled out. What the interrupted check traces or reports otherwise is left
    // open.
    for (const std::string& trace : tracesOf(log, kPingFn))
        EXPECT_EQ(trace.find("did not end"), std::string::npos) << trace;
}

} // namespace
} // namespace rdxtest
