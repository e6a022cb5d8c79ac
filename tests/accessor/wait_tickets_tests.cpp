// The wait tickets on their own: which answers they still take.
#include "generic/waittickets.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using zell::dvcprx::rdx_tarvo::WaitTickets;

struct TicketCase {
    std::string name;
    // What the owner does between handing the ticket out and its answer coming.
    std::function<void(WaitTickets&)> between;
    bool taken;
};

TEST(WaitTicketsTest, AnAnswerIsTakenOnlyWhileItsWaitIsTheCurrentOne) {
    const std::vector<TicketCase> cases = {
        {"nothing in between", [](WaitTickets&) {}, true},
        {"a new attempt", [](WaitTickets& t) { t.invalidate(); }, false},
        {"another wait", [](WaitTickets& t) { t.next(); }, false},
        {"the answer taken already", [](WaitTickets& t) { ASSERT_TRUE(t.take({t.current()})); }, false},
        {"stopped", [](WaitTickets& t) { t.stop(); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WaitTickets tickets;
        const WaitTickets::Ticket ticket = tickets.next();
        EXPECT_TRUE(tickets.valid(ticket));
        c.between(tickets);
        EXPECT_EQ(tickets.valid(ticket), c.taken);
        EXPECT_EQ(tickets.take(ticket), c.taken);
        EXPECT_FALSE(tickets.take(ticket)) << "a second answer to the same wait";
    }
}

TEST(WaitTicketsTest, LateAnswersOfEveryEarlierWaitAreStale) {
    WaitTickets tickets;
    std::vector<WaitTickets::Ticket> earlier;
    for (int i = 0; i < 5; ++i)
        earlier.push_back(tickets.next());
    const WaitTickets::Ticket current = tickets.next();
    for (const auto ticket : earlier)
        EXPECT_FALSE(tickets.take(ticket));
    EXPECT_TRUE(tickets.take(current)) << "stale answers leave the current wait alone";
}

TEST(WaitTicketsTest, AfterStopNoTicketIsValidNotEvenANewOne) {
    WaitTickets tickets;
    const WaitTickets::Ticket before = tickets.next();
    tickets.stop();
    EXPECT_TRUE(tickets.stopped());
    const WaitTickets::Ticket after = tickets.next();
    EXPECT_FALSE(tickets.take(before));
    EXPECT_FALSE(tickets.take(after));
    EXPECT_FALSE(tickets.valid(WaitTickets::Ticket{}));
    tickets.invalidate();
    EXPECT_FALSE(tickets.take(tickets.next()));
}

} // namespace
