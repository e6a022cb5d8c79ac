#pragma once
// Session with the firmware status service and the two status requests.

#include "interfaces/active_object.h"
#include "interfaces/fmvli.h"

#include <memory>

namespace zell::dvcprx::rdx_tarvo {

// Traces the status the service reports; depends on nothing of the Fmvl, so a late
// reply finds nothing gone.
class StatusReplySink : public zell::iface::fmvli::IStatusReply {
public:
    StatusReplySink() = default;
    void reportStatus(zell::iface::fmvli::Status status) override;
    ~StatusReplySink() override;
};

class Fmvl : public std::enable_shared_from_this<Fmvl> {
public:
    Fmvl();
    virtual ~Fmvl();
    Fmvl(const Fmvl&) = delete;
    Fmvl& operator=(const Fmvl&) = delete;

    // All on the caller's thread.
    void connectIPC();
    void disconnectIPC();
    void sendFmvlRequest1();
    void sendFmvlRequest2();

private:
    using Request =
        int (zell::iface::fmvli::FmvlSession::*)(std::shared_ptr<zell::iface::fmvli::IStatusReply>);
    void request(Request operation, const char* function);

    std::shared_ptr<zell::iface::ao::IActiveObject> mActiveObject;
    std::shared_ptr<zell::iface::fmvli::FmvlSession> mSession;
};

} // namespace zell::dvcprx::rdx_tarvo
