/*
 * Connects to the transfer service, registers clients for its connection changes and marks the
 * printer as ready.
 */
#pragma once
// The transfer service (printer-ready status).
#include "interfaces/platform_api.h"

ZELL_PLATFORM_API_BEGIN
#include "interfaces/ireference.h"

#include <memory>
#include <string>

namespace zell::iface::transferi {

class IStatusClient : public IReference {
public:
    virtual void connected() = 0;
    virtual void disconnected() = 0;
};

class ITransfer : public IReference {
public:
    ZELL_PLATFORM_API static std::shared_ptr<ITransfer> Connect();
    virtual void addStatusClient(const std::string& name, std::shared_ptr<IStatusClient> client) = 0;
    // Takes the handle and not the name, so keep the one given to addStatusClient.
    virtual void removeStatusClient(std::shared_ptr<IStatusClient> client) = 0;
    virtual int setPrinterReady() = 0;
};

} // namespace zell::iface::transferi

ZELL_PLATFORM_API_END
