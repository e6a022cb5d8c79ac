#pragma once
// The module as the explorer builds it: its Ping tracked, and with a test fault its
// accessor matching sequence ends by order.

#include "rdx-explore/explorer.h"

#include "w6k/accessorw6k.h"
#include "w6k/protocolsw6k.h"

#include <deque>
#include <memory>
#include <string>

namespace rdxexplore {

class TrackedPing : public zell::dvcprx::rdx_tarvo::Ping {
public:
    TrackedPing(zell::dvcprx::rdx_tarvo::IPingClient* client, bool* gone) : Ping(client), mGone(gone) {}
    ~TrackedPing() override { *mGone = true; }

private:
    bool* mGone;
};

// The accessor with its sequence ends matched by order, as it once was, for the mutation
// runs that show the liveness check finds what that wedges. Each end is taken for the oldest
// sequence of its kind asked for and not ended; it counts only if no other wait (an attach,
// a detach, a request, a sequence) began after that sequence was asked. Fed from the
// journal, on the scheduler's one thread.
class OrderMatchingAccessor : public zell::dvcprx::rdx_tarvo::AccessorW6K {
public:
    OrderMatchingAccessor(zell::dvcprx::rdx_tarvo::IAccessorClient* client, bool errorClearsWhileIdle)
        : AccessorW6K(client), mErrorClearsWhileIdle(errorClearsWhileIdle) {}
    void journaled(const std::string& call);
    void connectSequenceComplete() override;
    void disconnectSequenceComplete() override;
    void connectionError() override;

private:
    bool current(std::deque<std::uint64_t>& asked);

    const bool mErrorClearsWhileIdle;
    bool mAttached = false;
    std::uint64_t mWaits = 0;
    std::deque<std::uint64_t> mConnects, mDisconnects;
};

class Module : public zell::dvcprx::rdx_tarvo::ProtocolsW6K {
public:
    Module(bool* pingGone, TestFault fault) : mPingGone(pingGone), mFault(fault) {}
    std::shared_ptr<zell::dvcprx::rdx_tarvo::Ping> createPing() override;
    std::shared_ptr<zell::dvcprx::rdx_tarvo::Accessor> createAccessor() override;
    void journaled(const std::string& call);

private:
    bool* mPingGone;
    const TestFault mFault;
    std::weak_ptr<OrderMatchingAccessor> mOrderMatching;
};

} // namespace rdxexplore
