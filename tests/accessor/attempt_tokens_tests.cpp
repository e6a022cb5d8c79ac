// The staleness token on its own: which answers it still takes.
#include "generic/attempttokens.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using zell::dvcprx::rdx_tarvo::AttemptTokens;

struct TokenCase {
    std::string name;
    // What the owner does between handing the token out and its answer coming.
    std::function<void(AttemptTokens&)> between;
    bool taken;
};

TEST(AttemptTokensTest, AnAnswerIsTakenOnlyWhileItsWaitIsTheCurrentOne) {
    const std::vector<TokenCase> cases = {
        {"nothing in between", [](AttemptTokens&) {}, true},
        {"a new attempt", [](AttemptTokens& t) { t.invalidate(); }, false},
        {"another wait", [](AttemptTokens& t) { t.next(); }, false},
        {"the answer taken already", [](AttemptTokens& t) { ASSERT_TRUE(t.take({t.current()})); }, false},
        {"stopped", [](AttemptTokens& t) { t.stop(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AttemptTokens tokens;
        const AttemptTokens::Token token = tokens.next();
        EXPECT_TRUE(tokens.valid(token));
        c.between(tokens);
        EXPECT_EQ(tokens.valid(token), c.taken);
        EXPECT_EQ(tokens.take(token), c.taken);
        EXPECT_FALSE(tokens.take(token)) << "a second answer to the same wait";
    }
}

TEST(AttemptTokensTest, LateAnswersOfEveryEarlierWaitAreStale) {
    AttemptTokens tokens;
    std::vector<AttemptTokens::Token> earlier;
    for (int i = 0; i < 5; ++i)
        earlier.push_back(tokens.next());
    const AttemptTokens::Token current = tokens.next();
    for (const auto token : earlier)
        EXPECT_FALSE(tokens.take(token));
    EXPECT_TRUE(tokens.take(current)) << "stale answers leave the current wait alone";
}

TEST(AttemptTokensTest, AfterStopNoTokenIsValidNotEvenANewOne) {
    AttemptTokens tokens;
    const AttemptTokens::Token before = tokens.next();
    tokens.stop();
    EXPECT_TRUE(tokens.stopped());
    const AttemptTokens::Token after = tokens.next();
    EXPECT_FALSE(tokens.take(before));
    EXPECT_FALSE(tokens.take(after));
    EXPECT_FALSE(tokens.valid(AttemptTokens::Token{}));
    tokens.invalidate();
    EXPECT_FALSE(tokens.take(tokens.next()));
}

} // namespace
