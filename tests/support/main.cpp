#include "platform/platform.h"
#include "tests/support/fatal_check.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Appended after the result printer, so its failures print with the test's result.
    ::testing::UnitTest::GetInstance()->listeners().Append(new rdxtest::FatalReportListener);
    // Tests read lines through sinks; stderr only when asked for.
    const char* show = std::getenv("RDX_TEST_TRACE");
    zell::platform::setTraceOutput(show != nullptr && show[0] == '1');
    return RUN_ALL_TESTS();
}
