// The library's one module object and its only export.
#include "w6k/protocolsw6k.h"

#include <memory>
#include <string>

#if defined(_WIN32)
#define RDX_MODULE_EXPORT __declspec(dllexport)
#else
#define RDX_MODULE_EXPORT __attribute__((visibility("default")))
#endif

namespace {
// Built while the library loads, released when it unloads.
const std::shared_ptr<zell::dvcprx::rdx_tarvo::ProtocolsW6K> gModule =
    std::make_shared<zell::dvcprx::rdx_tarvo::ProtocolsW6K>();
} // namespace

extern "C" RDX_MODULE_EXPORT zell::iface::vel2::IModule* GetVel2Module(const std::string& name) {
    return zell::iface::vel2::Module::GetModule(name);
}
