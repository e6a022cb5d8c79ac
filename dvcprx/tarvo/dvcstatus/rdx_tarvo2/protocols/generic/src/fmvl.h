#pragma once
// STUB: public surface the module relies on; the peripheral work replaces the rest.
#include <memory>
namespace zell::dvcprx::rdx_tarvo {
class Fmvl : public std::enable_shared_from_this<Fmvl> {
public:
    Fmvl() = default;
    virtual ~Fmvl() = default;
    void connectIPC() {}
    void disconnectIPC() {}
    void sendFmvlRequest1() {}
    void sendFmvlRequest2() {}
};
} // namespace zell::dvcprx::rdx_tarvo
