#pragma once
// ICMP echo check of the engine's address on the internal engine link.

#include "generic/component.h"
#include "generic/componentclients.h"

#include "interfaces/active_object.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zell::dvcprx::rdx_tarvo {

class Ping : public ActiveComponent<Ping>, public IComponentEnd {
public:
    // Both addresses are fixed here: the loop-back address when the engine runs locally,
    // else the controller's and the engine's address from the settings.
    struct InnerData {
        InnerData();
        std::string mSourceAddress;
        std::string mDestinationAddress;
    };

    explicit Ping(IPingClient* client);
    virtual ~Ping();
    Ping(const Ping&) = delete;
    Ping& operator=(const Ping&) = delete;

    // Any thread: queues one check; its outcome reaches the client on the Ping's thread.
    void ping(std::uint32_t timeoutMs);

    // Once, before the first check: the client's owner, checked before each outcome.
    void bindClientOwner(std::weak_ptr<const void> owner);
    // IComponentEnd: the echo under way is ended early, and endTasks waits for its check
    // (from another thread). A check opens and closes its own handle: no session to close.
    void endTasks() override;
    void endSessions() override {}

    // What a check in flight shares with its Ping, so that the Ping can go without waiting
    // for the echo: the client, and the ICMP handle in use, which the Ping closes to end
    // the echo early.
    struct Shared;

private:
    static void check(const InnerData& data, const std::shared_ptr<Shared>& shared, std::uint32_t timeoutMs);

    zell::iface::ao::Inner<InnerData> mInner;
    std::shared_ptr<Shared> mShared;
};

} // namespace zell::dvcprx::rdx_tarvo
