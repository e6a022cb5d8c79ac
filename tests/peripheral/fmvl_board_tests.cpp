// Firmware status requests and the board's printer-ready client against the simulated
// services.
#include "tests/peripheral/peripheral_support.h"

#include "generic/fmvl.h"
#include "w6k/boardw6k.h"
#include "platform/sim/internal.h"

#include <functional>
#include <memory>
#include <ostream>
#include <sstream>

namespace rdxtest {
namespace {

using zell::dvcprx::rdx_tarvo::BoardW6K;
using zell::dvcprx::rdx_tarvo::DDIPrinterReadyClient;
using zell::dvcprx::rdx_tarvo::Fmvl;
using zell::iface::fmvli::Status;
using zell::platform::sim::detail::peripheralHeldClients;

// Trace lines are selected by the function that wrote them, so these names must match the recorded
// ones character for character.
constexpr const char* kReportFn = "zell::dvcprx::rdx_tarvo::StatusReplySink::reportStatus";
constexpr const char* kSinkGoneFn = "zell::dvcprx::rdx_tarvo::StatusReplySink::~StatusReplySink";

// The capture is a member, so it is in place before the test body starts and still there when
// objects local to the body are destroyed, which lets tests look for destructor lines.
class ServiceTest : public PeripheralTest {
protected:
    LogCapture log;
};
using FmvlTest = ServiceTest;

TEST_F(FmvlTest, ConnectOpensASessionNamedRdxAndDisconnectReleasesIt) {
    auto fmvl = std::make_shared<Fmvl>();
    fmvl->connectIPC();
    // The full list is compared: connecting must reach the service and open one session, in that
    // order, and do nothing else with it.
    EXPECT_EQ(journalCallsWithPrefix("fmvl."),
              (std::vector<std::string>{"fmvl.Connect", "fmvl.openSession"}));
    EXPECT_EQ(lastArgs("fmvl.openSession"), std::vector<std::string>{"RDX"});
    EXPECT_EQ(peripheralHeldClients(), 1u);
    fmvl->connectIPC(); // replaces the session
    // Still 1 and not 2: the second connect released the session of the first instead of adding to
    // it.
    EXPECT_EQ(peripheralHeldClients(), 1u);
    fmvl->disconnectIPC();
    EXPECT_EQ(peripheralHeldClients(), 0u);
    // Each entry is the trace level, a colon and the text, so "1:Fmvl::connectIPC" is a level one
    // line. It appears twice because connect was called twice.
    EXPECT_EQ(tracesOf(log, "zell::dvcprx::rdx_tarvo::Fmvl::connectIPC"),
              (std::vector<std::string>{"1:Fmvl::connectIPC", "1:Fmvl::connectIPC"}));
    EXPECT_EQ(tracesOf(log, "zell::dvcprx::rdx_tarvo::Fmvl::disconnectIPC"),
              std::vector<std::string>{"1:Fmvl::disconnectIPC"});
    // The destructor's line has no text, which leaves "2:" as the whole entry.
    fmvl.reset();
    EXPECT_EQ(tracesOf(log, "zell::dvcprx::rdx_tarvo::Fmvl::~Fmvl"), std::vector<std::string>{"2:"});
}

TEST_F(FmvlTest, EachReplyWritesExactlyOneLevelTwoLineThroughItsOwnSink) {
    // Set before the requests, so that both answers carry a status chosen by the test.
    zell::platform::sim::Engine::instance().setFmvlStatus(static_cast<int>(Status::Downloading));
    auto fmvl = std::make_shared<Fmvl>();
    fmvl->connectIPC();
    fmvl->sendFmvlRequest1();
    fmvl->sendFmvlRequest2();
    quiesce();
    EXPECT_EQ(journalCallsWithPrefix("fmvl.request"),
              (std::vector<std::string>{"fmvl.request1", "fmvl.request2"}));
    // Two requests give two lines and no more, although both went through the same session.
    EXPECT_EQ(tracesOf(log, kReportFn), (std::vector<std::string>{"2:Downloading", "2:Downloading"}));
    for (const auto& r : log.of(zell::platform::LogRecord::Kind::Trace)) {
        if (r.function == kReportFn) {
            // An answer on the calling thread would mean that the service called back from within
            // the request, so each reply line is checked for its thread.
            EXPECT_NE(r.thread, std::this_thread::get_id()) << "answered inside the call";
        }
    }
    // Two sinks, each released by the service once it answered.
    EXPECT_EQ(tracesOf(log, kSinkGoneFn), (std::vector<std::string>{"2:", "2:"}));
    fmvl->disconnectIPC();
    EXPECT_EQ(peripheralHeldClients(), 0u);
}

// Answered after the Fmvl let go of its session, but before that release returns: once it
// has, nothing of the module's (the sink's code) is held or called by the service.
TEST_F(FmvlTest, ReplyAfterTheFmvlIsGoneStillWritesItsLine) {
    auto fmvl = std::make_shared<Fmvl>();
    fmvl->connectIPC();
    fmvl->sendFmvlRequest1();
    // Nothing waits after this line on purpose. The checks below hold only if the pending answer
    // has been written and its sink destroyed by the time the release returns.
    fmvl.reset();
    EXPECT_EQ(tracesOf(log, kReportFn), std::vector<std::string>{"2:Idle"});
    EXPECT_EQ(tracesOf(log, kSinkGoneFn), std::vector<std::string>{"2:"});
    EXPECT_EQ(peripheralHeldClients(), 0u);
}

TEST_F(FmvlTest, WithLevelTwoOffAReplyHasNoVisibleEffect) {
    auto fmvl = std::make_shared<Fmvl>();
    fmvl->connectIPC();
    // Lowered after the connect and followed by a clear, so the connect's own lines do not disturb
    // the check that nothing is written.
    zell::platform::setTraceLevel(1);
    log.clear();
    // Counts messages built, not lines written. The second check below therefore also fails if the
    // text is put together first and then thrown away because of the level.
    const auto built = zell::platform::traceMessageCount();
    fmvl->sendFmvlRequest1();
    quiesce();
    EXPECT_TRUE(log.records().empty());
    EXPECT_EQ(zell::platform::traceMessageCount(), built);
}

// A way to reach the state without a session, the request to try in it, and the function whose
// trace must explain the refusal.
struct UnconnectedCase {
    const char* name;
    std::function<void(Fmvl&)> before; // leaves the Fmvl without a session
    std::function<void(Fmvl&)> request;
    const char* function;
};

// Named in test listings by its name, not its bytes (which hold pointers).
void PrintTo(const UnconnectedCase& c, std::ostream* os) {
    *os << c.name;
}

class FmvlUnconnectedTest : public FmvlTest, public ::testing::WithParamInterface<UnconnectedCase> {};

// A session can be absent because it was not opened yet or because it was closed again. The third
// case covers the second way and would fail if a disconnect left a usable session behind.
INSTANTIATE_TEST_SUITE_P(Requests, FmvlUnconnectedTest,
                         ::testing::Values(UnconnectedCase{"Request1BeforeConnect", [](Fmvl&) {},
                                                           [](Fmvl& f) { f.sendFmvlRequest1(); },
                                                           "zell::dvcprx::rdx_tarvo::Fmvl::sendFmvlRequest1"},
                                           UnconnectedCase{"Request2BeforeConnect", [](Fmvl&) {},
                                                           [](Fmvl& f) { f.sendFmvlRequest2(); },
                                                           "zell::dvcprx::rdx_tarvo::Fmvl::sendFmvlRequest2"},
                                           UnconnectedCase{
                                               "Request1AfterDisconnect",
                                               [](Fmvl& f) {
                                                   f.connectIPC();
                                                   f.disconnectIPC();
                                               },
                                               [](Fmvl& f) { f.sendFmvlRequest1(); },
                                               "zell::dvcprx::rdx_tarvo::Fmvl::sendFmvlRequest1"}),
                         caseName<UnconnectedCase>);

TEST_P(FmvlUnconnectedTest, IsDroppedWithALevelOneReason) {
    Fmvl fmvl;
    GetParam().before(fmvl);
    GetParam().request(fmvl);
    quiesce();
    EXPECT_TRUE(journalCallsWithPrefix("fmvl.request").empty());
    // Filtering by function keeps the lines of the preceding connect and disconnect out of the
    // count, so exactly one entry is expected in every case.
    const auto traces = tracesOf(log, GetParam().function);
    ASSERT_EQ(traces.size(), 1u);
    // Checks the prefix alone: the level is fixed at one, the wording of the reason is left open.
    EXPECT_EQ(traces[0].rfind("1:", 0), 0u);
    EXPECT_TRUE(tracesOf(log, kReportFn).empty());
}

TEST(FmvlStatusText, NamesEveryStatus) {
    // The last entry is a value without a name. It must still print something useful, its number,
    // so 42 becomes "Status(42)".
    const std::vector<std::pair<Status, std::string>> cases{
        {Status::Unknown, "Unknown"},           {Status::Idle, "Idle"},
        {Status::Checking, "Checking"},         {Status::Downloading, "Downloading"},
        {Status::Installed, "Installed"},       {Status::Failed, "Failed"},
        {static_cast<Status>(42), "Status(42)"}};
    for (const auto& [status, name] : cases) {
        std::ostringstream out;
        out << status;
        EXPECT_EQ(out.str(), name);
    }
}

using BoardTest = ServiceTest;

TEST_F(BoardTest, RegistersAndWithdrawsTheSameClientUnderItsName) {
    auto board = std::make_shared<BoardW6K>();
    board->connectIPC();
    // The service announces the connection from its own thread, so the line checked below may not
    // exist before this wait.
    quiesce();
    EXPECT_EQ(journalCallsWithPrefix("transfer."),
              (std::vector<std::string>{"transfer.Connect", "transfer.addStatusClient"}));
    EXPECT_EQ(lastArgs("transfer.addStatusClient"), std::vector<std::string>{"DDIPrinterReadyClient"});
    EXPECT_EQ(peripheralHeldClients(), 1u);
    // The service says connected from its own thread; the client ignores it.
    EXPECT_EQ(tracesOf(log, "zell::dvcprx::rdx_tarvo::DDIPrinterReadyClient::connected"),
              std::vector<std::string>{"2:(ignored)"});

    board->reportPrinterReady();
    board->disconnectIPC();
    // The list is cumulative since the connect. It shows that the ready report goes out while the
    // client is registered and that the withdrawal is the last call.
    EXPECT_EQ(journalCallsWithPrefix("transfer."),
              (std::vector<std::string>{"transfer.Connect", "transfer.addStatusClient",
                                        "transfer.setPrinterReady", "transfer.removeStatusClient"}));
    // The service names the registration it found for the object it was given.
    EXPECT_EQ(lastArgs("transfer.removeStatusClient"), std::vector<std::string>{"DDIPrinterReadyClient"});
    EXPECT_EQ(peripheralHeldClients(), 0u);
    // The client's destructor line shows that the board and the service have both let go of it,
    // although the board itself still exists.
    EXPECT_EQ(tracesOf(log, "zell::dvcprx::rdx_tarvo::DDIPrinterReadyClient::~DDIPrinterReadyClient"),
              std::vector<std::string>{"2:"});
    // A disconnect that finds a registered client is silent; the line under this function belongs
    // to the case where there is nothing to withdraw.
    EXPECT_TRUE(tracesOf(log, "zell::dvcprx::rdx_tarvo::BoardW6K::disconnectIPC").empty());
}

TEST_F(BoardTest, ConnectingAgainReplacesTheClient) {
    auto board = std::make_shared<BoardW6K>();
    board->connectIPC();
    board->disconnectIPC();
    board->connectIPC();
    quiesce();
    // After connect, disconnect and connect one client is held, so a board can be used again and
    // the earlier client was not left with the service.
    EXPECT_EQ(peripheralHeldClients(), 1u);
    board->disconnectIPC();
    EXPECT_EQ(peripheralHeldClients(), 0u);
}

// A call made without a registered client, and the function that must say why nothing was done.
struct BoardUnconnectedCase {
    const char* name;
    std::function<void(BoardW6K&)> call;
    const char* function;
};

void PrintTo(const BoardUnconnectedCase& c, std::ostream* os) {
    *os << c.name;
}

class BoardUnconnectedTest : public BoardTest, public ::testing::WithParamInterface<BoardUnconnectedCase> {};

INSTANTIATE_TEST_SUITE_P(
    Calls, BoardUnconnectedTest,
    ::testing::Values(BoardUnconnectedCase{"ReportPrinterReady", [](BoardW6K& b) { b.reportPrinterReady(); },
                                           "zell::dvcprx::rdx_tarvo::BoardW6K::reportPrinterReady"},
                      BoardUnconnectedCase{"Disconnect", [](BoardW6K& b) { b.disconnectIPC(); },
                                           "zell::dvcprx::rdx_tarvo::BoardW6K::disconnectIPC"},
                      BoardUnconnectedCase{"ReportAfterDisconnect",
                                           [](BoardW6K& b) {
                                               b.connectIPC();
                                               b.disconnectIPC();
                                               // The connect and disconnect above leave entries of
                                               // their own, among them the removal that the test
                                               // expects to be absent, so the journal is emptied
                                               // before the call under test.
                                               zell::platform::journal().clear();
                                               b.reportPrinterReady();
                                           },
                                           "zell::dvcprx::rdx_tarvo::BoardW6K::reportPrinterReady"}),
    caseName<BoardUnconnectedCase>);

TEST_P(BoardUnconnectedTest, CallsNoServiceAndSaysWhyAtLevelOne) {
    BoardW6K board;
    GetParam().call(board);
    quiesce();
    EXPECT_TRUE(journalCallsWithPrefix("transfer.setPrinterReady").empty());
    EXPECT_TRUE(journalCallsWithPrefix("transfer.removeStatusClient").empty());
    const auto traces = tracesOf(log, GetParam().function);
    // One line, no more: the call explains itself once and returns without touching the service.
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].rfind("1:", 0), 0u);
}

TEST_F(BoardTest, DestructorWithdrawsARegisteredClientAndWritesItsLines) {
    // Released without its disconnect, the board must not leave its client with the service.
    auto board = std::make_shared<BoardW6K>();
    board->connectIPC();
    quiesce();
    // Drops the entries of the connect, so that whatever the journal holds afterwards was caused
    // by the destructor.
    zell::platform::journal().clear();
    board.reset();
    EXPECT_EQ(journalCallsWithPrefix("transfer."), std::vector<std::string>{"transfer.removeStatusClient"});
    EXPECT_EQ(zell::platform::sim::Engine::instance().heldClients(), 0u);
    // The first board wrote destructor lines as well. Clearing here leaves those of the second
    // board, one per class, for the checks at the end.
    log.clear();
    auto disconnected = std::make_shared<BoardW6K>();
    disconnected->connectIPC();
    disconnected->disconnectIPC();
    // The explicit disconnect already withdrew the client. With its entry removed, an empty
    // journal proves that the destructor does not withdraw a second time.
    zell::platform::journal().clear();
    disconnected.reset();
    EXPECT_TRUE(journalCallsWithPrefix("transfer.").empty()) << "nothing to withdraw after the disconnect";
    // Derived and base class destructors write a line each, under their own function names, so
    // both are looked up separately.
    EXPECT_EQ(tracesOf(log, "zell::dvcprx::rdx_tarvo::BoardW6K::~BoardW6K"), std::vector<std::string>{"2:"});
    EXPECT_EQ(tracesOf(log, "zell::dvcprx::rdx_tarvo::Board::~Board"), std::vector<std::string>{"2:"});
}

struct ClientCallbackCase {
    const char* name;
    std::function<void(DDIPrinterReadyClient&)> call;
    const char* function;
};

TEST_F(BoardTest, ClientCallbacksAreIgnoredAndSilentWithoutLevelTwo) {
    const std::vector<ClientCallbackCase> cases{
        {"connected", [](DDIPrinterReadyClient& c) { c.connected(); },
         "zell::dvcprx::rdx_tarvo::DDIPrinterReadyClient::connected"},
        {"disconnected", [](DDIPrinterReadyClient& c) { c.disconnected(); },
         "zell::dvcprx::rdx_tarvo::DDIPrinterReadyClient::disconnected"}};
    // Built without a real argument, since the two callbacks under test do nothing but trace.
    DDIPrinterReadyClient client(nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set in each pass because the previous one ended at level one. The same call is then made
        // at both levels: one line at level two, no record of any kind at level one.
        zell::platform::setTraceLevel(2);
        log.clear();
        c.call(client);
        EXPECT_EQ(tracesOf(log, c.function), std::vector<std::string>{"2:(ignored)"});
        zell::platform::setTraceLevel(1);
        log.clear();
        c.call(client);
        EXPECT_TRUE(log.records().empty());
    }
    // The last pass leaves the level at one, so it is raised again before the test ends.
    zell::platform::setTraceLevel(2);
}

} // namespace
} // namespace rdxtest
