/*
 * Splits a module's life into separately called phases, from initialisation and registration
 * through recovery and start to stop, disconnect and terminate. A concrete module derives from
 * Module, hands its name to the constructor and overrides just the phases it has work for. The
 * static lookup takes that same name and returns the bare interface, so modules can reach each
 * other without knowing the concrete class.
 */
#pragma once
#include "interfaces/platform_api.h"

ZELL_PLATFORM_API_BEGIN
#include <string>

namespace zell::iface::vel2 {

class IModule {
public:
    // Virtual, so that deleting a module through an IModule pointer runs the derived destructor.
    virtual ~IModule() = default;
    virtual void initModule() = 0;
    virtual void infraRegisterModule() = 0;
    virtual void registerModule() = 0;
    virtual void connectModule() = 0;
    virtual void recoverInternalModule() = 0;
    virtual void recoverSynchronizeModule() = 0;
    virtual void recoverCleanupModule() = 0;
    virtual void startupExternalModule() = 0;
    virtual void prepareModule() = 0;
    virtual void startModule() = 0;
    virtual void stopModule() = 0;
    virtual void infraStopModule() = 0;
    virtual void disconnectModule() = 0;
    virtual void terminateModule() = 0;
};

// The host's module base: records the module under its name. Phases not overridden
// confirm at once.
class ZELL_PLATFORM_API Module : public IModule {
public:
    explicit Module(const std::string& name);
    ~Module() override;
    // No copies: a module is recorded under its name, and a copy would be a second object claiming
    // the same one.
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    static IModule* GetModule(const std::string& name);

    void initModule() override;
    void infraRegisterModule() override;
    void registerModule() override;
    void connectModule() override;
    void recoverInternalModule() override;
    void recoverSynchronizeModule() override;
    void recoverCleanupModule() override;
    void startupExternalModule() override;
    void prepareModule() override;
    void startModule() override;
    void stopModule() override;
    void infraStopModule() override;
    void disconnectModule() override;
    void terminateModule() override;

    const std::string& moduleName() const { return mName; }

protected:
    // An override replaces the base phase together with its immediate confirmation, so the derived
    // class makes the matching call below itself once the phase is done.
    void confirmRegisterModule();
    void confirmConnectModule();
    void confirmDisconnectModule();
    void confirmTerminateModule();

private:
    std::string mName;
};

} // namespace zell::iface::vel2

ZELL_PLATFORM_API_END
