// The engine link component: session, tasks, power commands, callbacks, life cycle.
#include "tests/tuif/tuif_fixture.h"

#include "platform/sim/internal.h"
#include "tests/support/held_callback.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace rdxtest {
namespace {

using zell::dvcprx::rdx_tarvo::TuifDeviceState;
using zell::platform::sim::Engine;

// The first list is read without a quiesce(), so connectIPC() must have made these calls before it
// returned. The comparison is exact: an added subscription or a changed order fails here, and so
// would a link call made while the component is merely built.
TEST_F(TuifTest, ConnectOpensSessionAndStartupServiceThenSubscribesInOrder) {
    make();
    EXPECT_TRUE(log.hasTrace("[IP=127.0.0.1]"));
    tuif->connectIPC();
    EXPECT_TRUE(hasTraceAt(1, std::string(kTuifFn) + "connectIPC", "Tuif::connectIPC"));
    EXPECT_EQ(linkCalls(), (std::vector<std::string>{"tuif.Connect()", "tuif.openSession(RDX)",
                                                     "tuif.openEngineStartupService(RDX)",
                                                     "tuif.addEventClient(577)",   // 0x241
                                                     "tuif.addEventClient(2578)",  // 0xA12
                                                     "tuif.addEventClient(32)",    // 0x20
                                                     "tuif.addEventClient(16)",    // 0x10
                                                     "tuif.addEventClient(22272)"} // 0x5700
                            ));
    // The engine's count of held clients has to be above zero while subscribed and back at zero
    // after the close, or the engine would still hold a handler of a disconnected component.
    EXPECT_GT(Engine::instance().heldClients(), 0u);

    zell::platform::journal().clear();
    tuif->disconnectIPC();
    EXPECT_TRUE(hasTraceAt(1, std::string(kTuifFn) + "disconnectIPC", "Tuif::disconnectIPC"));
    quiesce(); // the session closes on the component's thread
    EXPECT_EQ(linkCalls(), (std::vector<std::string>{"tuif.removeEventClients()", "tuif.close()"}));
    EXPECT_EQ(Engine::instance().heldClients(), 0u);
    EXPECT_TRUE(log.fatalTexts().empty());
}

// One operation that the component queues to its own thread. `name` has to be the method's exact
// name, because it completes both the logged function and the trace text: "getVersions" gives
// "Tuif::getVersions", and "Tuif::getVersions: no start-up service" when the handle is not there.
struct TaskCase {
    const char* name;
    std::function<void(Tuif&)> op;
    const char* call;    // what the connected component sends
    const char* missing; // trace when its handle is not there
};

// The first four rows need the session, the last two the start-up service. The order of those two
// matters, since the test that runs the table after a disconnect expects their calls in this
// order.
const TaskCase kTaskCases[] = {
    {"connectDevice", [](Tuif& t) { t.connectDevice(); }, "tuif.connectDevice(127.0.0.1)", "no session"},
    {"disconnectDevice", [](Tuif& t) { t.disconnectDevice(); }, "tuif.disconnectDevice()", "no session"},
    {"enableWatchdog", [](Tuif& t) { t.enableWatchdog(); }, "tuif.enableWatchdog()", "no session"},
    {"disableWatchdog", [](Tuif& t) { t.disableWatchdog(); }, "tuif.disableWatchdog()", "no session"},
    {"gotoNormalMode", [](Tuif& t) { t.gotoNormalMode(); }, "startup.gotoNormalMode()",
     "no start-up service"},
    {"getVersions", [](Tuif& t) { t.getVersions(); }, "startup.getVersions()", "no start-up service"},
};

// Each row starts from an empty journal and log and is drained before the checks, so one exact
// call can be expected per operation and nothing spills into the next row.
TEST_F(TuifTest, TaskOperationsTraceThenCallOnTheComponentsThread) {
    connect();
    for (const auto& c : kTaskCases) {
        SCOPED_TRACE(c.name);
        zell::platform::journal().clear();
        log.clear();
        c.op(*tuif);
        quiesce();
        EXPECT_EQ(linkCalls(), std::vector<std::string>{c.call});
        EXPECT_TRUE(hasTraceAt(1, std::string(kTuifFn) + c.name, std::string("Tuif::") + c.name));
        // Goes through the whole journal, not just the link calls, so anything else an operation
        // records must also stay off the test's thread.
        for (const auto& e : zell::platform::journal().entries())
            EXPECT_NE(e.thread, std::this_thread::get_id()) << "called inside the caller's call";
    }
}

// For these operations a missing handle is an expected state: it adds a reason to the trace and
// logs no fatal, unlike the power commands further down.
TEST_F(TuifTest, TaskOperationsWithoutTheirHandleSkipTheCall) {
    make(); // never connected: neither session nor start-up service
    for (const auto& c : kTaskCases) {
        SCOPED_TRACE(c.name);
        log.clear();
        c.op(*tuif);
        quiesce();
        EXPECT_TRUE(linkCalls().empty());
        EXPECT_TRUE(
            hasTraceAt(1, std::string(kTuifFn) + c.name, std::string("Tuif::") + c.name + ": " + c.missing));
    }
    EXPECT_TRUE(log.fatalTexts().empty());
}

// disconnectIPC() gives up the session but keeps the start-up service, so of the six rows just the
// last two still reach the link. The journal is cleared after the wait, as the calls of the
// disconnect itself would otherwise head the list.
TEST_F(TuifTest, AfterDisconnectSessionTasksSkipButStartupServiceStays) {
    connect();
    tuif->disconnectIPC();
    quiesce(); // the session closes on the component's thread
    zell::platform::journal().clear();
    for (const auto& c : kTaskCases) {
        c.op(*tuif);
        quiesce();
    }
    EXPECT_EQ(linkCalls(), (std::vector<std::string>{"startup.gotoNormalMode()", "startup.getVersions()"}));
    EXPECT_TRUE(log.hasTrace("Tuif::connectDevice: no session"));
}

// A disconnect that comes while a task of the component is in a call on the session: the
// session closes behind that task, never under it, and no later call reaches it.
TEST_F(TuifTest, DisconnectDuringATasksCallClosesTheSessionBehindIt) {
    connect();
    std::atomic<bool> disconnected{false};
    // The listener runs inside the recorded call, which puts the disconnect in the middle of the
    // enableWatchdog() task. exchange(true) returns the old value, so the disconnect happens on
    // the first match and not again. The flag is atomic because the test's thread reads it as
    // well.
    const int id = zell::platform::journal().addListener([&](const zell::platform::JournalEntry& e) {
        if (e.call == "tuif.enableWatchdog" && !disconnected.exchange(true)) tuif->disconnectIPC();
    });
    tuif->enableWatchdog();
    tuif->disableWatchdog(); // queued behind: finds no session
    quiesce();
    // The listener refers to locals of this test, so it must be gone before they are.
    zell::platform::journal().removeListener(id);
    EXPECT_TRUE(disconnected.load());
    // The close comes after the call it interrupted, and there is no "tuif.disableWatchdog()"
    // because that task found the session already given up.
    EXPECT_EQ(linkCalls(), (std::vector<std::string>{"tuif.enableWatchdog()", "tuif.removeEventClients()",
                                                     "tuif.close()"}));
    EXPECT_TRUE(log.hasTrace("Tuif::disableWatchdog: no session"));
}

// A power command that needs the session. As in TaskCase, `name` completes the logged function
// name and must match the method.
struct DirectCase {
    const char* name;
    std::function<void(Tuif&)> op;
};

// Where the queued operations just trace a missing session, a power command logs a fatal, exactly
// one, under its own function name. fatalsOf() filters by that name, so a message logged by some
// shared helper instead would fail the test.
TEST_F(TuifTest, PowerCommandsAfterDisconnectAreFatalAndNotSent) {
    const DirectCase cases[] = {
        {"sendToStandby", [](Tuif& t) { t.sendToStandby(); }},
        {"sendToLowPower", [](Tuif& t) { t.sendToLowPower(); }},
        {"sendToSleep", [](Tuif& t) { t.sendToSleep(); }},
        {"sendShutdown", [](Tuif& t) { t.sendShutdown(); }},
        {"sendForcedShutdown", [](Tuif& t) { t.sendForcedShutdown(); }},
    };
    connect();
    tuif->disconnectIPC();
    quiesce(); // the session closes on the component's thread
    zell::platform::journal().clear();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        c.op(*tuif);
        quiesce();
        EXPECT_EQ(fatalsOf(std::string(kTuifFn) + c.name), std::vector<std::string>{"mSession not set"});
    }
    EXPECT_TRUE(linkCalls().empty());

    // The start-up service outlives the session: reboot still goes out.
    log.clear();
    // The call is checked without a quiesce(), so sendReboot() must reach the start-up service
    // before it returns.
    tuif->sendReboot();
    EXPECT_EQ(linkCalls(), std::vector<std::string>{"startup.reboot()"});
    EXPECT_TRUE(log.fatalTexts().empty());
}

// The component was never connected, so it has no start-up service. The fatal is read straight
// after the call and therefore has to be written within it.
TEST_F(TuifTest, RebootWithoutStartupServiceIsFatal) {
    make();
    tuif->sendReboot();
    EXPECT_EQ(fatalsOf(std::string(kTuifFn) + "sendReboot"),
              std::vector<std::string>{"mStartupService not set"});
    EXPECT_TRUE(linkCalls().empty());
}

// The first payload byte is what varies: 01 while the last stored state is energy saver, 00
// otherwise. The steps share one component and build on each other, so their order counts. Report
// 4 follows a 2 and still gives 01000100, which proves that it left the state alone; placed after
// a 3 it would have to give 00000100.
TEST_F(TuifTest, StandbyCommandFollowsTheLastReportedState) {
    connect();
    struct Step {
        int powerLev; // -1: no report first
        const char* payload;
    };
    // The row with -1 has to stay first, because after any report the component no longer is in
    // its initial state.
    const Step steps[] = {
        {-1, "00000100"}, // nothing reported yet: sleep
        {2, "01000100"},  // energy saver
        {3, "00000100"},  // standby
        {2, "01000100"},  //
        {4, "01000100"},  // WAIT leaves the state as it was
        {1, "00000100"},  // low power
        {0, "00000100"},  // sleep
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.powerLev);
        if (s.powerLev >= 0) Engine::instance().emitPower(s.powerLev);
        // The report is handled on the component's thread. Without this wait sendToStandby() could
        // still see the state of the previous step.
        quiesce();
        zell::platform::journal().clear();
        tuif->sendToStandby();
        quiesce();
        EXPECT_EQ(linkCalls(),
                  std::vector<std::string>{std::string("tuif.send(256,768,4,") + s.payload + ")"});
    }
    EXPECT_TRUE(log.fatalTexts().empty());
}

// Checks both the order and the thread of the callbacks. Session and start-up callbacks are passed
// on directly from the service's thread, while a power report is first handed to the component's
// own thread. A client must therefore expect calls from two different threads.
TEST_F(TuifTest, SessionAndStartupCallbacksReachTheClientAtOnceOnTheServiceThread) {
    connect();
    tuif->connectDevice();
    quiesce();
    tuif->disconnectDevice();
    quiesce();
    Engine::instance().dropLink();
    quiesce();
    // Event number and value. What the client is given depends on the number: event 1 turns the
    // value 1 into true and event 8 turns 0 into false, 2 to 5 pass the number on, 6 adds a text,
    // and 7 drops the value.
    const std::pair<int, long long> startups[] = {{1, 1},  {2, 7},  {3, 8}, {4, 9},
                                                  {5, 10}, {6, -4}, {7, 0}, {8, 0}};
    for (const auto& [n, value] : startups) {
        Engine::instance().emitStartup(n, value, n == 6 ? "fw 1.2" : "");
        // Draining after each event keeps the expected order fixed, most of all for the power
        // report below, which travels through another thread.
        quiesce();
    }
    Engine::instance().emitPower(3); // a report, which goes through the component's thread
    quiesce();

    const auto calls = client.calls();
    std::vector<std::string> texts;
    for (const auto& c : calls)
        texts.push_back(c.text);
    // The two disconnects have different causes: the first answers disconnectDevice(), the second
    // dropLink().
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "onTuifConnecting(1)", "onTuifConnected(1)", "onTuifDisconnected()",
                         "onTuifDisconnected()", "onEngineStartupEvent1(true)", "onEngineStartupEvent2(7)",
                         "onEngineStartupEvent3(8)", "onEngineStartupEvent4(9)", "onEngineStartupEvent5(10)",
                         "onEngineStartupEvent6(-4,fw 1.2)", "onEngineStartupEvent7()",
                         "onEngineStartupEvent8(false)", "onDevicePowerStateChanged(3)"}));
    // Four session callbacks, eight start-up events and one power report make 13. This has to stop
    // the test on a mismatch, since calls[0] and calls.back() are used next.
    ASSERT_EQ(calls.size(), 13u);
    const std::thread::id serviceThread = calls[0].thread;
    const std::thread::id tuifThread = calls.back().thread;
    EXPECT_NE(serviceThread, std::this_thread::get_id());
    EXPECT_NE(serviceThread, tuifThread);
    // The bound i + 1 < size leaves out the last call, the power report, which belongs to the
    // other thread.
    for (std::size_t i = 0; i + 1 < calls.size(); ++i)
        EXPECT_EQ(calls[i].thread, serviceThread) << calls[i].text;
    EXPECT_TRUE(hasTraceAt(2, std::string(kTuifFn) + "onDevicePowerStateChanged",
                           "Tuif::onDevicePowerStateChanged [state=TuifStateStandby]"));
}

// What a test process does last; a later user of the engine link gets new threads.
TEST_F(TuifTest, AfterThePlatformsThreadsEndedTheLinkAnswersAgain) {
    // The second round is the real check: it connects after the platform's threads were ended at
    // the close of the first and must get the same two callbacks.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        connect();
        tuif->connectDevice();
        quiesce();
        const auto calls = client.calls();
        EXPECT_EQ(client.texts(), (std::vector<std::string>{"onTuifConnecting(1)", "onTuifConnected(1)"}));
        for (const auto& c : calls)
            EXPECT_NE(c.thread, std::this_thread::get_id()) << c.text;
        tuif->disconnectIPC();
        // The component is released before the platform's threads are ended, so that it is not
        // left relying on them.
        tuif.reset();
        // The recording client lives through both rounds, and the exact comparison would otherwise
        // find the first round's callbacks in the second.
        client.clear();
        zell::platform::endPlatformThreads(); // resets the settings too
        setAddresses();
    }
}

// In reactive mode the simulated engine replies to a command with a report of its own. Each reply
// is drained before the next command, so the reports line up with the commands: state 3 for
// sendToStandby(), 0 for sendToLowPower(), 2 for sendToSleep(), and a start-up callback for
// sendReboot().
TEST_F(TuifTest, ReactiveEngineAnswersCommandsWithItsNewState) {
    Engine::instance().setReactive(true);
    connect();
    tuif->sendToStandby();
    quiesce();
    tuif->sendToLowPower();
    quiesce();
    tuif->sendToSleep();
    quiesce();
    tuif->sendReboot();
    quiesce();
    EXPECT_EQ(client.texts(),
              (std::vector<std::string>{"onDevicePowerStateChanged(3)", "onDevicePowerStateChanged(0)",
                                        "onDevicePowerStateChanged(2)", "onEngineIsRebooting()"}));
    // The engine is a shared instance, so the mode does not go away with this test's component.
    Engine::instance().setReactive(false);
    EXPECT_FALSE(Engine::instance().reactive());
}

// The test does not switch reactive mode on itself; the reset does. The addresses are set again
// because those from SetUp() came before the reset.
TEST_F(TuifTest, AfterAPlatformResetTheEngineAnswersAsAHostsEngineDoes) {
    zell::platform::resetPlatform();
    setAddresses();
    EXPECT_TRUE(Engine::instance().reactive());
    connect();
    tuif->sendToStandby();
    quiesce();
    EXPECT_EQ(client.texts(), (std::vector<std::string>{"onDevicePowerStateChanged(3)"}));
}

// The accepted form is strict: four decimal parts of 0 to 255 and nothing else. Turned down here
// are 256, three or five parts, an empty part, letters, a trailing blank and the leading zero in
// "0127". A bad value is still kept and shown as it is; it costs one fatal per text and keeps
// connectDevice() from calling the link.
TEST_F(TuifTest, EngineAddressSettingIsCheckedAndABadOneReportedOnce) {
    struct Case {
        const char* value; // nullptr: unset
        bool valid;
    };
    const Case cases[] = {{"127.0.0.1", true},  {"127.0.0.2", true}, {nullptr, false},     {"", false},
                          {"256.1.1.1", false}, {"1.2.3", false},    {"1.2.3.4 ", false},  {"a.b.c.d", false},
                          {"1.2.3.4.5", false}, {"1..2.3", false},   {"0127.0.0.1", false}};
    for (const auto& c : cases) {
        const std::string text = c.value ? c.value : "";
        SCOPED_TRACE(c.value ? "'" + text + "'" : "unset");
        if (c.value)
            zell::platform::setSetting("RDX_ENGINE_ADDRESS", c.value);
        else
            zell::platform::unsetSetting("RDX_ENGINE_ADDRESS");
        log.clear();
        zell::platform::forgetSettingReports(); // unset and empty are the same text
        make();
        EXPECT_TRUE(log.hasTrace("[IP=" + text + "]"));
        EXPECT_EQ(tuif->getDeviceAddress(), text);
        make(); // a second reader of the same text: no second report
        tuif->connectIPC();
        // Drops the calls made by connectIPC(), which opens the session even with a bad address,
        // so that the list below holds nothing but what connectDevice() sends.
        zell::platform::journal().clear();
        tuif->connectDevice();
        quiesce();
        const std::vector<std::string> expectedFatals =
            c.valid
                ? std::vector<std::string>{}
                : std::vector<std::string>{"Setting RDX_ENGINE_ADDRESS is missing or not an IPv4 address"};
        // Two components were built from this text and one of them tried to use it, yet a single
        // report is expected.
        EXPECT_EQ(log.fatalTexts(), expectedFatals);
        if (c.valid) {
            EXPECT_EQ(linkCalls(), std::vector<std::string>{"tuif.connectDevice(" + text + ")"});
        } else {
            EXPECT_TRUE(linkCalls().empty());
            EXPECT_TRUE(log.hasTrace("Tuif::connectDevice: no valid engine address [IP=" + text + "]"));
        }
        tuif.reset();
    }
}

// A forged line or a 10 kB text in the setting: the component's traces stay one short line
// each and the report still names the setting.
TEST_F(TuifTest, HostileEngineAddressGivesShortOneLineTracesAndANamedReport) {
    // The text is 9 + 10000 = 10009 bytes long, the number the shortened trace has to give after
    // the first kSettingQuoteLength characters.
    const std::string longText = "127.0.0.1" + std::string(10000, '9');
    const struct {
        std::string value;
        std::string traced;
    } cases[] = {
        {"127.0.0.1\n[FATAL] injected", "127.0.0.1\\n[FATAL] injected"},
        {longText, longText.substr(0, zell::dvcprx::rdx_tarvo::kSettingQuoteLength) + "...(10009 bytes)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.traced);
        zell::platform::setSetting("RDX_ENGINE_ADDRESS", c.value);
        zell::platform::forgetSettingReports();
        log.clear();
        make();
        tuif->connectIPC();
        tuif->connectDevice();
        quiesce();
        EXPECT_TRUE(log.hasTrace("[IP=" + c.traced + "]"));
        EXPECT_TRUE(log.hasTrace("Tuif::connectDevice: no valid engine address [IP=" + c.traced + "]"));
        EXPECT_EQ(log.fatalTexts(),
                  std::vector<std::string>{"Setting RDX_ENGINE_ADDRESS is missing or not an IPv4 address"});
        // Looks at every trace of the round, so a line break that slips in by way of some other
        // message is caught too.
        for (const auto& text : log.traceTexts())
            EXPECT_EQ(text.find('\n'), std::string::npos) << text;
        tuif.reset();
    }
}

// The known states must not log anything, which is checked before the unknown one is tried. For
// the value 4 the function logs a fatal but still returns a printable text, so a caller can put
// the result into a message without a check.
TEST_F(TuifTest, ToStringNamesEachStateAndReportsOthers) {
    using zell::dvcprx::rdx_tarvo::toString;
    EXPECT_STREQ(toString(zell::dvcprx::rdx_tarvo::TuifStateLowPower), "TuifStateLowPower");
    EXPECT_STREQ(toString(zell::dvcprx::rdx_tarvo::TuifStateEnergySaver), "TuifStateEnergySaver");
    EXPECT_STREQ(toString(zell::dvcprx::rdx_tarvo::TuifStateSleep), "TuifStateSleep");
    EXPECT_STREQ(toString(zell::dvcprx::rdx_tarvo::TuifStateStandby), "TuifStateStandby");
    EXPECT_TRUE(log.fatalTexts().empty());
    EXPECT_STREQ(toString(static_cast<TuifDeviceState>(4)), "???");
    EXPECT_EQ(log.fatalTexts(), std::vector<std::string>{"Unknown TuifDeviceState"});
}

// Words and byte count of every event a client is handed, in order.
struct EventRecorder : zell::iface::tuifi::IEventClient {
    // Events arrive on another thread than the one that reads calls(), hence the lock around
    // `seen`. The event's data is fetched and kept in locals.
    void eventNotify(std::shared_ptr<zell::iface::tuifi::TuifEvent> event) override {
        std::vector<std::uint32_t> words;
        std::uint32_t count = 0;
        event->getData(words, count);
        std::lock_guard<std::mutex> lock(mutex);
        seen.push_back(describe(event->getSuid(), words, count));
    }
    // Gives the suid, the byte count and then the words, all in decimal: suid 0x10 with count 3
    // and the words 0x11223344 and 5 becomes "16 3: 287454020 5". The count is printed as told and
    // not worked out from the words, so a mismatch between the two stays visible.
    static std::string describe(std::uint32_t suid, const std::vector<std::uint32_t>& words,
                                std::uint32_t count) {
        std::string out = std::to_string(suid) + " " + std::to_string(count) + ":";
        for (const std::uint32_t word : words)
            out += " " + std::to_string(word);
        return out;
    }
    // Returns a copy made under the lock, so the caller can compare it while further events come
    // in.
    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
    std::mutex mutex;
    std::vector<std::string> seen;
};

// For tests that need a session but have no interest in its callbacks.
struct SilentSessionClient : zell::iface::tuifi::ISessionClient {
    void onConnecting(std::int32_t) override {}
    void onConnected(std::int32_t) override {}
    void onDisconnected() override {}
};

// Every client of an event's suid on every open session gets exactly what the engine sent,
// short or long, and a byte count that lies stays as it was told.
TEST_F(TuifTest, EngineEventsReachEveryClientOfTheirSuidWordForWord) {
    auto link = zell::iface::tuifi::ITuif::Connect();
    const auto sessionClient = std::make_shared<SilentSessionClient>();
    std::vector<std::shared_ptr<zell::iface::tuifi::TuifSession>> sessions;
    std::vector<std::shared_ptr<EventRecorder>> recorders;
    for (int i = 0; i < 6; ++i) { // more clients of one suid than one session has
        sessions.push_back(link->openSession(sessionClient, "s" + std::to_string(i)));
        recorders.push_back(std::make_shared<EventRecorder>());
        for (const std::uint32_t suid : {0x241u, 0x5700u, 0x10u, 0x20u})
            sessions.back()->addEventClient(recorders.back(), suid);
    }
    // Closed before anything is emitted, so its recorder must end up empty although it subscribed
    // like the others.
    sessions[5]->close();

    const std::string longText(45, 'L');
    // Five bytes do not fill whole 32-bit words, so the byte count is the one place that tells
    // where the data ends.
    const std::vector<std::uint8_t> oddPayload{1, 2, 3, 4, 5};
    Engine::instance().emitPower(0x1234);
    Engine::instance().emitConsole("DLM,DEEPSLEEP IN");
    Engine::instance().emitConsole(longText);
    Engine::instance().emitConsole("");
    Engine::instance().emitRawEvent(0x10, {0x11223344u, 5u}, 3);
    Engine::instance().emitEvent(0x20, oddPayload);
    Engine::instance().emitEvent(0x99, oddPayload); // no client
    quiesce();

    // Listed in the order of emission; the event 0x99 has no client and no entry. A console event
    // is four bytes longer than its text: 16 characters give 20, 45 give 49, and an empty text
    // still gives one zero word. The raw event carries two words but claims 3 bytes, and both
    // facts must arrive unchanged.
    const std::vector<std::string> expected{
        EventRecorder::describe(0x241, {0x1234}, 4),
        EventRecorder::describe(0x5700, wordsOf(consolePayload("DLM,DEEPSLEEP IN", 16)), 20),
        EventRecorder::describe(0x5700, wordsOf(consolePayload(longText, 45)), 49),
        EventRecorder::describe(0x5700, {0}, 4),
        EventRecorder::describe(0x10, {0x11223344u, 5u}, 3),
        EventRecorder::describe(0x20, wordsOf(oddPayload), 5),
    };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(recorders[i]->calls(), expected) << "session " << i;
    EXPECT_EQ(recorders[5]->calls(), std::vector<std::string>{}) << "a closed session";
    // This reaches sessions[5] a second time, so close() has to put up with a session that is
    // already closed.
    for (const auto& session : sessions)
        session->close();
}

// Holds the service's thread in its first callback until let go.
struct HeldClient : zell::iface::tuifi::ISessionClient {
    HeldCallback held;
    // connectDevice() brings this callback first, so holding here stops the service's thread
    // before onConnected() of the same connect.
    void onConnecting(std::int32_t) override { held.hold(); }
    void onConnected(std::int32_t) override {}
    void onDisconnected() override {}
};

// The simulated link's close returns only once a callback of the session under way has
// ended: its client's code may be unloaded next.
TEST_F(TuifTest, LinkCloseReturnsOnlyOnceACallbackUnderWayHasEnded) {
    const auto client = std::make_shared<HeldClient>();
    const auto session = zell::iface::tuifi::ITuif::Connect()->openSession(client, "held");
    session->connectDevice("127.0.0.1");
    // If the callback had not begun, close() would have nothing to wait for and the test would
    // prove nothing, so it stops here.
    ASSERT_TRUE(client->held.waitEnteredThenLetGo());
    session->close();
    // Read straight after close(), with no quiesce() in between; a wait would give the callback
    // time to end by itself and hide a close that returned too early.
    EXPECT_TRUE(client->held.ended()) << "close returned while the client's callback ran";
}

TEST_F(TuifTest, LateEventsAfterTheComponentIsGoneFindNothingToCrashOn) {
    // The test keeps a handle of its own, so the factory outlives the component that used it and
    // can still be handed events.
    const auto mine = std::make_shared<ReallyRebootMessageFactory>();
    connect(mine);
    tuif.reset(); // no disconnectIPC: the session goes with the component
    EXPECT_EQ(Engine::instance().heldClients(), 0u);
    // Handed to the factory directly, past the engine, which has dropped its clients by now. The
    // factory has to notice that its component is gone and pass nothing on.
    mine->eventNotify(makeEvent(0x241, {1, 0, 0, 0}));
    mine->eventNotify(makeEvent(0x5700, consolePayload("DLM,+++ REBOOT +++", 18)));
    Engine::instance().emitPower(1);
    quiesce();
    EXPECT_TRUE(client.texts().empty());

    // Events in flight while the component goes away.
    for (int round = 0; round < 20; ++round) {
        connect();
        // round % 4 goes through the power states 0 to 3 in turn.
        Engine::instance().emitPower(round % 4);
        Engine::instance().emitConsole("DLM,+++ REBOOT +++");
        Engine::instance().emitStartup(7);
        // There is no quiesce() before this on purpose: the three events may be queued, under way
        // or done when the component goes. What the client got by then depends on timing, so the
        // loop makes no claim about it.
        tuif.reset();
        quiesce();
    }
    EXPECT_EQ(Engine::instance().heldClients(), 0u);
    EXPECT_TRUE(log.fatalTexts().empty());
}

// The factory's destructors are expected as well, since a TuifW6K made without a factory brings
// its own, and that goes with it. The class template and the class derived from it each write a
// line.
TEST_F(TuifTest, DestructorsWriteAnEmptyLevelTwoLine) {
    make();
    tuif.reset();
    // Each line keeps the source path it showed before the variant had a folder of its own.
    struct Case {
        const char* function;
        const char* file;
    };
    // Case keeps plain pointers into these two strings, so they must be declared before the table
    // and live as long. Within this test `factory` hides the fixture's member of the same name.
    const std::string w6k = "dvcprx/tarvo/dvcstatus/rdx_tarvo2/protocols/w6k/src/tuifw6k.cpp";
    const std::string factory = "dvcprx/interfaces/tuifmessagefactory.cpp";
    const Case cases[] = {
        {"zell::dvcprx::rdx_tarvo::TuifW6K::~TuifW6K", w6k.c_str()},
        {"zell::dvcprx::rdx_tarvo::Tuif::~Tuif",
         "dvcprx/tarvo/dvcstatus/rdx_tarvo2/protocols/generic/src/tuif.cpp"},
        {"zell::dvcprx::rdx_tarvo::ReallyRebootMessageFactory::~ReallyRebootMessageFactory", factory.c_str()},
        {"zell::dvcprx::rdx_tarvo::TuifMessageFactory<struct "
         "zell::dvcprx::rdx_tarvo::TuifW6K>::~TuifMessageFactory",
         factory.c_str()},
    };
    const auto traces = log.of(zell::platform::LogRecord::Kind::Trace);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        EXPECT_TRUE(hasTraceAt(2, c.function, ""));
        const auto at = std::find_if(traces.begin(), traces.end(), [&](const zell::platform::LogRecord& r) {
            return r.function == c.function;
        });
        // Guards the dereference below, as EXPECT_TRUE above does not stop the test when the line
        // is not there.
        ASSERT_NE(at, traces.end());
        EXPECT_EQ(at->file, c.file);
    }
}

// For the service's close: a client that counts its calls, and an allocator that counts
// what it holds.
using zell::iface::tuifi::ISessionClient;

// Counts into an integer owned by the test, which can therefore still be read after the client
// itself has been destroyed.
class Counted : public ISessionClient {
public:
    explicit Counted(std::atomic<int>& calls) : mCalls(calls) {}
    void onConnecting(std::int32_t) override { ++mCalls; }
    void onConnected(std::int32_t) override { ++mCalls; }
    void onDisconnected() override { ++mCalls; }

private:
    std::atomic<int>& mCalls;
};
// Counts what is allocated through it: the client's object and control block, one piece.
struct Live {
    // Atomic, because the last handle to a client may be dropped on the service's thread.
    std::atomic<int> blocks{0};
};
// A minimal allocator for std::allocate_shared, which rebinds it to an internal type through the
// converting constructor. Each copy points to the same Live, so the count holds whichever copy
// allocates or frees.
template <class T> struct Counting {
    using value_type = T;
    explicit Counting(Live* l) : live(l) {}
    template <class U> Counting(const Counting<U>& other) : live(other.live) {}
    T* allocate(std::size_t n) {
        ++live->blocks;
        return std::allocator<T>().allocate(n);
    }
    // Runs when the last handle is gone, weak ones included, because object and control block
    // share one piece of memory. A count of zero therefore says more than that the client's
    // destructor ran.
    void deallocate(T* p, std::size_t n) {
        --live->blocks;
        std::allocator<T>().deallocate(p, n);
    }
    bool operator==(const Counting& other) const { return live == other.live; }
    Live* live;
};

// A close takes the session's undelivered callbacks away at once, with everything else of its
// client's: even a weak handle left in a queued task runs the client library's code when it
// goes (its control block's), and that library may be unloaded once the close has returned.
TEST_F(TuifTest, CloseLetsGoOfTheClientsUndeliveredCallbacksAtOnce) {
    // Declared before the handles that use it, so it outlives each copy of the allocator.
    Live live;
    std::atomic<int> calls{0};
    auto link = zell::iface::tuifi::ITuif::Connect();
    ASSERT_TRUE(link);
    auto blocker = std::make_shared<HeldClient>();
    auto held = link->openSession(blocker, "held");
    held->connectDevice("127.0.0.1");
    // From here on the service's thread is stuck in the blocker's callback, so whatever the second
    // session is due stays in the queue.
    ASSERT_TRUE(blocker->held.waitEntered());

    auto client = std::allocate_shared<Counted>(Counting<Counted>(&live), calls);
    auto session = link->openSession(client, "queued");
    session->connectDevice("127.0.0.1"); // two callbacks, queued behind the held one
    session->close();
    // With the test's own handles to the session and the client gone, any block still counted is
    // held by the service.
    session.reset();
    client.reset();
    // Has to be checked while the thread is still held. Once it is let go the queue would drain
    // and free the client anyway, and a close that left tasks behind would pass.
    EXPECT_EQ(live.blocks.load(), 0) << "the service still holds the closed session's client";

    // The callback must be let go before held->close(), which waits for a callback under way and
    // would otherwise not return.
    blocker->held.letGo();
    held->close();
    // The two queued callbacks must have been thrown away, not delivered late once the thread was
    // free again.
    EXPECT_EQ(calls.load(), 0);
}

} // namespace
} // namespace rdxtest
