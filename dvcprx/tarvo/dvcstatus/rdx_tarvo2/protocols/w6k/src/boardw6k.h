#pragma once
// STUB
#include "../../generic/src/board.h"
namespace zell::dvcprx::rdx_tarvo {
class BoardW6K : public Board {
public:
    void connectIPC() override {}
    void disconnectIPC() override {}
    void reportPrinterReady() override {}
};
} // namespace zell::dvcprx::rdx_tarvo
