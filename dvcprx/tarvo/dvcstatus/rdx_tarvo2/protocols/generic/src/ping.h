#pragma once
// ICMP echo check of the engine's address on the internal engine link.

#include "componentclients.h"

#include "proglibs/interfaces/active_object.h"

#include <cstdint>
#include <memory>
#include <string>

namespace zell::dvcprx::rdx_tarvo {

class Ping : public std::enable_shared_from_this<Ping> {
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

private:
    void check(std::uint32_t timeoutMs);

    std::shared_ptr<zell::iface::ao::IActiveObject> mActiveObject;
    zell::iface::ao::Inner<InnerData> mInner;
    IPingClient* mClient;
};

} // namespace zell::dvcprx::rdx_tarvo
