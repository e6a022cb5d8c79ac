// The library's one module object and its only export.
#include "w6k/protocolsw6k.h"

#include "interfaces/module_entry.h"

#include <memory>
#include <string>

namespace {
// Built while the library loads, ended when it unloads: a host may unload as soon as the
// terminate phase has confirmed, while that phase's task is still on its way out. The
// statics its sessions' callbacks read are built first, so they are destroyed after it.
struct ModuleHolder {
    std::shared_ptr<zell::dvcprx::rdx_tarvo::ProtocolsW6K> module =
        (zell::dvcprx::rdx_tarvo::Protocols::prepareStatics(),
         std::make_shared<zell::dvcprx::rdx_tarvo::ProtocolsW6K>());
    ModuleHolder() = default;
    ModuleHolder(const ModuleHolder&) = delete;
    ModuleHolder& operator=(const ModuleHolder&) = delete;
    ~ModuleHolder() { zell::dvcprx::rdx_tarvo::Protocols::endModule(std::move(module)); }
};
const ModuleHolder gModule;
} // namespace

extern "C" RDX_MODULE_ENTRY_API zell::iface::vel2::IModule* RDX_MODULE_CALL
GetVel2Module(const std::string& name) {
    return zell::iface::vel2::Module::GetModule(name);
}
