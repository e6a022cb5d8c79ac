// The shared recording clients: each callback reaches the hook once, named as the
// interface names it, with its arguments as they were given.
#include "common/recording_clients.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using rdxclients::ClientCall;
using rdxclients::RecordingControllerState;
using rdxclients::RecordingPrinterState;

// One row: a call made on one of the two recorders and the exact text it must leave behind. Each
// row is handed both recorders, so the part before the dot also proves which of them spoke.
struct Case {
    const char* name;
    std::function<void(RecordingControllerState&, RecordingPrinterState&)> call;
    // Compared as a whole, with no space after the comma between arguments and no quotes around a
    // text. A comma inside a text stays as it is, so (3, "a text, with a comma") is expected as
    // "(3,a text, with a comma)".
    std::string expected; // "<client>.<described call>"
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing row would be shown as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class RecordingClients : public ::testing::TestWithParam<Case> {};

// Runs one row: both recorders share a single hook that appends to one list, and the row then
// makes its call on one of them.
TEST_P(RecordingClients, HandEachCallToTheHookOnce) {
    std::vector<std::string> seen;
    // Holds `seen` by reference, so the list is declared before the recorders that keep the hook
    // and outlives them.
    const auto hook = [&seen](const ClientCall& call) {
        seen.push_back(std::string(call.client) + "." + rdxclients::describe(call));
    };
    RecordingControllerState controller(hook);
    RecordingPrinterState printer(hook);
    GetParam().call(controller, printer);
    // Comparing with a list of one catches a call that was lost, one that reached the hook twice
    // and one that came from the other recorder.
    EXPECT_EQ(seen, std::vector<std::string>{GetParam().expected});
}

using C = RecordingControllerState;
using P = RecordingPrinterState;

const std::vector<Case> kCalls{
    Case{"PingFailed", [](C& c, P&) { c.onPingFailed(); }, "controller.onPingFailed()"},
    Case{"PingSucceeded", [](C& c, P&) { c.onPingSucceeded(); }, "controller.onPingSucceeded()"},
    Case{"TuifConnected", [](C& c, P&) { c.onTuifConnected(-7); }, "controller.onTuifConnected(-7)"},
    Case{"TuifConnecting", [](C& c, P&) { c.onTuifConnecting(1); }, "controller.onTuifConnecting(1)"},
    Case{"TuifDisconnected", [](C& c, P&) { c.onTuifDisconnected(); }, "controller.onTuifDisconnected()"},
    Case{"EnterBootrom", [](C& c, P&) { c.onEnterBootrom(); }, "controller.onEnterBootrom()"},
    Case{"Rebooting", [](C& c, P&) { c.onEngineIsRebooting(); }, "controller.onEngineIsRebooting()"},
    Case{"PowerSwitch", [](C& c, P&) { c.onRequestRebootViaPowerSwitch(); },
         "controller.onRequestRebootViaPowerSwitch()"},
    Case{"AccessorConnected", [](C& c, P&) { c.onAccessorConnected(); }, "controller.onAccessorConnected()"},
    Case{"AccessorDisconnected", [](C& c, P&) { c.onAccessorDisconnected(); },
         "controller.onAccessorDisconnected()"},
    Case{"ReportEvent", [](C& c, P&) { c.reportEvent(2147483647); }, "controller.reportEvent(2147483647)"},
    Case{"CommitFinished", [](C& c, P&) { c.onPlugAndPlayCommitFinished(false); },
         "controller.onPlugAndPlayCommitFinished(false)"},
    Case{"StartupEvent6", [](C& c, P&) { c.onEngineStartupEvent6(3, "a text, with a comma"); },
         "controller.onEngineStartupEvent6(3,a text, with a comma)"},
    Case{"StartupEvent7", [](C& c, P&) { c.onEngineStartupEvent7(); }, "controller.onEngineStartupEvent7()"},
    Case{"StartupEvent1", [](C& c, P&) { c.onEngineStartupEvent1(true); },
         "controller.onEngineStartupEvent1(true)"},
    Case{"StartupEvent8", [](C& c, P&) { c.onEngineStartupEvent8(false); },
         "controller.onEngineStartupEvent8(false)"},
    Case{"PowerStateChanged", [](C&, P& p) { p.onPowerStateChanged(3); }, "printer.onPowerStateChanged(3)"},
    Case{"PrinterTuifDisconnected", [](C&, P& p) { p.onTuifDisconnected(); }, "printer.onTuifDisconnected()"},
    Case{"StatusNormal", [](C&, P& p) { p.onDeviceStatusNormal(); }, "printer.onDeviceStatusNormal()"},
    Case{"StatusComplete", [](C&, P& p) { p.onDeviceStatusComplete(); }, "printer.onDeviceStatusComplete()"}};

INSTANTIATE_TEST_SUITE_P(Calls, RecordingClients, ::testing::ValuesIn(kCalls));

TEST(RecordingClientsWithoutHook, TakeEveryCallAndDoNothing) {
    RecordingControllerState controller{rdxclients::CallHook{}};
    RecordingPrinterState printer{rdxclients::CallHook{}};
    // An empty hook called would throw.
    for (const Case& c : kCalls)
        EXPECT_NO_THROW(c.call(controller, printer)) << c.name;
}

} // namespace
