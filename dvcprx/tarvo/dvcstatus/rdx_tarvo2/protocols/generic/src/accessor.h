#pragma once
// STUB: public surface the module relies on; the accessor work replaces the rest.
#include "componentclients.h"
#include <memory>
namespace zell::dvcprx::rdx_tarvo {
class Accessor : public std::enable_shared_from_this<Accessor> {
public:
    explicit Accessor(IAccessorClient* client) : mClient(client) {}
    virtual ~Accessor() = default;
    void connectIPC() {}
    void disconnectIPC() {}
    void connectDevice() {}
    void disconnectDevice() {}
protected:
    IAccessorClient* mClient;
};
} // namespace zell::dvcprx::rdx_tarvo
