/*
 * Reaches the SSM manager through Connect and opens named sessions on it, whose one request, a
 * reboot, returns nothing to check.
 */
#pragma once
// The SSM manager.
#include "interfaces/platform_api.h"

ZELL_PLATFORM_API_BEGIN
#include "interfaces/ireference.h"

#include <memory>
#include <string>

namespace zell::iface::ssm2i {

class SsmSession : public IReference {
public:
    virtual void requestReboot() = 0;
};

class ISsmManager : public IReference {
public:
    ZELL_PLATFORM_API static std::shared_ptr<ISsmManager> Connect();
    virtual std::shared_ptr<SsmSession> openSession(const std::string& name) = 0;
};

} // namespace zell::iface::ssm2i

ZELL_PLATFORM_API_END
