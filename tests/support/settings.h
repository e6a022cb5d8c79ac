#pragma once
// The settings tests give the module: the engine link's addresses and throwaway credentials
// made at run time, never whatever the environment of the run holds.
#include "platform/platform.h"
#include "platform/sim/engine.h"
#include "interfaces/settings.h"

#include <string>

namespace rdxtest {

inline constexpr const char* kLoopback = "127.0.0.1";

inline void setAddresses(const std::string& engine = kLoopback, const std::string& controller = kLoopback) {
    zell::platform::setSetting(zell::iface::settings::kEngineAddress, engine);
    zell::platform::setSetting(zell::iface::settings::kControllerAddress, controller);
}

inline void setCredentials(const zell::platform::sim::Credentials& credentials) {
    zell::platform::setSetting(zell::iface::settings::kAdminUser, credentials.user);
    zell::platform::setSetting(zell::iface::settings::kAdminCode, credentials.code);
    zell::platform::setSetting(zell::iface::settings::kDeviceSecret, credentials.secret);
}

// Fresh credentials, set; returned for tests that look at what the module made of them.
inline zell::platform::sim::Credentials setThrowawayCredentials() {
    const zell::platform::sim::Credentials credentials = zell::platform::sim::throwawayCredentials();
    setCredentials(credentials);
    return credentials;
}

} // namespace rdxtest
