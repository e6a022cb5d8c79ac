#include "w6k/boardw6k.h"

#include "interfaces/logging.h"

namespace zell::dvcprx::rdx_tarvo {

namespace {
constexpr const char* kClientName = "DDIPrinterReadyClient";
}

DDIPrinterReadyClient::~DDIPrinterReadyClient() {
    RDX_TRACE_EMPTY(2, "zell::dvcprx::rdx_tarvo::DDIPrinterReadyClient::~DDIPrinterReadyClient");
}

void DDIPrinterReadyClient::connected() {
    RDX_TRACE(2, "zell::dvcprx::rdx_tarvo::DDIPrinterReadyClient::connected", "(ignored)");
}

void DDIPrinterReadyClient::disconnected() {
    RDX_TRACE(2, "zell::dvcprx::rdx_tarvo::DDIPrinterReadyClient::disconnected", "(ignored)");
}

BoardW6K::~BoardW6K() {
    RDX_TRACE_EMPTY(2, "zell::dvcprx::rdx_tarvo::BoardW6K::~BoardW6K");
    // Released without its disconnect: withdraw what we registered.
    if (mTransfer && mStatusClient) mTransfer->removeStatusClient(mStatusClient);
    // After disconnectIPC both handles are already empty, so the client is not withdrawn a second
    // time.
    mStatusClient.reset();
    mTransfer.reset();
}

void BoardW6K::connectIPC() {
    mStatusClient = std::make_shared<DDIPrinterReadyClient>(this);
    mTransfer = zell::iface::transferi::ITransfer::Connect();
    if (!mTransfer) {
        RDX_TRACE(1, "zell::dvcprx::rdx_tarvo::BoardW6K::connectIPC",
                  "Transfer service unavailable: not connected");
        // Leaves both handles empty again, so a later disconnectIPC or destructor finds nothing to
        // withdraw.
        mStatusClient.reset();
        return;
    }
    mTransfer->addStatusClient(kClientName, mStatusClient);
}

void BoardW6K::disconnectIPC() {
    if (!mTransfer || !mStatusClient) {
        RDX_TRACE(1, "zell::dvcprx::rdx_tarvo::BoardW6K::disconnectIPC",
                  "Board not connected: nothing to withdraw");
    } else {
        mTransfer->removeStatusClient(mStatusClient);
    }
    // Cleared on both paths, so a repeated disconnectIPC only traces and connectIPC can start
    // afresh.
    mStatusClient.reset();
    mTransfer.reset();
}

void BoardW6K::reportPrinterReady() {
    if (!mTransfer) {
        RDX_TRACE(1, "zell::dvcprx::rdx_tarvo::BoardW6K::reportPrinterReady",
                  "Board not connected: printer ready not reported");
        return;
    }
    const int result = mTransfer->setPrinterReady();
    RDX_TRACE(2, "zell::dvcprx::rdx_tarvo::BoardW6K::reportPrinterReady", "setPrinterReady [result=%d]",
              result);
}

} // namespace zell::dvcprx::rdx_tarvo
