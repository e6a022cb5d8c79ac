// The minimal variant's one module object and its only export.
#include "mini/protocolsmini.h"

#include "interfaces/module_entry.h"

#include <memory>
#include <string>

namespace {
const std::shared_ptr<rdxtest::mini::ProtocolsMini> gModule =
    std::make_shared<rdxtest::mini::ProtocolsMini>();
} // namespace

extern "C" RDX_MODULE_ENTRY_API zell::iface::vel2::IModule* RDX_MODULE_CALL
GetVel2Module(const std::string& name) {
    return zell::iface::vel2::Module::GetModule(name);
}
