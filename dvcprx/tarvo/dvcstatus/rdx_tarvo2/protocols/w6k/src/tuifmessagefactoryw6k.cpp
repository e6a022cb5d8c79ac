/*
 * Holds the single instantiation that the header's extern template relies on, and overrides two
 * power commands. Their payloads differ only in the first byte: 2 for low power, 1 for sleep.
 */
#include "w6k/tuifmessagefactoryw6k.h"

namespace zell::dvcprx::rdx_tarvo {

template class TuifMessageFactory<TuifW6K>;

ReallyRebootMessageFactory::~ReallyRebootMessageFactory() {
    traceEmpty("zell::dvcprx::rdx_tarvo::ReallyRebootMessageFactory::~ReallyRebootMessageFactory");
}

void ReallyRebootMessageFactory::sendToLowPower(Session session) {
    send(session, suid::kPowerLevel, {0x02, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00});
}

void ReallyRebootMessageFactory::sendToSleep(Session session) {
    send(session, suid::kPowerLevel, {0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00});
}

} // namespace zell::dvcprx::rdx_tarvo
