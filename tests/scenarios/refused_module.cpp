// A module library whose connect phase opens a port of a device it never attached: a call
// the simulated accessor service records as one a real service would refuse.
#include "interfaces/accessori.h"
#include "interfaces/vel2.h"

#include <memory>
#include <string>

#if defined(_WIN32)
#define REFUSED_MODULE_EXPORT __declspec(dllexport)
#else
#define REFUSED_MODULE_EXPORT __attribute__((visibility("default")))
#endif

namespace {

namespace accessori = zell::iface::accessori;

class NoClient : public accessori::ISessionClient {
public:
    void connected() override {}
    void itemDelivered(std::shared_ptr<accessori::DeliveredItem>) override {}
    void otherItemDelivered(std::shared_ptr<accessori::DeliveredItem>) override {}
};

class RefusedModule : public zell::iface::vel2::Module {
public:
    RefusedModule() : Module("RDX_PROTOCOLS Module") {}
    void connectModule() override {
        auto session =
            accessori::IAccessor::Connect()->createSession(std::make_shared<NoClient>(), "refused");
        session->openPort(accessori::PortAdmin);
        session->close();
        confirmConnectModule();
    }
};

RefusedModule gModule;

} // namespace

extern "C" REFUSED_MODULE_EXPORT zell::iface::vel2::IModule* GetVel2Module(const std::string& name) {
    return zell::iface::vel2::Module::GetModule(name);
}
