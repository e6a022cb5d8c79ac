#pragma once
// Further controls of the simulated device accessor service, beside those of Engine.
#include "interfaces/platform_api.h"

ZELL_PLATFORM_API_BEGIN
#include "platform/sim/engine.h"

#include <cstddef>
#include <vector>

namespace zell::platform::sim {

// Answers the requests that FailMode::Silent held back: with a failure result (Result)
// or with `failed` (Failed); Silent keeps holding them.
ZELL_PLATFORM_API void answerHeldAccessorRequests(FailMode mode);
// Hands one delivered item to the client of every open session: through `itemDelivered`,
// or `otherItemDelivered` when `other`.
ZELL_PLATFORM_API void deliverAccessorItem(bool other);
// How many delivered items the clients have completed since the last reset.
ZELL_PLATFORM_API std::size_t completedAccessorItems();
// The ports open now on every live session, each session's in ascending order.
ZELL_PLATFORM_API std::vector<int> openAccessorPorts();

} // namespace zell::platform::sim

ZELL_PLATFORM_API_END
