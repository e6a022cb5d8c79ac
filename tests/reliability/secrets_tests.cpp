// A whole connection with distinctive throwaway credentials: neither the code, nor the
// device secret, nor any token the connection may have used (raw or in hex) appears in a
// trace line, fatal report, journal entry or in what the host harness prints.
#include "tests/reliability/reliability_support.h"

#include "credential/credential.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

using namespace reliability;

std::string hex(const std::string& bytes, const char* format) {
    std::string out;
    char digits[3];
    for (unsigned char b : bytes) {
        std::snprintf(digits, sizeof digits, format, b);
        out += digits;
    }
    return out;
}

// The code, the secret, and the token of every minute a run may span, raw and in hex.
std::vector<std::string> secretsOf(const zell::platform::sim::Credentials& c) {
    std::vector<std::string> out = {c.code, c.secret};
    for (int offset = -2; offset <= 2; ++offset) {
        std::array<std::uint8_t, 36> buffer{};
        std::size_t length = buffer.size();
        const auto key = zell::dvcprx::rdx_tarvo::deriveTokenKey(c.code, offset);
        EXPECT_TRUE(zell::dvcprx::rdx_tarvo::buildCredentialTokenWithKey(c.user, key, c.secret, buffer.data(),
                                                                         length));
        // The user name is the token's clear part: what must not show is what follows it.
        const std::string cipher(buffer.begin() + static_cast<long>(c.user.size()) + 1,
                                 buffer.begin() + static_cast<long>(length));
        out.push_back(cipher);
        out.push_back(hex(cipher, "%02x"));
        out.push_back(hex(cipher, "%02X"));
    }
    return out;
}

::testing::AssertionResult clean(const std::string& where, const std::string& text,
                                 const std::vector<std::string>& secrets) {
    for (std::size_t i = 0; i < secrets.size(); ++i)
        if (text.find(secrets[i]) != std::string::npos)
            return ::testing::AssertionFailure() << "secret #" << i << " appears in " << where;
    return ::testing::AssertionSuccess();
}

class SecretsTest : public ReliabilityTest {
protected:
    void SetUp() override {
        ReliabilityTest::SetUp();
        // Distinctive: a code no other number of a run spells, a secret of every kind of character.
        credentials.code = "9" + credentials.code.substr(1, 4) + "7";
        mJournal = zell::platform::journal().addListener([this](const zell::platform::JournalEntry& e) {
            std::string text = e.call;
            for (const auto& arg : e.args)
                text += " " + zell::platform::toString(arg);
            std::lock_guard<std::mutex> lock(mMutex);
            mJournalText.push_back(std::move(text));
        });
        zell::platform::setSetting("RDX_ADMIN_CODE", credentials.code);
        zell::platform::setTraceLevel(2);
    }
    void TearDown() override {
        zell::platform::journal().removeListener(mJournal);
        ReliabilityTest::TearDown();
    }
    std::vector<std::string> journalText() {
        std::lock_guard<std::mutex> lock(mMutex);
        return mJournalText;
    }

    rdxtest::LogCapture log;

private:
    int mJournal = 0;
    std::mutex mMutex;
    std::vector<std::string> mJournalText;
};

TEST_F(SecretsTest, NoCredentialOrTokenLeavesTheModule) {
    // A refused token, a retry, a connection, a lost connection, a reconnection, a token
    // that does not fit: every path that handles the credentials.
    Engine::instance().failStep("initAdminPort", FailMode::Result);
    connect();
    module->connectAccessorDevice();
    quiesce();
    advance(10000ms);
    ASSERT_EQ(callCount("controller.onAccessorConnected()"), 1u);
    Engine::instance().raiseConnectionError();
    quiesce();
    module->connectAccessorDevice();
    module->connectTuifDevice();
    module->ping(50);
    quiesce();
    // A connection already up attaches nothing new: take it down to build a token again.
    module->disconnectAccessorDevice();
    quiesce();
    zell::platform::setSetting("RDX_DEVICE_SECRET", credentials.secret + credentials.secret);
    module->connectAccessorDevice();
    quiesce();
    zell::platform::setSetting("RDX_DEVICE_SECRET", credentials.secret);
    module->disconnectAccessorDevice();
    quiesce();
    disconnect();
    run(Phase::Terminate);

    const auto secrets = secretsOf(credentials);
    const auto records = log.records();
    ASSERT_GT(records.size(), 50u);
    EXPECT_FALSE(log.fatalTexts().empty()) << "the token that does not fit is reported";
    for (const auto& r : records)
        EXPECT_TRUE(
            clean("a log record", r.text + "|" + r.function + "|" + r.file + "|" + r.component, secrets))
            << r.text;
    const auto journal = journalText();
    ASSERT_GT(journal.size(), 50u);
    for (const auto& line : journal)
        EXPECT_TRUE(clean("the journal", line, secrets)) << line;
}

// The harness is run as a child with its settings in the environment (POSIX only here).
#if defined(RDX_HOST_PATH) && !defined(_WIN32)
TEST_F(SecretsTest, HostHarnessPrintsNoCredentialOrToken) {
    struct Setting {
        const char* name;
        std::string value;
    };
    const Setting settings[] = {{"RDX_ADMIN_USER", credentials.user},
                                {"RDX_ADMIN_CODE", credentials.code},
                                {"RDX_DEVICE_SECRET", credentials.secret},
                                {"RDX_ENGINE_ADDRESS", "127.0.0.1"},
                                {"RDX_CONTROLLER_ADDRESS", "127.0.0.1"},
                                {"RDX_LOCAL_ENGINE", "1"},
                                {"DUS_TRACE_LEVEL", "2"}};
    // Through the environment, never on a command line.
    for (const auto& s : settings)
        ::setenv(s.name, s.value.c_str(), 1);
    std::string output;
    FILE* pipe = ::popen(RDX_HOST_PATH " --clock manual 2>&1", "r");
    ASSERT_NE(pipe, nullptr);
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;)
        output.append(chunk, n);
    const int status = ::pclose(pipe);
    for (const auto& s : settings)
        ::unsetenv(s.name);

    EXPECT_EQ(status, 0) << output.substr(0, 4000);
    EXPECT_NE(output.find("CONNECTED"), std::string::npos) << "the demo connects the accessor";
    EXPECT_TRUE(clean("the output of rdxhost", output, secretsOf(credentials)));
}
#endif

} // namespace
