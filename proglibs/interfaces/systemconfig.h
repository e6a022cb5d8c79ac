/*
 * Leads from Connect to a named session, and from there to the objects that commit plug and play
 * and set device information.
 */
#pragma once
// The system configuration service.
#include "interfaces/platform_api.h"

ZELL_PLATFORM_API_BEGIN
#include "interfaces/ireference.h"

#include <memory>
#include <string>

namespace zell::iface::systemconfig {

class PlugAndPlay : public IReference {
public:
    virtual int commit() = 0;
};

class DeviceInfo : public IReference {
public:
    // All four parameters are ints, so the compiler won't catch arguments given in the wrong
    // order.
    virtual void setDeviceInfo(int a, int b, int c, int d) = 0;
};

class SystemConfigSession : public IReference {
public:
    virtual void close() = 0;
    virtual std::shared_ptr<PlugAndPlay> getPlugAndPlay() = 0;
    virtual std::shared_ptr<DeviceInfo> getDeviceInfo() = 0;
};

class ISystemConfig : public IReference {
public:
    ZELL_PLATFORM_API static std::shared_ptr<ISystemConfig> Connect();
    virtual std::shared_ptr<SystemConfigSession> openSession(const std::string& name) = 0;
};

} // namespace zell::iface::systemconfig

ZELL_PLATFORM_API_END
