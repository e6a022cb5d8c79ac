#pragma once
// Whether an asynchronous answer still belongs to what its component waits for, decided in
// one place. Each wait (a request's reply, a sequence's end, a timer) is handed a token;
// starting another wait, a new attempt, the device going and the component stopping make
// every token handed out before invalid. An answer whose token is invalid is dropped.
// Kept in the component's state: used on its thread only, where its answers' tasks run.

#include <cstdint>

namespace zell::dvcprx::rdx_tarvo {

class AttemptTokens {
public:
    // What an answer carries back.
    struct Token {
        std::uint64_t value = 0; // 0: never valid
    };

    // The token of a new wait; those handed out before are invalid from now on. Once
    // stopped, an invalid one.
    Token next() {
        invalidate();
        return {mStopped ? 0 : mCurrent};
    }
    // Whether the token is still the current one.
    bool valid(Token token) const { return !mStopped && token.value != 0 && token.value == mCurrent; }
    // An answer to the current wait is taken: a second answer to the same wait is stale.
    bool take(Token token) {
        if (!valid(token)) return false;
        invalidate();
        return true;
    }
    // Every token handed out so far is invalid.
    void invalidate() { ++mCurrent; }
    // For good: no token, however late or new, is valid again.
    void stop() {
        mStopped = true;
        invalidate();
    }
    bool stopped() const { return mStopped; }
    // For traces.
    std::uint64_t current() const { return mCurrent; }

private:
    std::uint64_t mCurrent = 1;
    bool mStopped = false;
};

} // namespace zell::dvcprx::rdx_tarvo
