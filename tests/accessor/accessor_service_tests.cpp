// The simulated accessor service on its own: token check, answering thread, and
// letting go of the client's objects when the session closes.
#include "credential/credential.h"
#include "platform/sim/accessor_controls.h"
#include "platform/sim/internal.h"
#include "proglibs/interfaces/accessori.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

using namespace zell::iface::accessori;
using zell::platform::sim::Engine;
using zell::platform::sim::FailMode;

class NullSessionClient : public ISessionClient {
public:
    void connected() override {}
    void itemDelivered(std::shared_ptr<DeliveredItem>) override {}
    void otherItemDelivered(std::shared_ptr<DeliveredItem>) override {}
};

class RecordingResult : public IMessageResult {
public:
    void replied(std::shared_ptr<AccessorMessage> reply) override {
        std::lock_guard<std::mutex> lock(mMutex);
        mResult = reply->getInt(0);
        mThread = std::this_thread::get_id();
    }
    void failed() override {
        std::lock_guard<std::mutex> lock(mMutex);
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

class AccessorServiceTest : public rdxtest::PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        Engine::instance().setExpectedCredentials(mCredentials.user, mCredentials.code, mCredentials.secret);
        mSession = IAccessor::Connect()->createSession(mClient, "test");
    }
    void TearDown() override {
        if (mSession) mSession->close();
        PlatformTest::TearDown();
    }

    // Sends the administration request with the token of `offset` minutes from now.
    std::shared_ptr<RecordingResult> sendAdmin(int offset) {
        std::array<std::uint8_t, 36> token{};
        std::size_t length = token.size();
        const auto key = zell::dvcprx::rdx_tarvo::deriveTokenKey(mCredentials.code, offset);
        EXPECT_TRUE(zell::dvcprx::rdx_tarvo::buildCredentialTokenWithKey(
            mCredentials.user, key, mCredentials.secret, token.data(), length));
        std::vector<std::uint32_t> words((length + 3) / 4, 0);
        for (std::size_t i = 0; i < length; ++i)
            words[i / 4] |= std::uint32_t{token[i]} << (8 * (i % 4));
        auto message = mSession->getPort(PortAdmin)->createMessage(1);
        message->setData(0, static_cast<int>(length), words);
        auto result = std::make_shared<RecordingResult>();
        mSession->getPort(PortAdmin)->send(message, result);
        return result;
    }

    const zell::platform::sim::Credentials mCredentials = zell::platform::sim::throwawayCredentials();
    std::shared_ptr<NullSessionClient> mClient = std::make_shared<NullSessionClient>();
    std::shared_ptr<AccessorSession> mSession;
};

TEST_F(AccessorServiceTest, EngineAcceptsTheTokenOfTheNeighbouringMinutesOnly) {
    struct Case {
        int offset;
        int result;
    };
    for (const Case c : {Case{-1, 1}, Case{0, 1}, Case{1, 1}, Case{-3, 0}, Case{3, 0}}) {
        SCOPED_TRACE(c.offset);
        // A minute that turns between building and checking shifts the offset: try again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            const std::time_t before = std::time(nullptr) / 60;
            auto result = sendAdmin(c.offset);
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
            ASSERT_EQ(e.args.size(), 2u);
            setData.push_back(zell::platform::toString(e.args[0]) + "," +
                              zell::platform::toString(e.args[1]));
        }
    EXPECT_EQ(setData, std::vector<std::string>{"0,29"});
}

TEST_F(AccessorServiceTest, FailStepAnswersEachWay) {
    Engine::instance().failStep("initAdminPort", FailMode::Result);
    Engine::instance().failStep("initAdminPort", FailMode::Failed);
    auto refused = sendAdmin(0);
    auto failed = sendAdmin(0);
    auto accepted = sendAdmin(0);
    quiesce();
    EXPECT_EQ(refused->result(), 0);
    EXPECT_TRUE(failed->wasFailed());
    EXPECT_FALSE(failed->result());
    EXPECT_EQ(accepted->result(), 1);
}

TEST_F(AccessorServiceTest, ClosingReleasesHeldRequestsAndDropsTheirAnswers) {
    Engine::instance().failStep("initAdminPort", FailMode::Silent);
    std::weak_ptr<RecordingResult> held = sendAdmin(0);
    quiesce();
    ASSERT_FALSE(held.expired());
    EXPECT_EQ(zell::platform::sim::detail::accessorHeldClients(), 2u); // the client and the request

    mSession->close();
    zell::platform::sim::answerHeldAccessorRequests(FailMode::Failed);
    quiesce();
    EXPECT_TRUE(held.expired());
    EXPECT_EQ(zell::platform::sim::detail::accessorHeldClients(), 0u);
    EXPECT_EQ(mClient.use_count(), 1);
}

} // namespace
