#pragma once
// STUB: public surface the module relies on; the peripheral work replaces the rest.
#include "componentclients.h"
#include <cstdint>
#include <memory>
namespace zell::dvcprx::rdx_tarvo {
class Ping : public std::enable_shared_from_this<Ping> {
public:
    explicit Ping(IPingClient* client) : mClient(client) {}
    virtual ~Ping() = default;
    void ping(std::uint32_t timeoutMs) { (void)timeoutMs; }
private:
    IPingClient* mClient;
};
} // namespace zell::dvcprx::rdx_tarvo
