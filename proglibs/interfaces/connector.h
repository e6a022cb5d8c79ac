#pragma once
// The platform connector through which modules find each other.
#include "interfaces/platform_api.h"

ZELL_PLATFORM_API_BEGIN
#include "interfaces/ireference.h"
#include "interfaces/rdx_protocols.h"
#include "interfaces/timeservice.h"

#include <memory>

namespace zell::dvcprx::rdx_tarvo {

class ErrorReporter : public zell::iface::IReference {
public:
    virtual void reportError(int code) = 0;
};

class IConnector : public zell::iface::IReference {
public:
    ZELL_PLATFORM_API static std::shared_ptr<IConnector> getConnector();

    // Kept until an empty handle is given in its place.
    virtual void setControllerStateProtocols(std::shared_ptr<IControllerStateProtocols> protocols) = 0;
    virtual void setPrinterStateProtocols(std::shared_ptr<IPrinterStateProtocols> protocols) = 0;
    virtual std::shared_ptr<zell::proglibs::timeservice::ITimeService> getTimeService() = 0;
    virtual std::shared_ptr<ErrorReporter> getErrorReporter() = 0;
    virtual bool isLocalEngine() = 0;

    // How the clients find the module.
    virtual std::shared_ptr<IControllerStateProtocols> getControllerStateProtocols() = 0;
    virtual std::shared_ptr<IPrinterStateProtocols> getPrinterStateProtocols() = 0;
};

} // namespace zell::dvcprx::rdx_tarvo

ZELL_PLATFORM_API_END
