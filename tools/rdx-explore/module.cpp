/*
 * Builds the module's Ping and accessor for a run and converts test faults to and from their
 * script names. Under the two order-matching faults, journal calls pass through the module to its
 * accessor, which numbers each wait and checks sequence ends against those numbers. An end must
 * therefore arrive after the call that asked for it was journaled.
 */
#include "rdx-explore/module.h"

#include <initializer_list>

namespace rdxexplore {

void OrderMatchingAccessor::journaled(const std::string& call) {
    if (call == "accessor.startConnectSequence") return mConnects.push_back(++mWaits);
    if (call == "accessor.startDisconnectSequence") return mDisconnects.push_back(++mWaits);
    // No return here: an attach or detach must also reach the flag updates below.
    if (call == "accessor.attachDevice" || call == "accessor.detachDevice" || call == "accessor.send")
        ++mWaits;
    if (call == "accessor.attachDevice") mAttached = true;
    if (call == "accessor.detachDevice") mAttached = false;
}

void OrderMatchingAccessor::connectSequenceComplete() {
    if (current(mConnects)) AccessorW6K::connectSequenceComplete();
}

void OrderMatchingAccessor::disconnectSequenceComplete() {
    if (current(mDisconnects)) AccessorW6K::disconnectSequenceComplete();
}

void OrderMatchingAccessor::connectionError() {
    // It stood for the end of the connect sequences not ended yet, and was dropped while
    // nothing was attached.
    if (mAttached || mErrorClearsWhileIdle) mConnects.clear();
    AccessorW6K::connectionError();
}

// Pops the entry even when it is stale, so the next end meets the next sequence. With connects
// numbered 1 and 2, the first end compares 1 with 2 and is dropped; the second matches.
bool OrderMatchingAccessor::current(std::deque<std::uint64_t>& asked) {
    if (asked.empty()) return false;
    const std::uint64_t wait = asked.front();
    asked.pop_front();
    return wait == mWaits;
}

std::shared_ptr<zell::dvcprx::rdx_tarvo::Ping> Module::createPing() {
    *mPingGone = false;
    return std::make_shared<TrackedPing>(static_cast<zell::dvcprx::rdx_tarvo::IPingClient*>(this), mPingGone);
}

std::shared_ptr<zell::dvcprx::rdx_tarvo::Accessor> Module::createAccessor() {
    if (mFault != TestFault::OrderMatching && mFault != TestFault::OrderMatchingErrorClearsWhileIdle)
        return ProtocolsW6K::createAccessor();
    auto accessor =
        std::make_shared<OrderMatchingAccessor>(static_cast<zell::dvcprx::rdx_tarvo::IAccessorClient*>(this),
                                                mFault == TestFault::OrderMatchingErrorClearsWhileIdle);
    // Held weakly, so journal forwarding does not prolong the accessor's life.
    mOrderMatching = accessor;
    return accessor;
}

void Module::journaled(const std::string& call) {
    if (const auto accessor = mOrderMatching.lock()) accessor->journaled(call);
}

const char* testFaultName(TestFault fault) {
    switch (fault) {
    case TestFault::PingWhileConnected:
        return "ping-while-connected";
    case TestFault::SequenceEndsNeverSent:
        return "sequence-ends-never-sent";
    case TestFault::OrderMatching:
        return "order-matching";
    case TestFault::OrderMatchingErrorClearsWhileIdle:
        return "order-matching-error-clears-while-idle";
    default:
        return "none";
    }
}

// Inverts testFaultName by trying each listed fault; a new one needs adding in both places. "none"
// yields None, an unknown name nullopt.
std::optional<TestFault> testFaultNamed(const std::string& name) {
    for (TestFault f : {TestFault::None, TestFault::PingWhileConnected, TestFault::SequenceEndsNeverSent,
                        TestFault::OrderMatching, TestFault::OrderMatchingErrorClearsWhileIdle})
        if (name == testFaultName(f)) return f;
    return std::nullopt;
}

} // namespace rdxexplore
