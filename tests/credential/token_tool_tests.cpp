// rdx-token run as a child process with throwaway credentials in its environment.
#include "tests/credential/credential_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace {

using namespace credential_test;
namespace rt = zell::dvcprx::rdx_tarvo;

// A failed pipe leaves the status at -1, and so does a child that didn't exit normally outside
// Windows, so a test that expects 0 or 2 fails in both cases.
struct ToolRun {
    int status = -1;
    std::string output; // stdout and stderr together
};

// The arguments go in unquoted, so the shell splits "--key --at 202402291305" into three words,
// while the quotes keep a tool path with spaces in one piece.
std::string toolCommand(const std::string& arguments) {
    std::string path = RDX_TOKEN_TOOL;
#if defined(_WIN32)
    // Under Wine the build's paths are on drive Z:.
    if (!path.empty() && path[0] == '/') path = "Z:" + path;
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    // cmd.exe drops the outer pair of quotes.
    return "\"\"" + path + "\" " + arguments + " 2>&1\"";
#else
    return "'" + path + "' " + arguments + " 2>&1";
#endif
}

ToolRun runTool(const std::string& arguments) {
    ToolRun run;
    const std::string command = toolCommand(arguments);
#if defined(_WIN32)
    FILE* pipe = _popen(command.c_str(), "r");
#else
    FILE* pipe = popen(command.c_str(), "r");
#endif
    if (pipe == nullptr) return run;
    char chunk[256];
    std::size_t got = 0;
    // Reads until the child closes its output. Closing the pipe first could cut off a child that
    // is still writing.
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        run.output.append(chunk, got);
#if defined(_WIN32)
    run.status = _pclose(pipe);
#else
    const int status = pclose(pipe);
    // pclose gives a wait status, not the exit code itself, so an exit with 2 has to be unpacked
    // before a test can compare it. A child ended by a signal has no exit code and becomes -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    return run;
}

// Either character ends the line, so "ab\r\ncd" gives "ab" on Windows as well. Without a line end,
// find_first_of returns npos and substr returns the whole text.
std::string firstLine(const std::string& text) {
    const std::size_t end = text.find_first_of("\r\n");
    return text.substr(0, end);
}

// Empty text is refused, since a tool that printed nothing would otherwise pass as hex.
bool isLowerHex(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

const char* const kUser = "RDX_ADMIN_USER";
const char* const kCode = "RDX_ADMIN_CODE";
const char* const kSecret = "RDX_DEVICE_SECRET";

// Throwaway credentials in the environment the tool inherits.
class TokenTool : public ::testing::Test {
protected:
    // Has to stay the first member: members are initialised in the order declared, and the three
    // below read it.
    Credentials mCredentials = throwawayCredentials();
    ScopedEnv mUser{kUser, mCredentials.user};
    ScopedEnv mCode{kCode, mCredentials.code};
    ScopedEnv mSecret{kSecret, mCredentials.secret};
};

TEST_F(TokenTool, PrintsTheTokenAsOneHexLine) {
    const ToolRun run = runTool("");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string line = firstLine(run.output);
    EXPECT_TRUE(isLowerHex(line)) << run.output;
    // 29 bytes at two hex digits each, so 58 characters.
    EXPECT_EQ(line.size(), 2u * 29);
    // The token begins with the user name and a plus sign, readable once the hex is undone. Ten
    // digits are five bytes, so this check needs a throwaway user name of four characters.
    EXPECT_EQ(line.substr(0, 10), toHex(std::string(mCredentials.user + "+")));
}

TEST_F(TokenTool, AtStampGivesThatMinutesTokenAndKey) {
    // Year, month, day, hour and minute in twelve digits. The day exists because 2024 is a leap
    // year; the same day in 2023 is among the refused arguments below.
    const char* const stamp = "202402291305";
    const rt::TokenKey key = rt::deriveTokenKeyFromStamp(mCredentials.code, stamp);
    std::uint8_t token[64];
    // Goes in as the size of the buffer and is used afterwards as the length of the token.
    std::size_t length = sizeof token;
    ASSERT_TRUE(rt::buildCredentialTokenWithKey(mCredentials.user, key, mCredentials.secret, token, length));

    const ToolRun tokenRun = runTool(std::string("--at ") + stamp);
    ASSERT_EQ(tokenRun.status, 0) << tokenRun.output;
    EXPECT_EQ(firstLine(tokenRun.output), toHex(token, length));

    const ToolRun keyRun = runTool(std::string("--key --at ") + stamp);
    ASSERT_EQ(keyRun.status, 0) << keyRun.output;
    EXPECT_EQ(firstLine(keyRun.output), toHex(key));
}

TEST_F(TokenTool, KeyIs32HexCharacters) {
    const ToolRun run = runTool("--key");
    ASSERT_EQ(run.status, 0) << run.output;
    const std::string line = firstLine(run.output);
    EXPECT_TRUE(isLowerHex(line)) << run.output;
    EXPECT_EQ(line.size(), 32u);
}

TEST_F(TokenTool, MissingSettingIsNamedWithoutAnyValue) {
    const char* const names[] = {kUser, kCode, kSecret};
    for (const char* missing : names) {
        // Lives for one pass of the loop, so each pass takes away one setting.
        const ScopedEnv unset(missing, std::nullopt);
        const ToolRun run = runTool("");
        EXPECT_EQ(run.status, 2) << missing;
        EXPECT_NE(run.output.find(missing), std::string::npos) << run.output;
        // All three values are looked for, including the two that are still set. The output holds
        // stderr too, so an error message that quotes one fails here.
        for (const std::string& value : {mCredentials.user, mCredentials.code, mCredentials.secret}) {
            EXPECT_EQ(run.output.find(value), std::string::npos) << missing;
        }
    }
}

// The module refuses a token longer than its buffer; the tool refuses the same settings,
// token or key, naming the limit and no value.
TEST_F(TokenTool, TokenLongerThanTheModuleTakesIsRefusedNamingTheLimit) {
    struct Case {
        std::size_t user;   // characters
        std::size_t secret; // characters
        std::size_t token;  // bytes, as the module counts them
    };
    const Case cases[] = {
        {11, 20, 36},               // at the limit
        {12, 20, 37}, {40, 20, 57}, // the user name counts with its first 32 characters only
        {4, 32, 37},  {4, 40, 37},  // the secret likewise
    };
    const auto repeated = [](const std::string& text, std::size_t length) {
        std::string out;
        while (out.size() < length)
            out += text;
        return out.substr(0, length);
    };
    for (const Case& c : cases) {
        const std::string user = repeated(mCredentials.user, c.user);
        const std::string secret = repeated(mCredentials.secret, c.secret);
        ASSERT_EQ(rt::credentialTokenLength(user, secret), c.token);
        const ScopedEnv userSetting(kUser, user);
        const ScopedEnv secretSetting(kSecret, secret);
        for (const char* arguments : {"", "--key"}) {
            const ToolRun run = runTool(arguments);
            const std::string where =
                std::to_string(c.user) + "/" + std::to_string(c.secret) + " " + arguments;
            if (c.token <= rt::kAdminTokenCapacity) {
                EXPECT_EQ(run.status, 0) << where << ": " << run.output;
                continue;
            }
            EXPECT_EQ(run.status, 1) << where << ": " << run.output;
            EXPECT_NE(run.output.find("a token of " + std::to_string(c.token) +
                                      " bytes, the module takes at most 36"),
                      std::string::npos)
                << where << ": " << run.output;
            for (const std::string& value : {user, mCredentials.code, secret})
                EXPECT_EQ(run.output.find(value), std::string::npos) << where;
        }
    }
}

TEST_F(TokenTool, WrongArgumentsExitWith2) {
    // In order: no stamp, too short, 13 digits, a letter, month 13, 29 February outside a leap
    // year, hour 24, minute 60, 31 April, and an unknown option.
    const char* const cases[] = {
        "--at",
        "--at 2024",
        "--at 2024022913051",
        "--at 20240229130x",
        "--at 202413011200",
        "--at 202302291200",
        "--at 202402292400",
        "--at 202402291360",
        "--at 202404310000",
        "--verbose",
    };
    for (const char* arguments : cases) {
        const ToolRun run = runTool(arguments);
        EXPECT_EQ(run.status, 2) << arguments;
        // The prefix shows that the tool itself refused. A shell that fails to run the command can
        // also exit with 2.
        EXPECT_NE(run.output.find("rdx-token:"), std::string::npos) << arguments << ": " << run.output;
    }
}

TEST_F(TokenTool, CredentialsOnTheCommandLineAreRefusedAndNotEchoed) {
    const ToolRun run = runTool(mCredentials.secret);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.output.find(mCredentials.secret), std::string::npos) << run.output;
}

TEST_F(TokenTool, HelpNamesTheSettings) {
    const ToolRun run = runTool("--help");
    EXPECT_EQ(run.status, 0);
    for (const char* name : {kUser, kCode, kSecret})
        EXPECT_NE(run.output.find(name), std::string::npos);
}

} // namespace
