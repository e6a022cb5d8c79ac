/*
 * Opens a session with the firmware status service and sends its two requests through one helper.
 * Each request takes a fresh sink that traces the status, so no answer comes back to the Fmvl. The
 * session pointer decides what happens: it is null before connectIPC, after disconnectIPC and when
 * the service is unavailable, and a request is then dropped with a trace.
 */
#include "generic/fmvl.h"

#include "interfaces/logging.h"

#include <sstream>
#include <string>

namespace zell::dvcprx::rdx_tarvo {

void StatusReplySink::reportStatus(zell::iface::fmvli::Status status) {
    std::ostringstream text;
    text << status;
    RDX_TRACE(2, "zell::dvcprx::rdx_tarvo::StatusReplySink::reportStatus", "%s", text.str().c_str());
}

StatusReplySink::~StatusReplySink() {
    RDX_TRACE_EMPTY(2, "zell::dvcprx::rdx_tarvo::StatusReplySink::~StatusReplySink");
}

Fmvl::Fmvl()
    : mActiveObject(zell::iface::ao::IObjectFactory::GetObjectFactory()->createActiveObject("RDX Fmvl")) {}

Fmvl::~Fmvl() {
    RDX_TRACE_EMPTY(2, "zell::dvcprx::rdx_tarvo::Fmvl::~Fmvl");
    mSession.reset();
    mActiveObject.reset();
}

void Fmvl::connectIPC() {
    constexpr const char* kFn = "zell::dvcprx::rdx_tarvo::Fmvl::connectIPC";
    RDX_TRACE(1, kFn, "Fmvl::connectIPC");
    auto service = zell::iface::fmvli::IFmvl::Connect();
    if (!service) {
        RDX_TRACE(1, kFn, "Firmware status service unavailable: no session");
        // Lets go of a session from an earlier connect, so that later requests are dropped instead
        // of going out on it.
        mSession.reset();
        return;
    }
    mSession = service->openSession("RDX");
}

void Fmvl::disconnectIPC() {
    RDX_TRACE(1, "zell::dvcprx::rdx_tarvo::Fmvl::disconnectIPC", "Fmvl::disconnectIPC");
    mSession.reset();
}

void Fmvl::sendFmvlRequest1() {
    request(&zell::iface::fmvli::FmvlSession::request1, "zell::dvcprx::rdx_tarvo::Fmvl::sendFmvlRequest1");
}

void Fmvl::sendFmvlRequest2() {
    request(&zell::iface::fmvli::FmvlSession::request2, "zell::dvcprx::rdx_tarvo::Fmvl::sendFmvlRequest2");
}

// The caller passes its own name so that the trace tells which of the two requests was dropped.
void Fmvl::request(Request operation, const char* function) {
    if (!mSession) {
        RDX_TRACE(1, function, "No firmware status session: request dropped");
        return;
    }
    ((*mSession).*operation)(std::make_shared<StatusReplySink>());
}

} // namespace zell::dvcprx::rdx_tarvo
