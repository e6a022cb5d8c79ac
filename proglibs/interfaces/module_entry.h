#pragma once
// The module library's one export, which a host looks up by name once it has loaded the
// library (LoadLibraryA and GetProcAddress, or dlopen and dlsym). Hosts never link a
// module library; only the module's entry file defines the function.
#include "interfaces/vel2.h"

#include <string>

#if defined(_WIN32)
// Plain cdecl, so that the export keeps its undecorated name on 32-bit Windows.
#define RDX_MODULE_CALL __cdecl
#if defined(RDX_MODULE_BUILD)
#define RDX_MODULE_ENTRY_API __declspec(dllexport)
#else
#define RDX_MODULE_ENTRY_API
#endif
#else
#define RDX_MODULE_CALL
#define RDX_MODULE_ENTRY_API __attribute__((visibility("default")))
#endif

extern "C" {
// The module the library built under `name` ("RDX_PROTOCOLS Module"), or what the module
// host's lookup answers for another name. The host keeps no ownership of the result.
RDX_MODULE_ENTRY_API zell::iface::vel2::IModule* RDX_MODULE_CALL GetVel2Module(const std::string& name);
}

namespace zell::iface::vel2 {

// What a host casts the looked-up symbol to.
using GetVel2ModuleFunction = IModule*(RDX_MODULE_CALL*)(const std::string& name);
// The name to look up.
inline constexpr const char* kModuleEntryName = "GetVel2Module";

} // namespace zell::iface::vel2
