// The real ICMP layer: an echo on the loop-back, and what the stand-in refuses. Packets
// go to 127.0.0.0/8 only.
#include "peripheral_support.h"

#include "dvcprx/tarvo/dvcstatus/rdx_tarvo2/protocols/generic/src/ping.h"
#include "proglibs/interfaces/win32.h"

#include <cstring>
#include <memory>
#include <ostream>
#include <thread>

namespace rdxtest {
namespace {

IPAddr address(const char* text) {
    in_addr in{};
    EXPECT_EQ(inet_pton(AF_INET, text, &in), 1) << text;
    return in.s_addr;
}

class IcmpLayerTest : public PeripheralTest {
protected:
    void SetUp() override {
        PeripheralTest::SetUp();
        // Whatever the environment says, nothing may leave the machine here.
        zell::platform::unsetSetting("RDX_ALLOW_EXTERNAL_ICMP");
        handle = IcmpCreateFile();
        if (handle == INVALID_HANDLE_VALUE)
            GTEST_SKIP() << "this process may open no ICMP socket (datagram or raw); last error "
                         << GetLastError();
    }
    void TearDown() override {
        if (handle != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(IcmpCloseHandle(handle));
        }
        zell::platform::clearSettingOverrides();
        zell::platform::setLocalEngine(-1);
        PeripheralTest::TearDown();
    }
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
        ASSERT_TRUE(client.waitFor(1));
        quiesce();
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
    RecordingPingClient client;
    LogCapture log;
};

TEST_F(IcmpLayerTest, LocalEnginePingEchoesFromLoopbackToLoopback) {
    zell::platform::setLocalEngine(1);
    checkOnce(3000);
    EXPECT_EQ(client.outcomes(), std::vector<std::string>{"onPingSucceeded"});
#if !defined(_WIN32) // the stand-in journals; the system's functions do not
    EXPECT_EQ(lastArgs("icmp.IcmpSendEcho2Ex"),
              (std::vector<std::string>{"127.0.0.1", "127.0.0.1", "12", "68", "3000"}));
    // This test's own create and close come besides the check's.
    EXPECT_EQ(countCalls("icmp.IcmpCreateFile"), 2u);
    EXPECT_EQ(countCalls("icmp.IcmpCloseHandle"), 1u);
#endif
    const auto traces = tracesOf(log, "zell::dvcprx::rdx_tarvo::Ping::ping");
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_EQ(traces[0].rfind(
                  "2:Sent Icmp message to [127.0.0.1]. Got [1] responses from [127.0.0.1]. Status [0].", 0),
              0u)
        << traces[0];
}

TEST_F(IcmpLayerTest, ReplyCarriesAddressStatusAndOurData) {
    alignas(8) unsigned char reply[128] = {};
    ASSERT_EQ(echo("127.0.0.1", "payload-of-this-test", reply, sizeof reply), 1u)
        << "last error " << GetLastError();
    ICMP_ECHO_REPLY first;
    std::memcpy(&first, reply, sizeof first);
    EXPECT_EQ(first.Address, address("127.0.0.1"));
    EXPECT_EQ(first.Status, static_cast<ULONG>(IP_SUCCESS));
    ASSERT_EQ(first.DataSize, 20u);
    EXPECT_EQ(std::string(static_cast<const char*>(first.Data), first.DataSize), "payload-of-this-test");
}

TEST_F(IcmpLayerTest, ConcurrentEchoesEachGetTheirOwnReply) {
    // Two handles at once: each must take only the reply to its own request.
    HANDLE other = IcmpCreateFile();
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    std::string seen[2];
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
    EXPECT_EQ(GetLastError(), 65u);
    const auto args = lastArgs("icmp.IcmpSendEcho2Ex");
    ASSERT_EQ(args.size(), 5u);
    EXPECT_EQ(args[1], "192.0.2.1");
}

TEST_F(IcmpLayerTest, PingToAnOutsideEngineFailsWithoutSending) {
    zell::platform::setLocalEngine(0);
    zell::platform::setSetting("RDX_CONTROLLER_ADDRESS", "127.0.0.1");
    zell::platform::setSetting("RDX_ENGINE_ADDRESS", "192.0.2.1");
    checkOnce(1000);
    EXPECT_EQ(client.outcomes(), std::vector<std::string>{"onPingFailed"});
    EXPECT_EQ(tracesOf(log, "zell::dvcprx::rdx_tarvo::Ping::ping"),
              std::vector<std::string>{"1:IcmpSendEcho2Ex failed: [65]"});
}

struct MisuseCase {
    const char* name;
    std::function<DWORD(HANDLE)> call;
    DWORD lastError;
};

// Named in test listings by its name, not its bytes (which hold pointers).
void PrintTo(const MisuseCase& c, std::ostream* os) {
    *os << c.name;
}

class IcmpMisuseTest : public IcmpLayerTest, public ::testing::WithParamInterface<MisuseCase> {};

DWORD sendWith(HANDLE h, unsigned char* reply, DWORD replySize, HANDLE event = nullptr) {
    char data[12] = "Data Buffer";
    return IcmpSendEcho2Ex(h, event, nullptr, nullptr, address("127.0.0.1"), address("127.0.0.1"), data, 12,
                           nullptr, reply, replySize, 1000);
}
unsigned char gReply[128];
HANDLE const kBogus = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x42));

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
                   6}),
    caseName<MisuseCase>);

TEST_P(IcmpMisuseTest, FailsWithAWindowsLastError) {
    SetLastError(0);
    EXPECT_EQ(GetParam().call(handle), 0u);
    EXPECT_EQ(GetLastError(), GetParam().lastError);
}

#endif // !_WIN32

} // namespace
} // namespace rdxtest
