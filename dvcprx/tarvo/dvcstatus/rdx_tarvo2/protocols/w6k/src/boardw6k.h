/*
 * Couples the board's connection to the lifetime of one status client. The board shares ownership
 * of the client, which points back with a plain pointer and so does not keep the board alive.
 */
#pragma once
// The W6K board: a printer-ready status client registered with the transfer service
// while connected.

#include "generic/board.h"

#include "interfaces/transferi.h"

#include <memory>

namespace zell::dvcprx::rdx_tarvo {

class BoardW6K;

class DDIPrinterReadyClient : public zell::iface::transferi::IStatusClient {
public:
    explicit DDIPrinterReadyClient(BoardW6K* board) : mBoard(board) {}
    ~DDIPrinterReadyClient() override;
    void connected() override;
    void disconnected() override;

private:
    [[maybe_unused]] BoardW6K* mBoard;
};

class BoardW6K : public Board {
public:
    BoardW6K() = default;
    ~BoardW6K() override;

    void connectIPC() override;
    void disconnectIPC() override;
    void reportPrinterReady() override;

private:
    std::shared_ptr<zell::iface::transferi::ITransfer> mTransfer;
    // Kept after registration because removeStatusClient must be given the same client that
    // addStatusClient received.
    std::shared_ptr<DDIPrinterReadyClient> mStatusClient;
};

} // namespace zell::dvcprx::rdx_tarvo
