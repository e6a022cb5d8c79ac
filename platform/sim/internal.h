#pragma once
// Hooks between the simulated services and the engine's common controls.
#include "../../proglibs/interfaces/platform_api.h"

ZELL_PLATFORM_API_BEGIN
#include <cstddef>

namespace zell::platform::sim::detail {

// Each service forgets its sessions, clients and controls.
void resetAccessorService();
void resetTuifService();
void resetPeripheralServices(); // fmvl and transfer
void resetSystemServices();     // systemconfig and ssm

// Client objects each service holds now.
std::size_t accessorHeldClients();
std::size_t tuifHeldClients();
std::size_t peripheralHeldClients();
std::size_t systemHeldClients();

} // namespace zell::platform::sim::detail

ZELL_PLATFORM_API_END
