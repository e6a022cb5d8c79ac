// The library's one module object and its only export.
#include "w6k/protocolsw6k.h"

#include "interfaces/module_entry.h"

#include <memory>
#include <string>

namespace {
// Built while the library loads, released when it unloads.
const std::shared_ptr<zell::dvcprx::rdx_tarvo::ProtocolsW6K> gModule =
    std::make_shared<zell::dvcprx::rdx_tarvo::ProtocolsW6K>();
} // namespace

extern "C" RDX_MODULE_ENTRY_API zell::iface::vel2::IModule* RDX_MODULE_CALL
GetVel2Module(const std::string& name) {
    return zell::iface::vel2::Module::GetModule(name);
}
