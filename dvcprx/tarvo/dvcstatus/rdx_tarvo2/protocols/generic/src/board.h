#pragma once
// STUB: public surface the module relies on; the peripheral work replaces the rest.
#include <memory>
namespace zell::dvcprx::rdx_tarvo {
class Board : public std::enable_shared_from_this<Board> {
public:
    virtual ~Board() = default;
    virtual void connectIPC() = 0;
    virtual void disconnectIPC() = 0;
    virtual void reportPrinterReady() = 0;
};
} // namespace zell::dvcprx::rdx_tarvo
