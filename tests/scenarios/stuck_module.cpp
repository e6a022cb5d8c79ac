// A module library whose module registers but never confirms its connect phase: what
// rdxhost must report as a phase not confirmed.
#include "interfaces/logging.h"
#include "interfaces/vel2.h"

#include <string>

#if defined(_WIN32)
#define STUCK_MODULE_EXPORT __declspec(dllexport)
#else
#define STUCK_MODULE_EXPORT __attribute__((visibility("default")))
#endif

namespace {

class StuckModule : public zell::iface::vel2::Module {
public:
    StuckModule() : Module("RDX_PROTOCOLS Module") {}
    ~StuckModule() override { ZELL_TRACE_EMPTY(2, "RDXHOST", "StuckModule::~StuckModule"); }
    void connectModule() override {}
};

StuckModule gModule;

} // namespace

extern "C" STUCK_MODULE_EXPORT zell::iface::vel2::IModule* GetVel2Module(const std::string& name) {
    return zell::iface::vel2::Module::GetModule(name);
}
