/*
 * Gives the generic Tuif a message factory of its own, whose low-power and sleep commands are
 * W6K's.
 */
#include "w6k/tuifw6k.h"

#include "interfaces/logging.h"

namespace zell::dvcprx::rdx_tarvo {

TuifW6K::TuifW6K(ITuifClient* client) : Tuif(client, std::make_shared<ReallyRebootMessageFactory>()) {}

TuifW6K::~TuifW6K() {
    RDX_TRACE_EMPTY(2, "zell::dvcprx::rdx_tarvo::TuifW6K::~TuifW6K");
}

} // namespace zell::dvcprx::rdx_tarvo
