// rdxhost's table of client requests: each row reaches the operation it names, with the
// argument its script line gives, and the help and the parser offer every row.
#include "harness/requests.h"
#include "harness/script.h"

#include "common/recording_protocols.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using rdxhost::Client;

// Parses one script line and carries it out through its row; the calls it made.
std::vector<std::string> carryOut(const std::string& line) {
    const rdxhost::Script script = rdxhost::parseScript(line);
    EXPECT_FALSE(script.error) << line << ": " << script.error->message;
    if (script.error || script.commands.size() != 1) return {"(not read)"};
    const auto* command = script.commands[0].as<rdxhost::command::Request>();
    EXPECT_NE(command, nullptr) << line;
    if (command == nullptr) return {"(not a request)"};
    const rdxhost::Request* request = rdxhost::findRequest(command->client, command->name);
    EXPECT_NE(request, nullptr) << line;
    if (request == nullptr) return {"(no row)"};
    std::vector<std::string> calls;
    rdxclients::RecordingProtocols protocols(
        [&calls](const rdxclients::ClientCall& call) { calls.push_back(rdxclients::describe(call)); });
    // Clients that are never called: the requests only hand them over.
    auto controller = std::make_shared<rdxclients::RecordingControllerState>(rdxclients::CallHook{});
    auto printer = std::make_shared<rdxclients::RecordingPrinterState>(rdxclients::CallHook{});
    rdxhost::RequestTargets targets;
    // Only the interface of the request's client, as the host does.
    if (command->client == Client::Controller) targets.controller = &protocols;
    if (command->client == Client::Printer) targets.printer = &protocols;
    targets.controllerClient = controller;
    targets.printerClient = printer;
    request->invoke(targets, *command);
    return calls;
}

// A script line and the single call it must record, spelled the way describe() renders it.
struct Case {
    const char* line;
    const char* call;
};

// GoogleTest finds this by argument-dependent lookup and names a failing case by its script line.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.line;
}

class RequestRow : public ::testing::TestWithParam<Case> {};

TEST_P(RequestRow, ReachesTheOperationWithTheScriptsArgument) {
    // The whole list is compared, so a row that makes a second call fails just as one that makes
    // none.
    EXPECT_EQ(carryOut(GetParam().line), std::vector<std::string>{GetParam().call});
}

// 4294967295 is the largest unsigned 32-bit value, so that case fails if the number is narrowed or
// turns negative on its way to the call. For setClient, a bare line must hand over a client and
// the word "empty" an empty one.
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
        // Only for a row without an argument can both the line and the expected call be built from
        // its name: "printer sendReboot" must record "sendReboot()".
        if (request.argument != rdxhost::RequestArgument::None) continue; // the cases above
        const std::string client(rdxhost::requestSet(request.client).word);
        const std::string name(request.name);
        EXPECT_EQ(carryOut(client + " " + name), std::vector<std::string>{name + "()"}) << client;
    }
}

TEST(RequestTable, ARequestOfOneClientIsNotTheOthers) {
    const rdxhost::Script script = rdxhost::parseScript("printer ping 10");
    // An assertion that stops the test, because the next line dereferences the error.
    ASSERT_TRUE(script.error);
    EXPECT_NE(script.error->message.find("expected a printer operation (setClient, sendToStandby"),
              std::string::npos)
        << script.error->message;
}

TEST(RequestTable, TheHelpListsEveryRowUnderItsClient) {
    for (const rdxhost::RequestSet& set : rdxhost::requestSets()) {
        const std::string help = rdxhost::requestsHelp(set.client);
        // With a start position of 0, rfind can match only at the very beginning, so a result of 0
        // means the help opens with this heading after 20 spaces.
        EXPECT_EQ(help.rfind(std::string(20, ' ') + "an " + std::string(set.interfaceName) + " request: ", 0),
                  0u)
            << help;
        // The space in front keeps a name from matching inside the tail of a longer one.
        for (const std::string& name : rdxhost::requestNames(set.client))
            EXPECT_NE(help.find(" " + name), std::string::npos) << name << " missing from\n" << help;
        std::size_t start = 0;
        while (start < help.size()) {
            const std::size_t end = help.find('\n', start);
            // The width leaves out the newline itself, so a line of exactly 90 characters passes.
            EXPECT_LE(end - start, 90u) << help.substr(start, end - start);
            start = end + 1;
        }
    }
}

} // namespace
