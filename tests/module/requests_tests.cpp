// The clients' requests and the plug-and-play commit.
#include "tests/module/module_support.h"

#include "generic/icmpapi.h"
#include "w6k/tuifw6k.h"

#include <optional>

using namespace rdxtest;
using namespace zell::dvcprx::rdx_tarvo;
using zell::platform::Phase;

namespace {

// Fixture shared by all tests here. On top of the module fixture it sets credentials and switches
// the local engine on before a test body runs. It does not connect the module, so a test can still
// choose its starting state: connected with clients, connected without them, or neither.
class RequestTest : public ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        setThrowawayCredentials();
        zell::platform::setLocalEngine(1);
    }
    // Connects, hands over the clients and waits for the work this starts to settle before
    // emptying the journal. Without the wait, a late entry from connecting could land after the
    // clear and be counted as the request's own. Only the journal is emptied; the client call log
    // is left as it is.
    void connect() {
        run(Phase::Connect);
        setClients();
        quiesce();
        zell::platform::journal().clear();
    }
    // Both accessors return the same module object, seen through one of its two request
    // interfaces.
    IControllerStateProtocols& cs() { return *module; }
    IPrinterStateProtocols& ps() { return *module; }
    // Compares whole call names and ignores arguments, so "tuif.send" counts sends of whatever
    // command.
    static std::size_t count(const std::string& call) {
        auto all = zell::platform::journal().calls();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), call));
    }
};

// A power command as the engine link is asked to send it.
struct Sent {
    long long suid;
    // Two hex digits stand for one byte, so the string's length must be even for the size worked
    // out from it to be right.
    const char* payload; // hex
};

// One request and the journal entry it must cause. Table rows use aggregate initialisation, so the
// order of the fields matters.
struct RequestCase {
    const char* name;
    std::function<void(IControllerStateProtocols&, IPrinterStateProtocols&)> request;
    const char* call;
    // Left out by requests that send no engine command; the test then checks only how often the
    // call was made.
    std::optional<Sent> sent = std::nullopt;
};

// Found by GoogleTest through the argument's type; without it a failing case would be printed as
// raw bytes.
void PrintTo(const RequestCase& c, std::ostream* out) {
    *out << c.name;
}

class ForwardingTest : public RequestTest, public ::testing::WithParamInterface<RequestCase> {};

// Issues one request on a connected module, lets the queued work finish, then looks for exactly
// one matching journal entry. A request that is lost and one that is forwarded twice both fail the
// count.
TEST_P(ForwardingTest, ReachesItsComponentOnce) {
    connect();
    GetParam().request(cs(), ps());
    quiesce();
    EXPECT_EQ(count(GetParam().call), 1u);
    if (const auto& sent = GetParam().sent) {
        // The W6K message factory's command, and nothing else sent.
        std::vector<std::string> sends;
        // Collects each send rather than the first match, so an extra command shows up as a second
        // element in the comparison below.
        for (const auto& e : zell::platform::journal().entries()) {
            if (e.call != "tuif.send") continue;
            std::string args;
            // Joins the arguments with commas, with none in front of the first, to give one
            // comparable string for each send.
            for (std::size_t i = 0; i < e.args.size(); ++i)
                args += (i == 0 ? "" : ",") + zell::platform::toString(e.args[i]);
            sends.push_back(args);
        }
        const std::string payload = sent->payload;
        // The size is counted in bytes, half the number of hex digits. For sendToLowPower the
        // payload has 16 digits, so the expected text is "256,769,8,0200000002000000".
        EXPECT_EQ(sends, std::vector<std::string>{"256," + std::to_string(sent->suid) + "," +
                                                  std::to_string(payload.size() / 2) + "," + payload});
    }
    run(Phase::Disconnect);
}

using C = IControllerStateProtocols;
using P = IPrinterStateProtocols;
// The last lambda turns each row's name into part of the test's name, so names must be unique and
// hold only characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(
    Table, ForwardingTest,
    ::testing::Values(
        RequestCase{"connectTuifDevice", [](C& c, P&) { c.connectTuifDevice(); }, "tuif.connectDevice"},
        RequestCase{"disconnectTuifDevice", [](C& c, P&) { c.disconnectTuifDevice(); },
                    "tuif.disconnectDevice"},
        RequestCase{"gotoNormalMode", [](C& c, P&) { c.gotoNormalMode(); }, "startup.gotoNormalMode"},
        RequestCase{"getVersions", [](C& c, P&) { c.getVersions(); }, "startup.getVersions"},
        RequestCase{"enableWatchdog", [](C& c, P&) { c.enableWatchdog(); }, "tuif.enableWatchdog"},
        RequestCase{"disableWatchdog", [](C& c, P&) { c.disableWatchdog(); }, "tuif.disableWatchdog"},
        RequestCase{"connectAccessorDevice", [](C& c, P&) { c.connectAccessorDevice(); },
                    "accessor.attachDevice"},
        RequestCase{"disconnectAccessorDevice", [](C& c, P&) { c.disconnectAccessorDevice(); },
                    "accessor.detachDevice"},
        RequestCase{"reportPrinterReady", [](C& c, P&) { c.reportPrinterReady(); },
                    "transfer.setPrinterReady"},
        RequestCase{"sendFmvlRequest1", [](C& c, P&) { c.sendFmvlRequest1(); }, "fmvl.request1"},
        RequestCase{"sendFmvlRequest2", [](C& c, P&) { c.sendFmvlRequest2(); }, "fmvl.request2"},
        // Standby from the state nothing reported yet: sleep.
        RequestCase{"sendToStandby", [](C&, P& p) { p.sendToStandby(); }, "tuif.send", Sent{768, "00000100"}},
        RequestCase{"sendToLowPower", [](C&, P& p) { p.sendToLowPower(); }, "tuif.send",
                    Sent{769, "0200000002000000"}},
        RequestCase{"sendToSleep", [](C&, P& p) { p.sendToSleep(); }, "tuif.send",
                    Sent{769, "0100000002000000"}},
        RequestCase{"sendShutdown", [](C&, P& p) { p.sendShutdown(); }, "tuif.send", Sent{57346, ""}},
        RequestCase{"sendForcedShutdown", [](C&, P& p) { p.sendForcedShutdown(); }, "tuif.send",
                    Sent{57347, ""}},
        RequestCase{"sendReboot", [](C&, P& p) { p.sendReboot(); }, "startup.reboot"}),
    [](const ::testing::TestParamInfo<RequestCase>& caseInfo) { return std::string(caseInfo.param.name); });

// An ICMP layer that answers every echo at once and remembers the time-out it was given.
std::atomic<std::uint32_t> gEchoTimeout{0};

// Starts from the system's function table and replaces three entries, so whatever else the table
// holds keeps its system value. No packet is sent through the replaced echo function.
zell::dvcprx::rdx_tarvo::IcmpApi answeringIcmp() {
    auto api = zell::dvcprx::rdx_tarvo::systemIcmpApi();
    // A made-up handle that is neither null nor INVALID_HANDLE_VALUE, so it passes for an opened
    // one. It must never reach the real close function, which is why closeHandle is replaced as
    // well.
    api.createFile = [] { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(1)); };
    api.closeHandle = [](HANDLE) -> BOOL { return 1; };
    api.sendEcho2Ex = [](HANDLE, HANDLE, PIO_APC_ROUTINE, PVOID, IPAddr, IPAddr destination, LPVOID, WORD,
                         PIP_OPTION_INFORMATION, LPVOID reply, DWORD, DWORD timeout) -> DWORD {
        gEchoTimeout = timeout;
        // Writes the reply into the caller's buffer, as the system function does. The buffer's
        // size is not looked at, so the caller must provide room for at least one ICMP_ECHO_REPLY.
        auto* echo = static_cast<ICMP_ECHO_REPLY*>(reply);
        *echo = ICMP_ECHO_REPLY{};
        echo->Address = destination;
        echo->Status = IP_SUCCESS;
        // The return value is the number of replies stored, not a success flag.
        return 1;
    };
    return api;
}

// 1234 can only come from the replaced echo function, because the recorded time-out starts at 0.
// The client must hear of one success and nothing else.
TEST_F(RequestTest, PingHandsItsTimeoutOnUnchanged) {
    zell::dvcprx::rdx_tarvo::setIcmpApi(answeringIcmp());
    connect();
    cs().ping(1234);
    quiesce();
    // The replacement was installed through a free function and not on the module, so it is taken
    // out again once the ping has run.
    zell::dvcprx::rdx_tarvo::resetIcmpApi();
    EXPECT_EQ(gEchoTimeout.load(), 1234u);
    EXPECT_EQ(calls.calls(), std::vector<std::string>{"controller.onPingSucceeded()"});
    run(Phase::Disconnect);
}

// The requests alternate between the two interfaces. Were each interface served by a queue of its
// own, shutdown and reboot could run without regard to the two controller requests between them.
TEST_F(RequestTest, RequestsOfBothClientsRunInTheOrderTheirTasksRun) {
    connect();
    ps().sendShutdown();
    cs().reportPrinterReady();
    ps().sendReboot();
    cs().sendFmvlRequest1();
    quiesce();
    std::vector<std::string> seen;
    // Keeps the four calls under test in journal order and skips other entries, so unrelated
    // component calls do not disturb the comparison.
    for (const auto& c : zell::platform::journal().calls())
        if (c == "tuif.send" || c == "transfer.setPrinterReady" || c == "startup.reboot" ||
            c == "fmvl.request1")
            seen.push_back(c);
    EXPECT_EQ(seen, (std::vector<std::string>{"tuif.send", "transfer.setPrinterReady", "startup.reboot",
                                              "fmvl.request1"}));
    run(Phase::Disconnect);
}

TEST_F(RequestTest, RequestsWithoutComponentsAreDroppedWithATrace) {
    // The first round uses a module that was never connected, the second one that was connected
    // and then disconnected. Both must drop requests in the same way.
    for (bool afterDisconnect : {false, true}) {
        SCOPED_TRACE(afterDisconnect);
        if (afterDisconnect) {
            run(Phase::Connect);
            run(Phase::Disconnect);
        }
        LogCapture log;
        // Has to follow the connect and disconnect of the second round, whose own calls would
        // otherwise break the check for an empty journal.
        zell::platform::journal().clear();
        cs().ping(100);
        cs().connectTuifDevice();
        cs().connectAccessorDevice();
        cs().reportPrinterReady();
        cs().sendFmvlRequest2();
        ps().sendToStandby();
        ps().sendReboot();
        quiesce();
        EXPECT_TRUE(zell::platform::journal().calls().empty());
        std::vector<std::string> dropped;
        // Text and level are both matched, so other traces do not count, while the function names
        // prove that each of the seven requests was dropped once and in order.
        for (const auto& r : log.of(zell::platform::LogRecord::Kind::Trace))
            if (r.text == "Request dropped: component not connected" && r.level == 1)
                dropped.push_back(r.function);
        const std::string fn = "zell::dvcprx::rdx_tarvo::Protocols::";
        EXPECT_EQ(dropped, (std::vector<std::string>{fn + "ping", fn + "connectTuifDevice",
                                                     fn + "connectAccessorDevice", fn + "reportPrinterReady",
                                                     fn + "sendFmvlRequest2", fn + "sendToStandby",
                                                     fn + "sendReboot"}));
        EXPECT_TRUE(log.fatalTexts().empty());
    }
}

// Setting a client over an existing one is reported as fatal but still takes effect: the old
// client is let go and later notifications reach the new one.
TEST_F(RequestTest, SecondSetClientIsFatalAndReplacesTheFirst) {
    CallLog otherCalls;
    auto second = std::make_shared<RecordingControllerState>(otherCalls);
    auto secondPrinter = std::make_shared<RecordingPrinterState>(otherCalls);
    setClients();
    LogCapture log;
    module->setClient(std::shared_ptr<IControllerState>(second));
    module->setClient(std::shared_ptr<IPrinterState>(secondPrinter));
    quiesce();
    EXPECT_EQ(log.fatalTexts(),
              (std::vector<std::string>{"mControllerState already set", "mPrinterState already set"}));
    // Both overloads report under the same function name, so the message text is what tells them
    // apart.
    for (const auto& r : log.of(zell::platform::LogRecord::Kind::Fatal))
        EXPECT_EQ(r.function, "zell::dvcprx::rdx_tarvo::Protocols::setClient");
    // A count of 1 means that the fixture's own pointer is the last one left and the module no
    // longer shares ownership.
    EXPECT_EQ(controller.use_count(), 1) << "the first client was not released";
    // One notification for each client interface, to show that both replacements are in use.
    module->onAccessorConnected();
    module->onDeviceStatusNormal();
    quiesce();
    EXPECT_TRUE(calls.calls().empty());
    EXPECT_EQ(otherCalls.calls(), (std::vector<std::string>{"controller.onAccessorConnected()",
                                                            "printer.onDeviceStatusNormal()"}));
}

// An empty pointer does not count as a client, so setting it raises no fatal message. The
// notification that follows must then simply reach nobody.
TEST_F(RequestTest, EmptySetClientWhileNoneIsStoredIsQuiet) {
    LogCapture log;
    module->setClient(std::shared_ptr<IControllerState>());
    module->setClient(std::shared_ptr<IPrinterState>());
    quiesce();
    EXPECT_TRUE(log.fatalTexts().empty());
    module->onAccessorConnected();
    quiesce();
    EXPECT_TRUE(calls.calls().empty());
}

// Checks that the request is dispatched virtually: the object comes from the factory, and its
// override replaces the base class's send altogether.
TEST_F(RequestTest, VariantOverrideOfAPowerOperationIsTheOneReached) {
    struct SleepyTuif : TuifW6K {
        SleepyTuif(ITuifClient* client, CallLog& log) : TuifW6K(client), mLog(log) {}
        void sendToSleep() override { mLog.add("override.sendToSleep"); }
        CallLog& mLog;
    };
    // Installed before connect(), so that connecting builds this type and not the stock one.
    module->tuifFactory = [this] {
        return std::make_shared<SleepyTuif>(static_cast<ITuifClient*>(module.get()), calls);
    };
    connect();
    ps().sendToSleep();
    quiesce();
    EXPECT_EQ(calls.calls(), std::vector<std::string>{"override.sendToSleep"});
    EXPECT_EQ(count("tuif.send"), 0u);
    run(Phase::Disconnect);
}

// The commit status the simulated engine returns, and the complete, ordered list of effects it
// must have.
struct PnpCase {
    int status;
    std::vector<std::string> expected;
};

// Status 0 writes the text to the system log and as an event, requests a reboot and answers true.
// 2 and 3 report event 11561 and answer true without a reboot request. 1 and 4 only answer false.
TEST_F(RequestTest, PlugAndPlayCommitOutcomes) {
    const std::string text = "Plug and play finished, reboot required.";
    const PnpCase cases[] = {
        {0,
         {"j:systemconfig.getPlugAndPlay", "j:systemconfig.commit", "syslog:" + text, "event:" + text,
          "j:ssm.requestReboot", "controller.onPlugAndPlayCommitFinished(true)"}},
        {2,
         {"j:systemconfig.getPlugAndPlay", "j:systemconfig.commit", "controller.reportEvent(11561)",
          "controller.onPlugAndPlayCommitFinished(true)"}},
        {3,
         {"j:systemconfig.getPlugAndPlay", "j:systemconfig.commit", "controller.reportEvent(11561)",
          "controller.onPlugAndPlayCommitFinished(true)"}},
        {1,
         {"j:systemconfig.getPlugAndPlay", "j:systemconfig.commit",
          "controller.onPlugAndPlayCommitFinished(false)"}},
        {4,
         {"j:systemconfig.getPlugAndPlay", "j:systemconfig.commit",
          "controller.onPlugAndPlayCommitFinished(false)"}},
    };
    connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        zell::platform::sim::Engine::instance().setPlugAndPlayStatus(c.status);
        calls.clear();
        {
            // While it lives, the timeline adds journal, system log and event entries to the
            // client call log, so the order across those sources can be compared. The wait belongs
            // inside this scope, or late entries would be missed.
            Timeline timeline(calls);
            cs().triggerPlugAndPlayCommit();
            quiesce();
        }
        EXPECT_EQ(calls.calls(), c.expected);
    }
    run(Phase::Disconnect);
}

TEST_F(RequestTest, PlugAndPlayEventNamesItsFunction) {
    connect();
    LogCapture log;
    cs().triggerPlugAndPlayCommit();
    quiesce();
    const auto events = log.of(zell::platform::LogRecord::Kind::Event);
    // An assertion that ends the test, because the next line reads the first element.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].function, "zell::dvcprx::rdx_tarvo::Protocols::triggerPlugAndPlayCommit");
    run(Phase::Disconnect);
}

// Runs the Connect phase directly, as connect() would also set the clients. With nobody to receive
// the outcome, the commit must not even be started.
TEST_F(RequestTest, PlugAndPlayWithoutAControllerClientRunsNothing) {
    run(Phase::Connect);
    quiesce();
    zell::platform::journal().clear();
    LogCapture log;
    cs().triggerPlugAndPlayCommit();
    quiesce();
    EXPECT_TRUE(zell::platform::journal().calls().empty());
    EXPECT_TRUE(log.hasTrace("Request dropped: no controller-state client"));
    run(Phase::Disconnect);
}

// Here the clients are set but the module was never connected. Unlike the requests that are
// dropped with a trace, this one still owes its client an answer, which is false.
TEST_F(RequestTest, PlugAndPlayWithoutASessionAnswersFalse) {
    setClients();
    cs().triggerPlugAndPlayCommit();
    quiesce();
    EXPECT_EQ(calls.calls(), std::vector<std::string>{"controller.onPlugAndPlayCommitFinished(false)"});
}

} // namespace
