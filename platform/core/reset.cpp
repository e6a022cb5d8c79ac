// Back to a fresh platform between tests and host runs.
#include "platform/core/internal.h"
#include "platform/controls.h"
#include "platform/platform.h"
#include "platform/sim/engine.h"
#include "platform/sim/service_object.h"

namespace zell::platform {

void resetPlatform() {
    waitQuiescent();
    // The connector's handles may be the last ones to a module; let it go first, so
    // what it does on the way out settles before the rest is cleared.
    detail::clearConnectorState();
    waitQuiescent();
    sim::Engine::instance().reset();
    detail::resetJournal();
    detail::clearConfirms();
    setTimeService(nullptr);
    clearSettingOverrides();
    setObjectFactory(nullptr);
    setIcmpMode(IcmpMode::Normal);
}

void endPlatformThreads() {
    resetPlatform();
    sim::detail::endServiceObjects();
    detail::endFallbackTimeService();
    detail::endParkedThreads();
}

} // namespace zell::platform
