#pragma once
// Settings the module needs to run its phases: loop-back addresses and throwaway
// credentials made at run time.
#include "tests/support/settings.h"

namespace rdxtest {

inline void setModuleSettings() {
    setAddresses("127.0.0.2", kLoopback);
    setThrowawayCredentials();
}

inline constexpr const char* kModuleLibrary = "rdx_protocols.dll";
inline constexpr const char* kModuleName = "RDX_PROTOCOLS Module";

} // namespace rdxtest
