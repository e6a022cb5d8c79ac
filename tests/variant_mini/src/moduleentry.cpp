// The minimal variant's one module object and its only export.
#include "mini/protocolsmini.h"

#include <memory>
#include <string>

#if defined(_WIN32)
#define MINI_MODULE_EXPORT __declspec(dllexport)
#else
#define MINI_MODULE_EXPORT __attribute__((visibility("default")))
#endif

namespace {
const std::shared_ptr<rdxtest::mini::ProtocolsMini> gModule =
    std::make_shared<rdxtest::mini::ProtocolsMini>();
} // namespace

extern "C" MINI_MODULE_EXPORT zell::iface::vel2::IModule* GetVel2Module(const std::string& name) {
    return zell::iface::vel2::Module::GetModule(name);
}
