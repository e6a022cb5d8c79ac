// Built against the classifier alone: its header must not bring in the engine link, so
// a name of the engine link's namespace is still free here.
#include "factory/bootrom.h"

namespace zell::iface::tuifi {
using TuifEvent = int;
} // namespace zell::iface::tuifi

zell::dvcprx::tuif::MessageType headerAloneType() {
    zell::iface::tuifi::TuifEvent unused = 0;
    return zell::dvcprx::tuif::MessageType(zell::dvcprx::tuif::MessageType_Other + unused);
}
