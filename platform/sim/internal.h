#pragma once
// Hooks between the simulated services and the engine's common controls.
#include "interfaces/platform_api.h"

ZELL_PLATFORM_API_BEGIN
#include <cstddef>

namespace zell::platform::sim::detail {

// Each service forgets its sessions, clients and controls.
ZELL_PLATFORM_API void resetAccessorService();
ZELL_PLATFORM_API void resetTuifService();
ZELL_PLATFORM_API void resetPeripheralServices(); // fmvl and transfer
ZELL_PLATFORM_API void resetSystemServices();     // systemconfig and ssm

// Client objects each service holds now.
ZELL_PLATFORM_API std::size_t accessorHeldClients();
ZELL_PLATFORM_API std::size_t tuifHeldClients();
ZELL_PLATFORM_API std::size_t peripheralHeldClients();
ZELL_PLATFORM_API std::size_t systemHeldClients();

} // namespace zell::platform::sim::detail

ZELL_PLATFORM_API_END
