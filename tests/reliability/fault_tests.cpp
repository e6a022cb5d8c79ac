// Faults injected through the simulated engine into the whole module: every accessor step
// failing each way, connection errors in every state, the engine link lost and restored.
// After each fault a plain connect must succeed.
#include "tests/reliability/reliability_support.h"

namespace {

using namespace reliability;

// Puts a fault into the simulated engine, lets the module react, and then checks that a connect
// works again. Step faults and connection errors are parameterized tests, one over steps and
// failure modes, the other over the states an accessor can be in; the engine link has a test of
// its own. Work runs on after a call returns, so each action is followed by quiesce() before
// results are read. Retries hang on the fixture's clock and happen only when a test advances it.
struct StepFault {
    std::string name;
    std::string step;
    FailMode mode;
};

// Named in test listings by its name, not its bytes (which hold pointers).
void PrintTo(const StepFault& c, std::ostream* os) {
    *os << c.name;
}

std::vector<StepFault> everyStepFault() {
    std::vector<StepFault> out;
    const std::pair<FailMode, const char*> modes[] = {
        {FailMode::Result, "FailureResult"}, {FailMode::Failed, "Failed"}, {FailMode::Silent, "NoAnswer"}};
    for (const std::string& step : rdxtest::accessorSteps())
        for (const auto& [mode, how] : modes)
            out.push_back({step + how, step, mode});
    return out;
}

class StepFaultTest : public ReliabilityTest, public ::testing::WithParamInterface<StepFault> {};

TEST_P(StepFaultTest, SequenceRecoversAndConnects) {
    Engine::instance().failStep(GetParam().step, GetParam().mode);
    connect();
    module->connectAccessorDevice();
    quiesce();
    EXPECT_EQ(callCount("controller.onAccessorConnected()"), 0u);

    if (GetParam().mode == FailMode::Silent) {
        // The sequence waits for an answer that never comes: no retry, nothing reported.
        EXPECT_EQ(clock->pendingTimers(), 0u);
        module->disconnectAccessorDevice();
        quiesce();
        EXPECT_EQ(callCount("controller.onAccessorDisconnected()"), 1u);
        module->connectAccessorDevice();
        quiesce();
    } else {
        ASSERT_EQ(clock->pendingTimers(), 1u);
        advance(10000ms);
    }
    EXPECT_EQ(callCount("controller.onAccessorConnected()"), 1u);
    EXPECT_EQ(accessorCalls().back(), "accessor.startConnectSequence");
    EXPECT_TRUE(zell::platform::reportedErrors().empty());
    disconnect();
    EXPECT_EQ(Engine::instance().heldClients(), 0u);
}

INSTANTIATE_TEST_SUITE_P(EveryStep, StepFaultTest, ::testing::ValuesIn(everyStepFault()),
                         caseName<StepFault>);

// ---- connection errors ------------------------------------------------------------------

struct StateCase {
    const char* name;
    // Brings the accessor into the state.
    std::function<void(ReliabilityTest&, rdxtest::TestProtocols&)> enter;
};

void PrintTo(const StateCase& c, std::ostream* os) {
    *os << c.name;
}

class ConnectionErrorTest : public ReliabilityTest, public ::testing::WithParamInterface<StateCase> {};

TEST_P(ConnectionErrorTest, DisconnectsAndAPlainConnectFollows) {
    connect();
    GetParam().enter(*this, *module);
    quiesce();
    calls.clear();

    Engine::instance().raiseConnectionError();
    quiesce();
    EXPECT_EQ(callCount("controller.onAccessorConnected()"), 0u);

    Engine::instance().setAnswerSequences(true);
    module->disconnectAccessorDevice();
    quiesce();
    module->connectAccessorDevice();
    quiesce();
    EXPECT_EQ(calls.calls().back(), "controller.onAccessorConnected()");
    EXPECT_EQ(callCount("controller.onAccessorConnected()"), 1u);
    disconnect();
}

INSTANTIATE_TEST_SUITE_P(
    EveryState, ConnectionErrorTest,
    ::testing::Values(StateCase{"Idle", [](ReliabilityTest&, rdxtest::TestProtocols&) {}},
                      StateCase{"WaitingForAReply",
                                [](ReliabilityTest&, rdxtest::TestProtocols& m) {
                                    Engine::instance().failStep("initTransPort", FailMode::Silent);
                                    m.connectAccessorDevice();
                                }},
                      StateCase{"RetryPending",
                                [](ReliabilityTest&, rdxtest::TestProtocols& m) {
                                    // A failure result makes the module schedule a retry, and with
                                    // the clock standing still the accessor stays in that state.
                                    Engine::instance().failStep("initPrintPort", FailMode::Result);
                                    m.connectAccessorDevice();
                                }},
                      StateCase{"WaitingForTheSequenceEnd",
                                [](ReliabilityTest&, rdxtest::TestProtocols& m) {
                                    // The steps are still answered; only the end of the sequence
                                    // is withheld.
                                    Engine::instance().setAnswerSequences(false);
                                    m.connectAccessorDevice();
                                }},
                      StateCase{"Connected", [](ReliabilityTest&,
                                                rdxtest::TestProtocols& m) { m.connectAccessorDevice(); }},
                      StateCase{"Disconnecting",
                                [](ReliabilityTest&, rdxtest::TestProtocols& m) {
                                    m.connectAccessorDevice();
                                    // The connect must be complete before answers are switched
                                    // off, or it would be the connect that hangs and not the
                                    // disconnect. A failed ASSERT leaves only this lambda; the
                                    // test body goes on.
                                    ASSERT_TRUE(zell::platform::waitQuiescent());
                                    Engine::instance().setAnswerSequences(false);
                                    m.disconnectAccessorDevice();
                                }},
                      StateCase{"Disconnected",
                                [](ReliabilityTest&, rdxtest::TestProtocols& m) {
                                    m.connectAccessorDevice();
                                    ASSERT_TRUE(zell::platform::waitQuiescent());
                                    m.disconnectAccessorDevice();
                                }}),
    caseName<StateCase>);

// ---- engine link ------------------------------------------------------------------------

TEST_F(ReliabilityTest, EngineLinkLostAndRestoredKeepsReporting) {
    connect();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        calls.clear();
        module->connectTuifDevice();
        quiesce();
        Engine::instance().emitPower(3);
        quiesce();
        Engine::instance().dropLink();
        quiesce();
        EXPECT_EQ(calls.calls(),
                  (std::vector<std::string>{"controller.onTuifConnecting(1)", "controller.onTuifConnected(1)",
                                            "printer.onPowerStateChanged(4)", "printer.onTuifDisconnected()",
                                            "controller.onTuifDisconnected()"}));
    }
    // Restored: commands go out again and answers come back.
    Engine::instance().setReactive(true);
    calls.clear();
    module->connectTuifDevice();
    quiesce();
    module->sendToLowPower();
    quiesce();
    EXPECT_EQ(calls.calls().back(), "printer.onPowerStateChanged(1)");
    disconnect();
}

} // namespace
