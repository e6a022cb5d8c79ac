#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Tests read lines through sinks; stderr only when asked for.
    const char* show = std::getenv("RDX_TEST_TRACE");
    zell::platform::setTraceOutput(show != nullptr && show[0] == '1');
    return RUN_ALL_TESTS();
}
