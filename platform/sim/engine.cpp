/*
 * Provides the single shared engine object and spreads reset and the held-client count over the
 * accessor, tuif, peripheral and system services, whose hooks do the work.
 */
#include "platform/sim/engine.h"

#include "platform/sim/internal.h"

namespace zell::platform::sim {

Engine& Engine::instance() {
    static Engine engine;
    return engine;
}

void Engine::reset() {
    detail::resetAccessorService();
    detail::resetTuifService();
    detail::resetPeripheralServices();
    detail::resetSystemServices();
}

std::size_t Engine::heldClients() const {
    return detail::accessorHeldClients() + detail::tuifHeldClients() + detail::peripheralHeldClients() +
           detail::systemHeldClients();
}

} // namespace zell::platform::sim
