// Run by ctest through the shared test main, never discovered: its one test makes a
// fatal report it does not read, and must fail for it.
#include "tests/support/fixtures.h"

#include "interfaces/logging.h"

namespace {

TEST(FatalCheckProbe, MakesAFatalReportItDoesNotRead) {
    RDX_FATAL("zell::test::fatalCheckProbe", "%s", "made on purpose");
}

} // namespace
