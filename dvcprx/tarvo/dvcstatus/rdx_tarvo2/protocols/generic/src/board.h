#pragma once
// The module's connection to the transfer service for the printer-ready status; each engine
// variant carries the operations out.

#include "interfaces/active_object.h"

#include <memory>

namespace zell::dvcprx::rdx_tarvo {

class Board : public std::enable_shared_from_this<Board> {
public:
    Board();
    virtual ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    virtual void connectIPC() = 0;
    virtual void disconnectIPC() = 0;
    virtual void reportPrinterReady() = 0;

private:
    std::shared_ptr<zell::iface::ao::IActiveObject> mActiveObject;
};

} // namespace zell::dvcprx::rdx_tarvo
