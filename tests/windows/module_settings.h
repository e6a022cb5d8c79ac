#pragma once
// Settings the module needs to run its phases: loop-back addresses and throwaway
// credentials made at run time.
#include "platform/platform.h"
#include "platform/sim/engine.h"

namespace rdxtest {

inline void setModuleSettings() {
    zell::platform::setSetting("RDX_ENGINE_ADDRESS", "127.0.0.2");
    zell::platform::setSetting("RDX_CONTROLLER_ADDRESS", "127.0.0.1");
    const zell::platform::sim::Credentials credentials = zell::platform::sim::throwawayCredentials();
    zell::platform::setSetting("RDX_ADMIN_USER", credentials.user);
    zell::platform::setSetting("RDX_ADMIN_CODE", credentials.code);
    zell::platform::setSetting("RDX_DEVICE_SECRET", credentials.secret);
}

inline constexpr const char* kModuleLibrary = "rdx_protocols.dll";
inline constexpr const char* kModuleName = "RDX_PROTOCOLS Module";

} // namespace rdxtest
