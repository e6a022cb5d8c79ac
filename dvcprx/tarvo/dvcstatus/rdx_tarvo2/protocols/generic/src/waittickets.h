#pragma once
// Whether an asynchronous answer still belongs to what its component waits for, decided in
// one place. Each wait (a request's reply) is handed a ticket; starting another wait, a new
// attempt, the device going and the component stopping make every ticket handed out before
// invalid. An answer whose ticket is invalid is dropped.
// Kept in the component's state: used on its thread only, where its answers' tasks run.

#include <cstdint>

namespace zell::dvcprx::rdx_tarvo {

class WaitTickets {
public:
    // What an answer carries back.
    struct Ticket {
        std::uint64_t value = 0; // 0: never valid
    };

    // The ticket of a new wait; those handed out before are invalid from now on. Once
    // stopped, an invalid one.
    Ticket next() {
        invalidate();
        return {mStopped ? 0 : mCurrent};
    }
    // Whether the ticket is still the current one.
    bool valid(Ticket ticket) const { return !mStopped && ticket.value != 0 && ticket.value == mCurrent; }
    // An answer to the current wait is taken: a second answer to the same wait is stale.
    bool take(Ticket ticket) {
        if (!valid(ticket)) return false;
        invalidate();
        return true;
    }
    // Every ticket handed out so far is invalid.
    void invalidate() { ++mCurrent; }
    // For good: no ticket, however late or new, is valid again.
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
