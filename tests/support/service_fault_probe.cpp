// Run by ctest through the shared test main, never discovered: its one test makes the
// simulated accessor service refuse a call, does not look, and must fail for it.
#include "tests/support/fixtures.h"

#include "interfaces/accessori.h"

namespace {

class ServiceFaultProbe : public rdxtest::PlatformTest {};

TEST_F(ServiceFaultProbe, LeavesAFaultItDoesNotCheck) {
    using namespace zell::iface::accessori;
    auto session = IAccessor::Connect()->createSession(nullptr, "probe");
    session->openPort(PortPrint);
    session->close();
}

} // namespace
