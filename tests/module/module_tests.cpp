// The module's life cycle under the host and the routing of component reports.
#include "generic/settings.h"
#include "tests/module/module_support.h"

#include "interfaces/connector.h"

using namespace rdxtest;
using namespace zell::dvcprx::rdx_tarvo;
using zell::platform::Phase;

namespace {

// One report and the complete list of client calls it must cause; an empty list means that the
// report reaches nobody.
struct RouteCase {
    const char* name;
    std::function<void(Protocols&)> report;
    std::vector<std::string> expected;
};

// GoogleTest finds this overload by argument lookup and shows the case name in its messages.
void PrintTo(const RouteCase& c, std::ostream* out) {
    *out << c.name;
}

class RoutingTest : public ModuleTest, public ::testing::WithParamInterface<RouteCase> {};

// The whole log is compared for equality, so a call to the wrong client, a surplus call or a
// swapped order fails the case just as a missing call does.
TEST_P(RoutingTest, ReachesTheRightClientsInOrder) {
    setClients();
    GetParam().report(*module);
    quiesce();
    EXPECT_EQ(calls.calls(), GetParam().expected);
}

// The last argument turns each case's name into the test name, so names must be unique and made of
// letters and digits. Where a report goes to both clients, as with the link's disconnect, the
// expected list also fixes who hears it first.
INSTANTIATE_TEST_SUITE_P(
    Table, RoutingTest,
    ::testing::Values(
        RouteCase{"AccessorConnected",
                  [](Protocols& m) { m.onAccessorConnected(); },
                  {"controller.onAccessorConnected()"}},
        RouteCase{"AccessorDisconnected",
                  [](Protocols& m) { m.onAccessorDisconnected(); },
                  {"controller.onAccessorDisconnected()"}},
        RouteCase{
            "TuifConnected", [](Protocols& m) { m.onTuifConnected(7); }, {"controller.onTuifConnected(7)"}},
        RouteCase{"TuifConnecting",
                  [](Protocols& m) { m.onTuifConnecting(-3); },
                  {"controller.onTuifConnecting(-3)"}},
        RouteCase{"TuifDisconnectedPrinterFirst",
                  [](Protocols& m) { m.onTuifDisconnected(); },
                  {"printer.onTuifDisconnected()", "controller.onTuifDisconnected()"}},
        RouteCase{"PowerState",
                  [](Protocols& m) { m.onDevicePowerStateChanged(TuifStateStandby); },
                  {"printer.onPowerStateChanged(4)"}},
        RouteCase{"StatusNormal",
                  [](Protocols& m) { m.onDeviceStatusNormal(); },
                  {"printer.onDeviceStatusNormal()"}},
        RouteCase{"StatusComplete",
                  [](Protocols& m) { m.onDeviceStatusComplete(); },
                  {"printer.onDeviceStatusComplete()"}},
        RouteCase{"EnterBootrom", [](Protocols& m) { m.onEnterBootrom(); }, {"controller.onEnterBootrom()"}},
        RouteCase{
            "Rebooting", [](Protocols& m) { m.onEngineIsRebooting(); }, {"controller.onEngineIsRebooting()"}},
        RouteCase{"PowerSwitch",
                  [](Protocols& m) { m.onRequestRebootViaPowerSwitch(); },
                  {"controller.onRequestRebootViaPowerSwitch()"}},
        RouteCase{"Startup1",
                  [](Protocols& m) { m.onEngineStartupEvent1(true); },
                  {"controller.onEngineStartupEvent1(true)"}},
        RouteCase{"Startup6",
                  [](Protocols& m) { m.onEngineStartupEvent6(5, "v1.2"); },
                  {"controller.onEngineStartupEvent6(5,v1.2)"}},
        RouteCase{"Startup7",
                  [](Protocols& m) { m.onEngineStartupEvent7(); },
                  {"controller.onEngineStartupEvent7()"}},
        RouteCase{"Startup8",
                  [](Protocols& m) { m.onEngineStartupEvent8(false); },
                  {"controller.onEngineStartupEvent8(false)"}},
        RouteCase{"StartupIgnored",
                  [](Protocols& m) {
                      // Different arguments make no difference here: these four events are
                      // accepted and dropped, so the expected list is empty.
                      m.onEngineStartupEvent2(1);
                      m.onEngineStartupEvent3(2);
                      m.onEngineStartupEvent4(3);
                      m.onEngineStartupEvent5(4);
                  },
                  {}},
        RouteCase{"PingFailedControllerOnly",
                  [](Protocols& m) { m.onPingFailed(); },
                  {"controller.onPingFailed()"}},
        RouteCase{"PingSucceededControllerOnly",
                  [](Protocols& m) { m.onPingSucceeded(); },
                  {"controller.onPingSucceeded()"}}),
    [](const ::testing::TestParamInfo<RouteCase>& caseInfo) { return std::string(caseInfo.param.name); });

// A device state, the printer code it must become, and whether the translation must also write a
// fatal line.
struct PowerCase {
    int state;
    int code;
    bool fatal;
};

TEST_F(ModuleTest, PowerStatesTranslateToPrinterCodes) {
    // Two states share code 1, so the mapping cannot be reversed. The raw values 4 and -1 stand
    // for states the translation does not know: the printer is still told, with code 5, and one
    // fatal line is written. For -1 the expected call is printer.onPowerStateChanged(5).
    const PowerCase cases[] = {{TuifStateLowPower, 1, false},
                               {TuifStateEnergySaver, 1, false},
                               {TuifStateSleep, 3, false},
                               {TuifStateStandby, 4, false},
                               {4, 5, true},
                               {-1, 5, true}};
    setClients();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        // A fresh capture per pass, together with the cleared call log, keeps the fatal line of
        // one unknown state from being counted against the next.
        LogCapture log;
        calls.clear();
        module->onDevicePowerStateChanged(static_cast<TuifDeviceState>(c.state));
        quiesce();
        EXPECT_EQ(calls.calls(),
                  std::vector<std::string>{"printer.onPowerStateChanged(" + std::to_string(c.code) + ")"});
        const auto fatals = log.of(zell::platform::LogRecord::Kind::Fatal);
        // Has to be an ASSERT, since the lines below index the first entry.
        ASSERT_EQ(fatals.size(), c.fatal ? 1u : 0u);
        if (c.fatal) {
            EXPECT_EQ(fatals[0].text, "Unknown TuifDeviceState");
            EXPECT_EQ(fatals[0].function, "zell::dvcprx::rdx_tarvo::Protocols::onDevicePowerStateChanged");
        }
    }
}

TEST_F(ModuleTest, IgnoredStartupEventsPostNothing) {
    setClients();
    // Taken after the clients are set, so posts made during set-up do not enter the comparison.
    const int before = factory->posts("RDX Protocols");
    module->onEngineStartupEvent2(1);
    module->onEngineStartupEvent3(1);
    module->onEngineStartupEvent4(1);
    module->onEngineStartupEvent5(1);
    // No wait is needed: the counter rises inside post on this thread, so an unwanted post would
    // already show.
    EXPECT_EQ(factory->posts("RDX Protocols"), before);
    // The counterpart: an event that is forwarded costs exactly one post. It also proves that the
    // counter is attached to the name used here, since an unknown name would read 0 throughout.
    module->onEngineStartupEvent7();
    EXPECT_EQ(factory->posts("RDX Protocols"), before + 1);
}

TEST_F(ModuleTest, StartupEvent6TextOutlivesTheCallersString) {
    setClients();
    // With the module's thread held, the report stays queued until the caller's string has been
    // overwritten and freed, which makes the order certain instead of a matter of timing.
    auto gate = module->block();
    {
        // Long enough to live on the heap, so a task that kept a pointer or a reference to the
        // characters would not find them by luck in a small internal buffer.
        auto text =
            std::make_unique<std::string>("engine firmware 4.2.1 with a text longer than any small buffer");
        module->onEngineStartupEvent6(42, *text);
        // Overwrites the characters in place before the block frees them. A task without its own
        // copy would then deliver a run of x or freed memory instead of the expected text.
        text->assign(text->size(), 'x');
    }
    gate->set_value();
    quiesce();
    EXPECT_EQ(calls.calls(),
              std::vector<std::string>{
                  "controller.onEngineStartupEvent6(42,engine firmware 4.2.1 with a text longer than "
                  "any small buffer)"});
}

TEST_F(ModuleTest, TuifConnectingTracesOnTheCallersThread) {
    setClients();
    LogCapture log;
    module->onTuifConnecting(1);
    quiesce();
    const auto traces = log.of(zell::platform::LogRecord::Kind::Trace);
    // Searches by text because other trace lines may be captured as well; the test fixes this
    // line's level, function and component, not its position.
    auto it =
        std::find_if(traces.begin(), traces.end(), [](const auto& r) { return r.text == "RDX connecting"; });
    ASSERT_NE(it, traces.end());
    EXPECT_EQ(it->level, 2);
    EXPECT_EQ(it->function, "zell::dvcprx::rdx_tarvo::Protocols::onTuifConnecting");
    EXPECT_EQ(it->component, "RDX_TARVO2");
    // The line is written inside the call itself, before the work moves to the module's thread.
    // Moving the trace into the posted task would change the recorded thread and fail here.
    EXPECT_EQ(it->thread, std::this_thread::get_id());
}

TEST_F(ModuleTest, ReportsWithoutAClientAreDroppedWithATrace) {
    LogCapture log;
    module->onAccessorConnected();
    module->onDeviceStatusNormal();
    // This report is meant for both clients, so with neither set it takes both drop paths; the two
    // reports before it take one path each. A missing client is an ordinary state, which is why no
    // fatal line may appear.
    module->onTuifDisconnected();
    quiesce();
    EXPECT_TRUE(calls.calls().empty());
    EXPECT_TRUE(log.hasTrace("No controller-state client: report dropped"));
    EXPECT_TRUE(log.hasTrace("No printer-state client: report dropped"));
    EXPECT_TRUE(log.fatalTexts().empty());
}

TEST_F(ModuleTest, ReportsFromTwoThreadsReachTheClientOneAtATime) {
    // A client that notices overlapping calls.
    struct Overlap : RecordingControllerState {
        using RecordingControllerState::RecordingControllerState;
        // Atomic because the detector has to work in the very case it looks for, when two threads
        // are inside the client together.
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        void onPingSucceeded() override {
            // fetch_add returns the count before the increase: 0 when the client was idle, 1 or
            // more when another call was still inside.
            if (inside.fetch_add(1) != 0) overlapped = true;
            // Gives up the processor while the call counts as inside, which widens the window in
            // which an overlap would be noticed.
            std::this_thread::yield();
            inside.fetch_sub(1);
        }
    };
    auto client = std::make_shared<Overlap>(calls);
    module->setClient(std::shared_ptr<IControllerState>(client));
    // Two callers send 500 reports each, so up to 1000 tasks compete for the queue. The callers
    // may interleave freely; what must stay serial is the delivery to the client.
    std::thread a([&] {
        for (int i = 0; i < 500; ++i)
            module->onPingSucceeded();
    });
    std::thread b([&] {
        for (int i = 0; i < 500; ++i)
            module->onPingSucceeded();
    });
    a.join();
    b.join();
    // Joining the callers proves that the reports were posted, not that they were delivered, so
    // the queue is drained before the flag is read.
    quiesce();
    EXPECT_FALSE(client->overlapped.load());
}

// ---- phases ---------------------------------------------------------------------------

TEST_F(ModuleTest, RegisterHandsTheConnectorBothInterfacesSharingOwnership) {
    run(Phase::Register);
    auto connector = IConnector::getConnector();
    auto cs = connector->getControllerStateProtocols();
    auto ps = connector->getPrinterStateProtocols();
    ASSERT_TRUE(cs && ps);
    // The two handles point to different interfaces, so both are cast back to the module's class
    // before the addresses are compared.
    EXPECT_EQ(dynamic_cast<Protocols*>(cs.get()), module.get());
    EXPECT_EQ(dynamic_cast<Protocols*>(ps.get()), module.get());
    // The fixture's pointer plus cs and ps make three owners if the handles share the module's
    // ownership. The connector's own handles may add more, hence the lower bound.
    EXPECT_GE(module.use_count(), 3);
    // Empties the connector's handles again, so that the module does not live on beyond the test
    // through them.
    run(Phase::Terminate);
}

TEST_F(ModuleTest, PhaseReturnsBeforeItsWorkAndConfirmsFromTheModuleThread) {
    const auto moduleThread = module->moduleThread();
    // While the gate is closed no task of the module can run. That registerModule returns at all,
    // with no confirm recorded, shows that it queues its work instead of doing or awaiting it.
    auto gate = module->block();
    module->registerModule();
    EXPECT_TRUE(zell::platform::confirms().empty());
    gate->set_value();
    quiesce();
    const auto confirms = zell::platform::confirms();
    ASSERT_EQ(confirms.size(), 1u);
    EXPECT_EQ(confirms[0].call, "confirmRegisterModule");
    // Compared with the thread id fetched at the start, before the gate was closed, because
    // fetching it waits for the module's thread.
    EXPECT_EQ(confirms[0].thread, moduleThread);
    run(Phase::Terminate);
}

TEST_F(ModuleTest, ConnectBuildsComponentsInOrderAndConfirmsLast) {
    // Writes into the fixture's log from here on, so journal entries and confirms land in one
    // sequence and their relative order can be tested.
    Timeline timeline(calls);
    run(Phase::Connect);
    quiesce();
    const auto all = calls.calls();
    EXPECT_TRUE(
        inOrder(all, {"j:systemconfig.Connect", "j:systemconfig.openSession", "j:ssm.Connect",
                      "j:ssm.openSession", "j:accessor.Connect", "j:tuif.Connect", "j:transfer.Connect",
                      "j:fmvl.Connect", "j:connector.isLocalEngine", "host:confirmConnectModule"}));
    // No platform call of the connect phase after its confirm (service threads may still trace).
    std::vector<std::string> platformCalls;
    // rfind with position 0 matches at the start of the string and nowhere else, so this keeps the
    // journal and host entries and leaves out trace lines.
    for (const auto& item : all)
        if (item.rfind("j:", 0) == 0 || item.rfind("host:", 0) == 0) platformCalls.push_back(item);
    EXPECT_EQ(platformCalls.back(), "host:confirmConnectModule") << "after confirm: " << platformCalls.back();
    // The module's data is read on the module's own thread, where its tasks run, so the reading
    // cannot race with a task.
    module->onModuleThread([](TestProtocols::InnerData& inner) {
        EXPECT_TRUE(inner.mSystemConfig && inner.mSystemConfigSession && inner.mSsmSession);
        EXPECT_TRUE(inner.mAccessor && inner.mTuif && inner.mBoard && inner.mFmvl && inner.mPing);
    });
    run(Phase::Disconnect);
}

TEST_F(ModuleTest, DisconnectTakesComponentsDownInReverseAndEmptiesEverything) {
    run(Phase::Connect);
    // Clients are set although no report is sent: the disconnect must let go of them too, which
    // the ownership counts at the end verify.
    setClients();
    quiesce();
    // Created after the connect, so the sequence holds nothing but what the disconnect causes.
    Timeline timeline(calls);
    run(Phase::Disconnect);
    quiesce();
    const auto all = calls.calls();
    // A trace without text is logged as the bare prefix "trace:", which is how a destructor's line
    // appears here. It has to come before the first service is released.
    EXPECT_TRUE(inOrder(all, {"trace:", /* ~Ping */ "j:transfer.removeStatusClient",
                              "j:tuif.removeEventClients", "j:tuif.close", "j:accessor.shutdown",
                              "j:accessor.close", "j:systemconfig.close", "host:confirmDisconnectModule"}));
    std::vector<std::string> platformCalls;
    for (const auto& item : all)
        if (item.rfind("j:", 0) == 0 || item.rfind("host:", 0) == 0) platformCalls.push_back(item);
    EXPECT_EQ(platformCalls.back(), "host:confirmDisconnectModule");
    module->onModuleThread([](TestProtocols::InnerData& inner) {
        EXPECT_FALSE(inner.mControllerState || inner.mPrinterState || inner.mSystemConfig ||
                     inner.mSystemConfigSession || inner.mSsmSession || inner.mAccessor || inner.mTuif ||
                     inner.mBoard || inner.mFmvl || inner.mPing);
    });
    // One owner means that the fixture's pointer is the last one left. This relies on the wait
    // above, since a task still in the queue could hold a copy.
    EXPECT_EQ(controller.use_count(), 1) << "the module still holds the controller-state client";
    EXPECT_EQ(printer.use_count(), 1) << "the module still holds the printer-state client";
}

TEST_F(ModuleTest, ConnectWithoutTheAddressSettingsReportsEachByNameAndStillConfirms) {
    // The engine link reports a bad address once for each change of the setting: connect
    // once with it set, so that the connect below sees it change whatever ran before.
    run(Phase::Connect);
    run(Phase::Disconnect);
    zell::platform::unsetSetting("RDX_ENGINE_ADDRESS");
    zell::platform::unsetSetting("RDX_CONTROLLER_ADDRESS");
    zell::platform::forgetSettingReports();
    // Started after the first connect and disconnect, so the exact comparison below sees the
    // reports of the second connect alone. The missing addresses are reported, yet the phase must
    // still confirm.
    LogCapture log;
    run(Phase::Connect);
    quiesce();
    // One report per setting, whichever component reads it first.
    EXPECT_EQ(log.fatalTexts(),
              (std::vector<std::string>{"Setting RDX_ENGINE_ADDRESS is missing or not an IPv4 address",
                                        "Setting RDX_CONTROLLER_ADDRESS is missing or not an IPv4 address"}));
    EXPECT_EQ(zell::platform::confirms().back().call, "confirmConnectModule");
    run(Phase::Disconnect);
}

TEST_F(ModuleTest, TerminateHandsTheConnectorTwoEmptyHandles) {
    // Terminate has to give the same result whether the module is still connected or already
    // disconnected, so both orders are run.
    for (bool disconnectFirst : {false, true}) {
        SCOPED_TRACE(disconnectFirst);
        zell::platform::journal().clear();
        run(Phase::Register);
        run(Phase::Connect);
        if (disconnectFirst) run(Phase::Disconnect);
        run(Phase::Terminate);
        auto connector = IConnector::getConnector();
        EXPECT_FALSE(connector->getControllerStateProtocols());
        EXPECT_FALSE(connector->getPrinterStateProtocols());
        std::vector<std::string> sets;
        for (const auto& e : zell::platform::journal().entries())
            if (e.call.find("connector.set") == 0)
                sets.push_back(e.call + "(" + zell::platform::toString(e.args.at(0)) + ")");
        // The argument is 1 for a handle that holds the module and 0 for an empty one. Exact
        // equality demands two sets on register and two on terminate, with none added by connect
        // or disconnect.
        EXPECT_EQ(sets, (std::vector<std::string>{"connector.setControllerStateProtocols(1)",
                                                  "connector.setPrinterStateProtocols(1)",
                                                  "connector.setControllerStateProtocols(0)",
                                                  "connector.setPrinterStateProtocols(0)"}));
        // In the first pass terminate came early, so the disconnect is made up here and the second
        // pass starts from a disconnected module.
        if (!disconnectFirst) run(Phase::Disconnect);
    }
}

TEST_F(ModuleTest, ConnectorKeepsTheModuleAliveAndTerminateConfirmsBeforeItGoes) {
    run(Phase::Register);
    std::weak_ptr<TestProtocols> weak = module;
    // Gives access without ownership. It stays valid as long as the connector's handles do, which
    // the check below confirms before the pointer is used.
    zell::iface::vel2::IModule* raw = module.get();
    module.reset();
    ASSERT_FALSE(weak.expired()) << "the connector's handles must keep the module alive";
    // The confirms of the terminate phase and the destructor's own line, in the order they happen.
    CallLog order;
    // Removes the listeners in its destructor, so they also go when an ASSERT leaves the test
    // early. It is declared after order and thus destroyed before it, and no listener can write to
    // a dead log.
    struct Listening {
        int confirm;
        int sink;
        ~Listening() {
            zell::platform::removeConfirmListener(confirm);
            zell::platform::removeLogSink(sink);
        }
    } listening{zell::platform::addConfirmListener(
                    [&order](const zell::platform::ConfirmRecord& c) { order.add(c.call); }),
                zell::platform::addLogSink([&order](const zell::platform::LogRecord& r) {
                    if (r.kind == zell::platform::LogRecord::Kind::Trace &&
                        r.function == "zell::dvcprx::rdx_tarvo::Protocols::~Protocols")
                        order.add("[" + std::to_string(r.level) + "] ~Protocols:" + r.text);
                })};
    ASSERT_TRUE(zell::platform::runPhase(*raw, Phase::Terminate));
    quiesce();
    EXPECT_TRUE(weak.expired());
    // The confirm must come first: the handles are what keeps the module alive, and once its
    // destructor has run there is no module left to confirm from.
    EXPECT_EQ(order.calls(), (std::vector<std::string>{"confirmTerminateModule", "[2] ~Protocols:"}));
}

TEST_F(ModuleTest, PhaseTaskThatThrowsIsReportedAndStaysUnconfirmed) {
    // Throws in the middle of the connect task, on the module's thread, since creation of the link
    // is part of that phase.
    module->tuifFactory = []() -> std::shared_ptr<Tuif> {
        throw std::runtime_error("no memory for the engine link");
    };
    LogCapture log;
    // Called directly, because the run helper asserts success and this phase must end without a
    // confirm.
    module->connectModule();
    quiesce();
    EXPECT_TRUE(zell::platform::confirms().empty());
    EXPECT_TRUE(log.hasFatal("Task of active object RDX Protocols threw: no memory for the engine link"));
    // The module's thread goes on with the next task.
    run(Phase::Disconnect);
}

TEST_F(ModuleTest, NoQueuedTaskRunsOnceTheModuleIsDestroyedOnItsOwnThread) {
    setClients();
    // Kept because the shared pointer is moved into a task below. It may be used until the gate
    // opens, after which that task destroys the module.
    TestProtocols* raw = module.get();
    // Holds the thread while the releasing task and 100 reports are queued behind it, so the
    // reports are certain to be waiting when the module is destroyed on its own thread.
    auto gate = raw->block();
    // The last owner is released inside a task; the reports queued behind it must not run.
    raw->postTask([owner = std::move(module)]() mutable { owner.reset(); });
    for (int i = 0; i < 100; ++i)
        raw->onPingSucceeded();
    gate->set_value();
    quiesce();
    EXPECT_TRUE(calls.calls().empty());
}

} // namespace
