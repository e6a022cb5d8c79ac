// rdxhost's table of client requests: each row reaches the operation it names, with the
// argument its script line gives, and the help and the parser offer every row.
#include "requests.h"
#include "script.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using rdxhost::CommandKind;
using zell::dvcprx::rdx_tarvo::IControllerState;
using zell::dvcprx::rdx_tarvo::IPrinterState;

// Writes down each operation called on it as "<name>(<argument>)".
class Protocols : public zell::dvcprx::rdx_tarvo::IControllerStateProtocols,
                  public zell::dvcprx::rdx_tarvo::IPrinterStateProtocols {
public:
    std::vector<std::string> calls;

    void setClient(std::shared_ptr<IControllerState> client) override {
        calls.push_back(std::string("setClient(") + (client ? "client" : "empty") + ")");
    }
    void ping(std::uint32_t timeoutMs) override {
        calls.push_back("ping(" + std::to_string(timeoutMs) + ")");
    }
    void connectTuifDevice() override { calls.push_back("connectTuifDevice()"); }
    void disconnectTuifDevice() override { calls.push_back("disconnectTuifDevice()"); }
    void gotoNormalMode() override { calls.push_back("gotoNormalMode()"); }
    void getVersions() override { calls.push_back("getVersions()"); }
    void enableWatchdog() override { calls.push_back("enableWatchdog()"); }
    void disableWatchdog() override { calls.push_back("disableWatchdog()"); }
    void connectAccessorDevice() override { calls.push_back("connectAccessorDevice()"); }
    void disconnectAccessorDevice() override { calls.push_back("disconnectAccessorDevice()"); }
    void triggerPlugAndPlayCommit() override { calls.push_back("triggerPlugAndPlayCommit()"); }
    void reportPrinterReady() override { calls.push_back("reportPrinterReady()"); }
    void sendFmvlRequest1() override { calls.push_back("sendFmvlRequest1()"); }
    void sendFmvlRequest2() override { calls.push_back("sendFmvlRequest2()"); }
    void setClient(std::shared_ptr<IPrinterState> client) override {
        calls.push_back(std::string("setClient(") + (client ? "client" : "empty") + ")");
    }
    void sendToStandby() override { calls.push_back("sendToStandby()"); }
    void sendToLowPower() override { calls.push_back("sendToLowPower()"); }
    void sendToSleep() override { calls.push_back("sendToSleep()"); }
    void sendShutdown() override { calls.push_back("sendShutdown()"); }
    void sendForcedShutdown() override { calls.push_back("sendForcedShutdown()"); }
    void sendReboot() override { calls.push_back("sendReboot()"); }
};

// A client that is never called: the requests only hand it over.
class Nobody : public IControllerState, public IPrinterState {
public:
    void onPingFailed() override {}
    void onPingSucceeded() override {}
    void onTuifConnected(std::int32_t) override {}
    void onTuifConnecting(std::int32_t) override {}
    void onTuifDisconnected() override {}
    void onEnterBootrom() override {}
    void onEngineIsRebooting() override {}
    void onRequestRebootViaPowerSwitch() override {}
    void onAccessorConnected() override {}
    void onAccessorDisconnected() override {}
    void reportEvent(std::int32_t) override {}
    void onPlugAndPlayCommitFinished(bool) override {}
    void onEngineStartupEvent6(std::int32_t, const std::string&) override {}
    void onEngineStartupEvent7() override {}
    void onEngineStartupEvent1(bool) override {}
    void onEngineStartupEvent8(bool) override {}
    void onPowerStateChanged(zell::dvcprx::rdx_tarvo::PrinterPowerCode) override {}
    void onDeviceStatusNormal() override {}
    void onDeviceStatusComplete() override {}
};

// Parses one script line and carries it out through its row; the calls it made.
std::vector<std::string> carryOut(const std::string& line) {
    const rdxhost::Script script = rdxhost::parseScript(line);
    EXPECT_FALSE(script.error) << line << ": " << script.error->message;
    if (script.error || script.commands.size() != 1) return {"(not read)"};
    const rdxhost::Command& command = script.commands[0];
    const rdxhost::Request* request = rdxhost::findRequest(command.kind, command.name);
    EXPECT_NE(request, nullptr) << line;
    if (request == nullptr) return {"(no row)"};
    Protocols protocols;
    auto nobody = std::make_shared<Nobody>();
    rdxhost::RequestTargets targets;
    // Only the interface of the request's client, as the host does.
    if (command.kind == CommandKind::Controller) targets.controller = &protocols;
    if (command.kind == CommandKind::Printer) targets.printer = &protocols;
    targets.controllerClient = nobody;
    targets.printerClient = nobody;
    request->invoke(targets, command);
    return protocols.calls;
}

struct Case {
    const char* line;
    const char* call;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.line;
}

class RequestRow : public ::testing::TestWithParam<Case> {};

TEST_P(RequestRow, ReachesTheOperationWithTheScriptsArgument) {
    EXPECT_EQ(carryOut(GetParam().line), std::vector<std::string>{GetParam().call});
}

INSTANTIATE_TEST_SUITE_P(Arguments, RequestRow,
                         ::testing::Values(Case{"controller ping 1000", "ping(1000)"},
                                           Case{"controller ping 4294967295", "ping(4294967295)"},
                                           Case{"controller setClient", "setClient(client)"},
                                           Case{"controller setClient empty", "setClient(empty)"},
                                           Case{"printer setClient", "setClient(client)"},
                                           Case{"printer setClient empty", "setClient(empty)"},
                                           Case{"controller getVersions", "getVersions()"},
                                           Case{"printer sendReboot", "sendReboot()"}));

TEST(RequestTable, EveryRowReachesTheOperationOfItsName) {
    for (const rdxhost::Request& request : rdxhost::requests()) {
        if (request.argument != rdxhost::RequestArgument::None) continue; // the cases above
        const std::string client(rdxhost::requestSet(request.client).word);
        const std::string name(request.name);
        EXPECT_EQ(carryOut(client + " " + name), std::vector<std::string>{name + "()"}) << client;
    }
}

TEST(RequestTable, ARequestOfOneClientIsNotTheOthers) {
    const rdxhost::Script script = rdxhost::parseScript("printer ping 10");
    ASSERT_TRUE(script.error);
    EXPECT_NE(script.error->message.find("expected a printer operation (setClient, sendToStandby"),
              std::string::npos)
        << script.error->message;
}

TEST(RequestTable, TheHelpListsEveryRowUnderItsClient) {
    for (const rdxhost::RequestSet& set : rdxhost::requestSets()) {
        const std::string help = rdxhost::requestsHelp(set.client);
        EXPECT_EQ(help.rfind(std::string(20, ' ') + "an " + std::string(set.interfaceName) + " request: ", 0),
                  0u)
            << help;
        for (const std::string& name : rdxhost::requestNames(set.client))
            EXPECT_NE(help.find(" " + name), std::string::npos) << name << " missing from\n" << help;
        std::size_t start = 0;
        while (start < help.size()) {
            const std::size_t end = help.find('\n', start);
            EXPECT_LE(end - start, 90u) << help.substr(start, end - start);
            start = end + 1;
        }
    }
}

} // namespace
