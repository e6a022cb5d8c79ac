// The real ICMP layer: an echo on the loop-back, and what the stand-in refuses. Packets
// go to 127.0.0.0/8 only.
#include "tests/peripheral/peripheral_support.h"

#include "generic/ping.h"
#include "platform/controls.h"
#include "interfaces/win32.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>

namespace rdxtest {
namespace {

// Gives the address in network byte order, the form the ICMP functions take. Text that cannot be
// parsed fails the test but does not stop it.
IPAddr address(const char* text) {
    in_addr in{};
    EXPECT_EQ(inet_pton(AF_INET, text, &in), 1) << text;
    return in.s_addr;
}

// Holds one open ICMP handle for each test and puts the platform's ICMP settings back afterwards.
// A test that closes the handle itself must set it to INVALID_HANDLE_VALUE, or TearDown closes it
// a second time and fails.
class IcmpLayerTest : public PeripheralTest {
protected:
    void SetUp() override {
        PeripheralTest::SetUp();
        // Whatever the environment says, nothing may leave the machine here.
        zell::platform::unsetSetting("RDX_ALLOW_EXTERNAL_ICMP");
        handle = IcmpCreateFile();
        // Skipping ends SetUp and leaves out the test body, but TearDown still runs and has to
        // cope with a handle that was never opened.
        if (handle == INVALID_HANDLE_VALUE)
            GTEST_SKIP() << "this process may open no ICMP socket (datagram or raw); last error "
                         << GetLastError();
    }
    void TearDown() override {
        if (handle != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(IcmpCloseHandle(handle));
        }
        // The overrides, the engine choice and the ICMP mode are set through free functions and
        // would outlive the test, so they are reset here whether or not the test changed them.
        zell::platform::clearSettingOverrides();
        zell::platform::setLocalEngine(-1);
        zell::platform::setIcmpMode(zell::platform::IcmpMode::Normal);
        PeripheralTest::TearDown();
    }
    // Sends one echo on the fixture's handle and waits for its outcome, since neither an event nor
    // a callback is passed. Returns the number of replies, with 0 meaning that the last error
    // holds the reason. The payload is taken by value because the call wants a pointer to data it
    // could modify.
    DWORD echo(const char* to, std::string payload, unsigned char* reply, DWORD replySize,
               DWORD timeout = 5000) {
        return IcmpSendEcho2Ex(handle, nullptr, nullptr, nullptr, address("127.0.0.1"), address(to),
                               payload.data(), static_cast<WORD>(payload.size()), nullptr, reply, replySize,
                               timeout);
    }
    // One check by a new Ping, run to its outcome.
    void checkOnce(std::uint32_t timeoutMs) {
        auto ping = std::make_shared<zell::dvcprx::rdx_tarvo::Ping>(&client);
        ping->ping(timeoutMs);
        // In a helper, this assertion ends only the helper. The calling test goes on and fails on
        // its own checks.
        ASSERT_TRUE(client.waitFor(1));
        quiesce();
    }
    // Starts out invalid, so that TearDown can tell whether there is something to close.
    HANDLE handle = INVALID_HANDLE_VALUE;
    RecordingPingClient client;
    LogCapture log;
};

TEST_F(IcmpLayerTest, LocalEnginePingEchoesFromLoopbackToLoopback) {
    zell::platform::setLocalEngine(1);
    checkOnce(3000);
    EXPECT_EQ(client.outcomes(), std::vector<std::string>{"onPingSucceeded"});
#if !defined(_WIN32) // the stand-in journals; the system's functions do not
    // The arguments appear in the call's own order: source, destination, request size, reply
    // buffer size and time-out. The last is the 3000 given to checkOnce().
    EXPECT_EQ(lastArgs("icmp.IcmpSendEcho2Ex"),
              (std::vector<std::string>{"127.0.0.1", "127.0.0.1", "12", "68", "3000"}));
    // This test's own create and close come besides the check's.
    EXPECT_EQ(countCalls("icmp.IcmpCreateFile"), 2u);
    // One close against two creates, because the fixture's handle stays open until TearDown.
    EXPECT_EQ(countCalls("icmp.IcmpCloseHandle"), 1u);
#endif
    const auto traces = tracesOf(log, "zell::dvcprx::rdx_tarvo::Ping::ping");
    ASSERT_EQ(traces.size(), 1u);
    // Checks the beginning of the line only, so what follows the status is left open.
    EXPECT_EQ(traces[0].rfind(
                  "2:Sent Icmp message to [127.0.0.1]. Got [1] responses from [127.0.0.1]. Status [0].", 0),
              0u)
        << traces[0];
}

#if !defined(_WIN32) // the stand-in journals; the system's functions do not
// The stand-in builds its entries only when they are wanted: a listener of a journal that
// keeps nothing still sees a check's three calls, arguments and all.
TEST_F(IcmpLayerTest, AChecksCallsReachAListenerOfAJournalThatKeepsNothing) {
    zell::platform::setLocalEngine(1);
    // From here on the journal stores nothing, so whatever the test hears must have come through
    // the listener.
    zell::platform::journal().setCapacity(0);
    std::mutex mutex;
    std::vector<std::string> heard;
    const int id = zell::platform::journal().addListener([&](const zell::platform::JournalEntry& entry) {
        if (entry.call.rfind("icmp.", 0) != 0) return;
        std::string line = entry.call;
        for (const auto& arg : entry.args)
            line += " " + zell::platform::toString(arg);
        // The entries may arrive on a different thread from the one that runs the test, so the
        // list is guarded.
        const std::lock_guard<std::mutex> lock(mutex);
        heard.push_back(line);
    });
    checkOnce(3000);
    // The listener refers to local variables and must be gone before they are. checkOnce() has
    // already waited for the work to settle, so the close is among the calls heard.
    zell::platform::journal().removeListener(id);
    // One create only: the fixture opened its own handle before the listener was added.
    EXPECT_EQ(heard, (std::vector<std::string>{"icmp.IcmpCreateFile",
                                               "icmp.IcmpSendEcho2Ex 127.0.0.1 127.0.0.1 12 68 3000",
                                               "icmp.IcmpCloseHandle"}));
    EXPECT_TRUE(journalCalls().empty());
}
#endif

TEST_F(IcmpLayerTest, ReplyCarriesAddressStatusAndOurData) {
    // Aligned for the reply structure, which contains a pointer, and large enough for that
    // structure together with the 20 bytes sent.
    alignas(8) unsigned char reply[128] = {};
    ASSERT_EQ(echo("127.0.0.1", "payload-of-this-test", reply, sizeof reply), 1u)
        << "last error " << GetLastError();
    // Copied out instead of read through a cast pointer. The copy's Data member still points into
    // the reply buffer, so the buffer must outlive its use.
    ICMP_ECHO_REPLY first;
    std::memcpy(&first, reply, sizeof first);
    EXPECT_EQ(first.Address, address("127.0.0.1"));
    EXPECT_EQ(first.Status, static_cast<ULONG>(IP_SUCCESS));
    // The text sent has 20 characters. The test stops here on another size, because the next line
    // reads that many bytes.
    ASSERT_EQ(first.DataSize, 20u);
    EXPECT_EQ(std::string(static_cast<const char*>(first.Data), first.DataSize), "payload-of-this-test");
}

TEST_F(IcmpLayerTest, ConcurrentEchoesEachGetTheirOwnReply) {
    // Two handles at once: each must take only the reply to its own request.
    HANDLE other = IcmpCreateFile();
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    std::string seen[2];
    // Repeats the exchange 20 times and reports through its last parameter: the payload if each
    // reply matched, otherwise the first wrong data or "no reply". The payloads differ in length,
    // 12 and 18 bytes, so a mix-up shows in the size too.
    auto run = [&](HANDLE h, std::string payload, std::string& out) {
        alignas(8) unsigned char reply[128] = {};
        for (int i = 0; i < 20; ++i) {
            if (IcmpSendEcho2Ex(h, nullptr, nullptr, nullptr, address("127.0.0.1"), address("127.0.0.1"),
                                payload.data(), static_cast<WORD>(payload.size()), nullptr, reply,
                                sizeof reply, 5000) != 1) {
                out = "no reply";
                return;
            }
            ICMP_ECHO_REPLY first;
            std::memcpy(&first, reply, sizeof first);
            const std::string data(static_cast<const char*>(first.Data), first.DataSize);
            if (data != payload) {
                out = data;
                return;
            }
        }
        out = payload;
    };
    // Threads copy their arguments, so the result slot is passed by std::ref. Each thread writes a
    // slot of its own, and both are read after the joins, which makes a lock unnecessary.
    std::thread a(run, handle, std::string("first-handle"), std::ref(seen[0]));
    std::thread b(run, other, std::string("second-handle-data"), std::ref(seen[1]));
    a.join();
    b.join();
    EXPECT_TRUE(IcmpCloseHandle(other));
    EXPECT_EQ(seen[0], "first-handle");
    EXPECT_EQ(seen[1], "second-handle-data");
}

#if !defined(_WIN32)
// The Linux stand-in only: the system's own functions would send.

TEST_F(IcmpLayerTest, RefusesAnAddressOutsideLoopbackBeforeSending) {
    unsigned char reply[128] = {};
    EXPECT_EQ(echo("192.0.2.1", "x", reply, sizeof reply), 0u);
    // Read straight after the echo, before another call can change the thread's last error.
    EXPECT_EQ(GetLastError(), 65u);
    // The refused call is still journaled, with its destination in second place.
    const auto args = lastArgs("icmp.IcmpSendEcho2Ex");
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(args[1], "192.0.2.1");
}

TEST_F(IcmpLayerTest, PingToAnOutsideEngineFailsWithoutSending) {
    // With the local engine off, the check uses the addresses set on the next line. The first of
    // them lies in a range reserved for documentation, outside the loop-back.
    zell::platform::setLocalEngine(0);
    rdxtest::setAddresses("192.0.2.1", rdxtest::kLoopback);
    checkOnce(1000);
    EXPECT_EQ(client.outcomes(), std::vector<std::string>{"onPingFailed"});
    EXPECT_EQ(tracesOf(log, "zell::dvcprx::rdx_tarvo::Ping::ping"),
              std::vector<std::string>{"1:IcmpSendEcho2Ex failed: [65]"});
}

// A call that must fail and the last error it must leave behind.
struct MisuseCase {
    const char* name;
    // Sends return a reply count and closes a BOOL; the closes are converted, so 0 means failure
    // for both.
    std::function<DWORD(HANDLE)> call;
    DWORD lastError;
};

// Named in test listings by its name, not its bytes (which hold pointers).
void PrintTo(const MisuseCase& c, std::ostream* os) {
    *os << c.name;
}

class IcmpMisuseTest : public IcmpLayerTest, public ::testing::WithParamInterface<MisuseCase> {};

// A request that is correct apart from what the case changes: handle, reply buffer or event. The
// data is 11 characters and the terminating zero, which makes the 12 bytes passed as its size.
DWORD sendWith(HANDLE h, unsigned char* reply, DWORD replySize, HANDLE event = nullptr) {
    char data[12] = "Data Buffer";
    return IcmpSendEcho2Ex(h, event, nullptr, nullptr, address("127.0.0.1"), address("127.0.0.1"), data, 12,
                           nullptr, reply, replySize, 1000);
}
unsigned char gReply[128];
// A value the tests did not get from IcmpCreateFile.
HANDLE const kBogus = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x42));

// Room for the structure and the 12 data bytes is still too little, and fails with 122 just as no
// buffer does. An event asks for an asynchronous send and gives 50. Unknown and closed handles
// both give 6.
INSTANTIATE_TEST_SUITE_P(
    Misuse, IcmpMisuseTest,
    ::testing::Values(
        MisuseCase{"ReplyBufferTooSmall",
                   [](HANDLE h) { return sendWith(h, gReply, sizeof(ICMP_ECHO_REPLY) + 12); }, 122},
        MisuseCase{"NoReplyBuffer", [](HANDLE h) { return sendWith(h, nullptr, 0); }, 122},
        MisuseCase{"SendOnUnknownHandle", [](HANDLE) { return sendWith(kBogus, gReply, sizeof gReply); }, 6},
        MisuseCase{"AsynchronousSend", [](HANDLE h) { return sendWith(h, gReply, sizeof gReply, kBogus); },
                   50},
        MisuseCase{"CloseUnknownHandle", [](HANDLE) { return static_cast<DWORD>(IcmpCloseHandle(kBogus)); },
                   6},
        MisuseCase{"CloseTwice",
                   [](HANDLE) {
                       // Works on a handle of its own, so the fixture's stays open for TearDown.
                       HANDLE h = IcmpCreateFile();
                       EXPECT_TRUE(IcmpCloseHandle(h));
                       return static_cast<DWORD>(IcmpCloseHandle(h));
                   },
                   6},
        MisuseCase{"SendAfterClose",
                   [](HANDLE) {
                       HANDLE h = IcmpCreateFile();
                       EXPECT_TRUE(IcmpCloseHandle(h));
                       return sendWith(h, gReply, sizeof gReply);
                   },
                   6}),
    caseName<MisuseCase>);

TEST_P(IcmpMisuseTest, FailsWithAWindowsLastError) {
    // Clears what an earlier call may have left, so that the code checked below was set by the
    // failing call.
    SetLastError(0);
    EXPECT_EQ(GetParam().call(handle), 0u);
    EXPECT_EQ(GetLastError(), GetParam().lastError);
}

// A late second close (a component closing what its destructor already closed) must not
// end a handle made since.
TEST_F(IcmpLayerTest, ALateSecondCloseLeavesANewerHandleAlone) {
    HANDLE first = IcmpCreateFile();
    ASSERT_TRUE(IcmpCloseHandle(first));
    HANDLE second = IcmpCreateFile();
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    // The old value must be recognised as closed even though another handle has been opened since;
    // a reused value would make this close end the second one.
    EXPECT_FALSE(IcmpCloseHandle(first));
    // echo() sends on the fixture's handle, so the second handle takes that place for one call. It
    // is swapped back afterwards, leaving TearDown with the handle it opened.
    std::swap(handle, second);
    alignas(8) unsigned char reply[128] = {};
    EXPECT_EQ(echo("127.0.0.1", "still open", reply, sizeof reply), 1u) << "last error " << GetLastError();
    std::swap(handle, second);
    EXPECT_TRUE(IcmpCloseHandle(second));
}

// What a module's ping left open is named among what the platform holds.
TEST_F(IcmpLayerTest, AnOpenHandleIsCountedAsHeld) {
    EXPECT_NE(zell::platform::describeHeld(zell::platform::heldModuleObjects()).find("ICMP handles open: 1"),
              std::string::npos);
    ASSERT_TRUE(IcmpCloseHandle(handle));
    // Tells TearDown that the handle is already closed.
    handle = INVALID_HANDLE_VALUE;
    EXPECT_EQ(zell::platform::describeHeld(zell::platform::heldModuleObjects()), "");
}

// A mode, an echo and its expected outcome. The data size is compared only when a reply is
// expected.
struct ModeCase {
    const char* name;
    zell::platform::IcmpMode mode;
    const char* destination;
    DWORD timeout;
    DWORD replies;
    DWORD statusOrLastError; // the reply's Status when there is one, else the last error
    std::size_t dataSize;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.name;
}

class IcmpModeTest : public IcmpLayerTest, public ::testing::WithParamInterface<ModeCase> {};

// The largest value a 32-bit DWORD holds, 2^32 - 1.
constexpr DWORD kForever = 4294967295u;

// The expected data size of 10 is the length of the text the test sends. The unreachable case with
// the longest time-out would hang if that mode waited, so finishing at all is part of its check.
// The last row shows that the loop-back rule applies before the mode does.
INSTANTIATE_TEST_SUITE_P(
    Modes, IcmpModeTest,
    ::testing::Values(ModeCase{"NormalEchoes", zell::platform::IcmpMode::Normal, "127.0.0.1", 5000, 1,
                               IP_SUCCESS, 10},
                      // The loop-back has answered by the time the request is sent: a time-out of 0 finds it.
                      ModeCase{"NormalZeroTimeOutFindsTheReplyThere", zell::platform::IcmpMode::Normal,
                               "127.0.0.1", 0, 1, IP_SUCCESS, 10},
                      ModeCase{"SilentWaitsOutItsTimeOut", zell::platform::IcmpMode::Silent, "127.0.0.1", 30,
                               0, IP_REQ_TIMED_OUT, 0},
                      ModeCase{"SilentZeroTimeOut", zell::platform::IcmpMode::Silent, "127.0.0.1", 0, 0,
                               IP_REQ_TIMED_OUT, 0},
                      ModeCase{"UnreachableAnswersAtOnce", zell::platform::IcmpMode::Unreachable, "127.0.0.1",
                               kForever, 1, IP_DEST_HOST_UNREACHABLE, 0},
                      ModeCase{"UnreachableNamesTheDestination", zell::platform::IcmpMode::Unreachable,
                               "127.0.0.2", 0, 1, IP_DEST_HOST_UNREACHABLE, 0},
                      ModeCase{"SilentStillRefusesOutsideLoopback", zell::platform::IcmpMode::Silent,
                               "192.0.2.1", 0, 0, 65, 0}),
    caseName<ModeCase>);

TEST_P(IcmpModeTest, AnswersAsTheModeSays) {
    const ModeCase& c = GetParam();
    zell::platform::setIcmpMode(c.mode);
    alignas(8) unsigned char reply[128] = {};
    SetLastError(0);
    const DWORD replies = echo(c.destination, "ten bytes!", reply, sizeof reply, c.timeout);
    ASSERT_EQ(replies, c.replies) << "last error " << GetLastError();
    // Without a reply the buffer holds nothing to compare, so the outcome is read from the last
    // error and the test ends here.
    if (replies == 0) {
        EXPECT_EQ(GetLastError(), c.statusOrLastError);
        return;
    }
    ICMP_ECHO_REPLY first;
    std::memcpy(&first, reply, sizeof first);
    EXPECT_EQ(first.Status, c.statusOrLastError);
    EXPECT_EQ(first.Address, address(c.destination));
    EXPECT_EQ(first.DataSize, c.dataSize);
}

// Each successful read changes the mode to a different value, so a call that returned true without
// storing its result would be noticed. Names are case-sensitive: "Silent" is refused, and the mode
// keeps the value it had.
TEST(IcmpModeNames, ReadsTheThreeModesAndNothingElse) {
    zell::platform::IcmpMode mode = zell::platform::IcmpMode::Normal;
    EXPECT_TRUE(zell::platform::icmpModeFromName("silent", mode));
    EXPECT_EQ(mode, zell::platform::IcmpMode::Silent);
    EXPECT_TRUE(zell::platform::icmpModeFromName("unreachable", mode));
    EXPECT_EQ(mode, zell::platform::IcmpMode::Unreachable);
    EXPECT_TRUE(zell::platform::icmpModeFromName("normal", mode));
    EXPECT_EQ(mode, zell::platform::IcmpMode::Normal);
    EXPECT_FALSE(zell::platform::icmpModeFromName("Silent", mode));
    EXPECT_EQ(mode, zell::platform::IcmpMode::Normal);
}

struct AbortCase {
    const char* name;
    // In milliseconds. 2147483648 is 2^31, one more than a 32-bit int can hold and close to 25
    // days.
    DWORD timeout;
};

void PrintTo(const AbortCase& c, std::ostream* os) {
    *os << c.name;
}

class IcmpAbortTest : public IcmpLayerTest, public ::testing::WithParamInterface<AbortCase> {};

// Time-outs no int holds, and the largest one that does.
INSTANTIATE_TEST_SUITE_P(TimeOuts, IcmpAbortTest,
                         ::testing::Values(AbortCase{"Largest", kForever},
                                           AbortCase{"PastIntMax", 2147483648u},
                                           AbortCase{"IntMax", 2147483647u}),
                         caseName<AbortCase>);

// A silent engine and a time-out of weeks: only the close from another thread ends the echo.
TEST_P(IcmpAbortTest, CloseFromAnotherThreadAbortsTheEchoInFlight) {
    zell::platform::setIcmpMode(zell::platform::IcmpMode::Silent);
    const std::size_t openBefore = zell::platform::icmpHandlesOpen();
    // The echo's journal entry is written once it holds the handle.
    Event echoing;
    // The listener only signals. The close is left to another thread, because this one is about to
    // block inside the echo.
    const int listener =
        zell::platform::journal().addListener([&](const zell::platform::JournalEntry& entry) {
            if (entry.call == "icmp.IcmpSendEcho2Ex") echoing.set();
        });
    BOOL closed = 0;
    std::thread closer([&] {
        // Waiting for the signal makes sure that the close meets an echo already in progress and
        // not a handle nobody is using yet.
        if (echoing.wait()) closed = IcmpCloseHandle(handle);
    });
    alignas(8) unsigned char reply[128] = {};
    const DWORD replies = echo("127.0.0.1", "never answered", reply, sizeof reply, GetParam().timeout);
    // The last error belongs to the calling thread, so it is saved here, before joining and the
    // calls that follow can overwrite it.
    const DWORD lastError = GetLastError();
    closer.join();
    // The listener refers to a local event, so it is removed before the test returns.
    zell::platform::journal().removeListener(listener);
    ASSERT_TRUE(closed);
    EXPECT_EQ(replies, 0u);
    EXPECT_EQ(lastError, 995u);
    EXPECT_EQ(zell::platform::icmpEchoesInFlight(), 0u);
    // The closed handle must be gone from the count even though an echo was using it when the
    // close came.
    EXPECT_EQ(zell::platform::icmpHandlesOpen(), openBefore - 1);
    // The abort was a complete close: closing the same handle again is refused with 6, as for an
    // unknown handle.
    EXPECT_FALSE(IcmpCloseHandle(handle));
    EXPECT_EQ(GetLastError(), 6u);
    handle = INVALID_HANDLE_VALUE;
}

#endif // !_WIN32

} // namespace
} // namespace rdxtest
