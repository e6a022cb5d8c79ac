// The simulated accessor service on its own: token check, answering thread, letting go
// of the client's objects when the session closes, and refusing what needs a device.
#include "credential/credential.h"
#include "platform/sim/accessor_controls.h"
#include "platform/sim/internal.h"
#include "interfaces/accessori.h"
#include "tests/support/fixtures.h"
#include "tests/support/held_callback.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace zell::iface::accessori;
using zell::platform::sim::Engine;
using zell::platform::sim::FailMode;

// Counts how often the service reports the connection and ignores delivered items. The counter is
// atomic so that it may be raised on the service's thread while the test reads it.
class CountingSessionClient : public ISessionClient {
public:
    void connected() override { ++mConnected; }
    void itemDelivered(std::shared_ptr<DeliveredItem>) override {}
    void otherItemDelivered(std::shared_ptr<DeliveredItem>) override {}
    int connectedCount() const { return mConnected.load(); }

private:
    std::atomic<int> mConnected{0};
};

// Counts completed connect sequences; the other two notifications leave no trace here.
class CountingRdx : public IRdx {
public:
    void connectSequenceComplete() override { ++mComplete; }
    void disconnectSequenceComplete() override {}
    void connectionError() override {}
    int completeCount() const { return mComplete.load(); }

private:
    std::atomic<int> mComplete{0};
};

// Keeps the outcome of one request: a number after a reply, the failed flag after a failure,
// neither while the request is unanswered. The answer arrives on another thread than the test's,
// hence the mutex around each access.
class RecordingResult : public IMessageResult {
public:
    void replied(std::shared_ptr<AccessorMessage> reply) override {
        std::lock_guard<std::mutex> lock(mMutex);
        // Field 0 of the reply carries the verdict: 1 for accepted, 0 for refused.
        mResult = reply->getInt(0);
        mThread = std::this_thread::get_id();
    }
    void failed() override {
        std::lock_guard<std::mutex> lock(mMutex);
        // mResult stays empty, which keeps a failed request apart from a refused one whose result
        // is 0.
        mFailed = true;
        mThread = std::this_thread::get_id();
    }
    std::optional<int> result() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mResult;
    }
    bool wasFailed() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mFailed;
    }
    // Lets a test prove that the answer did not come from inside send() on its own thread.
    std::thread::id thread() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mThread;
    }

private:
    mutable std::mutex mMutex;
    std::optional<int> mResult;
    bool mFailed = false;
    std::thread::id mThread;
};

// Starts each test with a session that has device 7 attached and an engine that expects
// mCredentials, so a test can send at once.
class AccessorServiceTest : public rdxtest::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        Engine::instance().setExpectedCredentials(mCredentials.user, mCredentials.code, mCredentials.secret);
        mSession = IAccessor::Connect()->createSession(mClient, "test");
        mSession->attachDevice(7, "127.0.0.1");
    }
    void TearDown() override {
        // Closed before the base class tears the platform down, because an open session still
        // holds the client and unanswered requests. The pointer is null if SetUp did not get as
        // far as creating it.
        if (mSession) mSession->close();
        PlatformTest::TearDown();
    }

    // Sends the administration request with the token of `offset` minutes from now.
    std::shared_ptr<RecordingResult> sendAdmin(int offset) {
        std::array<std::uint8_t, 36> token{};
        // Goes in as the capacity of the buffer, 36, and comes back as the number of bytes
        // written, which the journal test below shows to be 29.
        std::size_t length = token.size();
        const auto key = zell::dvcprx::rdx_tarvo::deriveTokenKey(mCredentials.code, offset);
        EXPECT_TRUE(zell::dvcprx::rdx_tarvo::buildCredentialTokenWithKey(
            mCredentials.user, key, mCredentials.secret, token.data(), length));
        // Rounds up to whole words: 29 bytes give (29 + 3) / 4 = 8 words, the last of which holds
        // a single byte and three zero bytes.
        std::vector<std::uint32_t> words((length + 3) / 4, 0);
        // Packs the bytes with the lowest first. Byte 0 fills the low 8 bits of word 0; byte 5
        // goes to word 1, shifted left by 8.
        for (std::size_t i = 0; i < length; ++i)
            words[i / 4] |= std::uint32_t{token[i]} << (8 * (i % 4));
        auto message = mSession->getPort(PortAdmin)->createMessage(1);
        // The byte length travels next to the words, since the zero padding of the last word could
        // not be told from token bytes otherwise.
        message->setData(0, static_cast<int>(length), words);
        auto result = std::make_shared<RecordingResult>();
        mSession->getPort(PortAdmin)->send(message, result);
        return result;
    }

    const zell::platform::sim::Credentials mCredentials = zell::platform::sim::throwawayCredentials();
    std::shared_ptr<CountingSessionClient> mClient = std::make_shared<CountingSessionClient>();
    std::shared_ptr<AccessorSession> mSession;
};

TEST_F(AccessorServiceTest, EngineAcceptsTheTokenOfTheNeighbouringMinutesOnly) {
    struct Case {
        int offset;
        int result;
    };
    // One minute either way is accepted and three minutes are refused, in both directions.
    for (const Case c : {Case{-1, 1}, Case{0, 1}, Case{1, 1}, Case{-3, 0}, Case{3, 0}}) {
        SCOPED_TRACE(c.offset);
        // A minute that turns between building and checking shifts the offset: try again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            // If a token for offset -1 is built at the end of a minute and checked in the next, it
            // is already two minutes old. Comparing the minute before and after finds such a turn,
            // and the attempt is dropped without being judged.
            const std::time_t before = std::time(nullptr) / 60;
            auto result = sendAdmin(c.offset);
            // The answer comes asynchronously; reading the result before the service is idle would
            // find it empty.
            quiesce();
            if (std::time(nullptr) / 60 != before) continue;
            EXPECT_EQ(result->result(), c.result);
            EXPECT_NE(result->thread(), std::this_thread::get_id());
            break;
        }
    }
}

TEST_F(AccessorServiceTest, JournalHasTheTokenLengthOnly) {
    sendAdmin(0);
    quiesce();
    std::vector<std::string> setData;
    for (const auto& e : zell::platform::journal().entries())
        if (e.call == "accessor.setData") {
            // Exactly two arguments, field and length, so there is no place left in the entry for
            // the token's words.
            ASSERT_EQ(e.args.size(), 2u);
            setData.push_back(zell::platform::toString(e.args[0]) + "," +
                              zell::platform::toString(e.args[1]));
        }
    // Field 0 and 29 bytes: 4 for the user, 1 after it and 24 for the enciphered part.
    EXPECT_EQ(setData, std::vector<std::string>{"0,29"});
}

TEST_F(AccessorServiceTest, FailStepAnswersEachWay) {
    // Failures armed for the same step are used up in the order they were armed, one per request.
    // The first request is refused, the second fails and the third finds none left.
    Engine::instance().failStep("initAdminPort", FailMode::Result);
    Engine::instance().failStep("initAdminPort", FailMode::Failed);
    auto refused = sendAdmin(0);
    auto failed = sendAdmin(0);
    auto accepted = sendAdmin(0);
    quiesce();
    EXPECT_EQ(refused->result(), 0);
    EXPECT_TRUE(failed->wasFailed());
    // A failure must not leave a number behind, or it would read as a refusal.
    EXPECT_FALSE(failed->result());
    EXPECT_EQ(accepted->result(), 1);
}

TEST_F(AccessorServiceTest, ClosingReleasesHeldRequestsAndDropsTheirAnswers) {
    Engine::instance().failStep("initAdminPort", FailMode::Silent);
    // The shared pointer that sendAdmin() returns dies at the end of this statement. From here on
    // just the service keeps the result alive, so the weak pointer shows whether it is still held.
    std::weak_ptr<RecordingResult> held = sendAdmin(0);
    quiesce();
    ASSERT_FALSE(held.expired());
    EXPECT_EQ(zell::platform::sim::detail::accessorHeldClients(), 2u); // the client and the request

    mSession->close();
    // Answers after the close on purpose: the held request is gone by then, so the failure has
    // nobody left to reach.
    zell::platform::sim::answerHeldAccessorRequests(FailMode::Failed);
    quiesce();
    EXPECT_TRUE(held.expired());
    EXPECT_EQ(zell::platform::sim::detail::accessorHeldClients(), 0u);
    // The fixture's own pointer is the one that remains; a higher count would mean the service
    // kept the client after the close.
    EXPECT_EQ(mClient.use_count(), 1);
}

// Its client's code may be unloaded once close has returned: a callback under way then has
// ended first.
TEST_F(AccessorServiceTest, CloseReturnsOnlyOnceACallbackUnderWayHasEnded) {
    struct HeldClient : ISessionClient {
        rdxtest::HeldCallback held;
        void connected() override { held.hold(); }
        void itemDelivered(std::shared_ptr<DeliveredItem>) override {}
        void otherItemDelivered(std::shared_ptr<DeliveredItem>) override {}
    };
    const auto client = std::make_shared<HeldClient>();
    const auto session = IAccessor::Connect()->createSession(client, "held");
    session->attachDevice(7, "127.0.0.1");
    ASSERT_TRUE(client->held.waitEnteredThenLetGo());
    session->close();
    EXPECT_TRUE(client->held.ended()) << "close returned while the client's callback ran";
}

// ---- device state ------------------------------------------------------------------

enum class Op {
    Attach,
    Detach,
    OpenPrint,
    OpenStatus,
    ClosePrint,
    SendPrint,
    StartConnect,
    // The one operation that does not touch the session: it arms a single refusal in the engine
    // for the next print request that gets there.
    FailPrint,
    Close
};

// What the client, the sequence and the sends saw; "-" for a send never answered.
struct Seen {
    std::vector<std::string> faults;
    int connected = 0;
    int sequencesComplete = 0;
    std::vector<std::string> sends;
    std::vector<int> openPorts;
};

// Operations to play and what must be seen afterwards; apart from the name and the operations, the
// fields match those of Seen one for one.
struct DeviceCase {
    const char* name;
    std::vector<Op> ops;
    std::vector<std::string> faults;
    int connected;
    int sequencesComplete;
    std::vector<std::string> sends; // "1" accepted, "0" refused, "failed", "-"
    std::vector<int> openPorts;     // at the end
};

const char* const kOpenDetached = "openPort on a detached device";
const char* const kSendDetached = "send on a detached device";

// Each case begins with a detached device and an empty journal. In the case of the armed step, the
// first send is refused for want of a device and adds a fault, the second uses up the engine's
// refusal without a fault, and the third is accepted: "0", "0", "1".
const DeviceCase kDeviceCases[] = {
    {"attached device does everything",
     {Op::Attach, Op::OpenPrint, Op::OpenStatus, Op::SendPrint, Op::StartConnect},
     {},
     1,
     1,
     {"1"},
     {PortPrint, PortStatus}},
    {"detach without attach is allowed", {Op::Detach, Op::Attach, Op::Detach, Op::Detach}, {}, 1, 0, {}, {}},
    {"second attach refused, no second connected",
     {Op::Attach, Op::Attach, Op::OpenPrint},
     {"attachDevice on an attached device"},
     1,
     0,
     {},
     {PortPrint}},
    {"openPort before attach", {Op::OpenPrint, Op::Attach}, {kOpenDetached}, 1, 0, {}, {}},
    {"send on a detached device is answered with a failure result",
     {Op::SendPrint},
     {kSendDetached},
     0,
     0,
     {"0"},
     {}},
    {"connect sequence on a detached device never completes",
     {Op::StartConnect},
     {"startConnectSequence on a detached device"},
     0,
     0,
     {},
     {}},
    {"detach closes the ports and refuses until attached again",
     {Op::Attach, Op::OpenPrint, Op::OpenStatus, Op::Detach, Op::SendPrint, Op::StartConnect, Op::Attach,
      Op::OpenStatus, Op::SendPrint, Op::StartConnect},
     {kSendDetached, "startConnectSequence on a detached device"},
     2,
     1,
     {"0", "1"},
     {PortStatus}},
    {"closePort closes only that port",
     {Op::Attach, Op::OpenPrint, Op::OpenStatus, Op::ClosePrint},
     {},
     1,
     0,
     {},
     {PortStatus}},
    {"a refused send leaves the step's failure for the engine",
     {Op::FailPrint, Op::SendPrint, Op::Attach, Op::SendPrint, Op::SendPrint},
     {kSendDetached},
     1,
     0,
     {"0", "0", "1"},
     {}},
    {"close ends the attachment; a later send is not answered",
     {Op::Attach, Op::OpenPrint, Op::Close, Op::OpenPrint, Op::SendPrint},
     {kOpenDetached, kSendDetached},
     1,
     0,
     {"-"},
     {}},
};

class DeviceStateTest : public AccessorServiceTest {
protected:
    // Runs the operations on the current session and gathers what came of them. It reads the whole
    // journal, so the caller has to reset the platform first, or faults of an earlier case would
    // be counted again.
    Seen play(const std::vector<Op>& ops) {
        auto rdx = std::make_shared<CountingRdx>();
        mSession->setRdx(rdx);
        // Fetched once, before the first operation, so that the same port object is still at hand
        // for sends after a detach or a close.
        const auto port = mSession->getPort(PortPrint);
        std::vector<std::shared_ptr<RecordingResult>> results;
        for (Op op : ops) {
            switch (op) {
            case Op::Attach:
                mSession->attachDevice(7, "127.0.0.1");
                break;
            case Op::Detach:
                mSession->detachDevice();
                break;
            case Op::OpenPrint:
                mSession->openPort(PortPrint);
                break;
            case Op::OpenStatus:
                mSession->openPort(PortStatus);
                break;
            case Op::ClosePrint:
                mSession->closePort(PortPrint);
                break;
            case Op::SendPrint:
                // One result per send, kept in sending order, so that an unanswered send still has
                // its place in the list and shows as "-".
                results.push_back(std::make_shared<RecordingResult>());
                port->send(port->createMessage(0x1001), results.back());
                break;
            case Op::StartConnect:
                mSession->startConnectSequence();
                break;
            case Op::FailPrint:
                Engine::instance().failStep("initPrintPort", FailMode::Result);
                break;
            case Op::Close:
                mSession->close();
                break;
            }
            // One at a time, so the sends are answered in order.
            quiesce();
        }
        Seen seen;
        for (const auto& e : zell::platform::journal().entries())
            if (e.call == "accessor.fault") seen.faults.push_back(zell::platform::toString(e.args.at(0)));
        seen.connected = mClient->connectedCount();
        seen.sequencesComplete = rdx->completeCount();
        for (const auto& r : results)
            seen.sends.push_back(r->wasFailed() ? "failed"
                                 : r->result()  ? std::to_string(*r->result())
                                                : "-");
        seen.openPorts = zell::platform::sim::openAccessorPorts();
        return seen;
    }
};

TEST_F(DeviceStateTest, WhatNeedsAnAttachedDeviceIsRefusedAndJournaledAsAFault) {
    for (const DeviceCase& c : kDeviceCases) {
        SCOPED_TRACE(c.name);
        zell::platform::resetPlatform();
        Engine::instance().setExpectedCredentials(mCredentials.user, mCredentials.code, mCredentials.secret);
        mClient = std::make_shared<CountingSessionClient>();
        mSession = IAccessor::Connect()->createSession(mClient, "test");

        const Seen seen = play(c.ops);
        EXPECT_EQ(seen.faults, c.faults);
        EXPECT_EQ(serviceFaults(), c.faults.size());
        EXPECT_EQ(seen.connected, c.connected);
        EXPECT_EQ(seen.sequencesComplete, c.sequencesComplete);
        EXPECT_EQ(seen.sends, c.sends);
        EXPECT_EQ(seen.openPorts, c.openPorts);

        // Each fault follows the entry of the call it names.
        const auto entries = zell::platform::journal().entries();
        for (std::size_t i = 1; i < entries.size(); ++i) {
            if (entries[i].call != "accessor.fault") continue;
            const std::string text = zell::platform::toString(entries[i].args.at(0));
            EXPECT_EQ(entries[i - 1].call, "accessor." + text.substr(0, text.find(' ')));
        }
        mSession->close();
        quiesce();
    }
}

} // namespace
