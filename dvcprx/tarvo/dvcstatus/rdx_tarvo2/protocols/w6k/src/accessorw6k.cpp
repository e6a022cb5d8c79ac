/*
 * Answers the generic accessor's questions about the W6K engine with fixed values; only the device
 * secret comes from the settings, looked up at each call.
 */
#include "w6k/accessorw6k.h"

#include "generic/settings.h"

#include "interfaces/logging.h"
#include "interfaces/settings.h"

namespace zell::dvcprx::rdx_tarvo {

AccessorW6K::AccessorW6K(IAccessorClient* client) : Accessor(client) {
    // While this constructor runs, the virtual getDeviceId resolves to this class's version, so
    // the trace shows 58.
    RDX_TRACE(1, "zell::dvcprx::rdx_tarvo::AccessorW6K::AccessorW6K", "[ID=%d, IP=%s]", getDeviceId(),
              settingForMessage(getDeviceAddress()).c_str());
}

std::string AccessorW6K::getDeviceSecret() {
    return settingText(zell::iface::settings::kDeviceSecret);
}

int AccessorW6K::getDeviceId() {
    return kDeviceId;
}

bool AccessorW6K::hasScannerSupport() {
    return true;
}

std::uint32_t AccessorW6K::getEventMaskField3() {
    return 0x10000000;
}

std::uint32_t AccessorW6K::getEventMaskField1() {
    return 0x02000000;
}

} // namespace zell::dvcprx::rdx_tarvo
