#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Tests read lines through sinks; stderr only when asked for.
    const char* show = std::getenv("RDX_TEST_TRACE");
    zell::platform::setTraceOutput(show != nullptr && show[0] == '1');
    const int result = RUN_ALL_TESTS();
#if defined(_WIN32)
    // Under Wine, now and then a process that returns from main while threads are still
    // ending crashes inside Wine itself (a segmentation fault in its ntdll, about one exit in
    // two thousand). A test process has nothing left to release: flush and end it here.
    // Plain process exit with the module loaded is tested on its own (tests/windows);
    // RDX_TEST_PLAIN_EXIT=1 makes a test process exit plainly too.
    if (const char* plain = std::getenv("RDX_TEST_PLAIN_EXIT"); plain != nullptr && plain[0] == '1')
        return result;
    zell::platform::waitQuiescent();
    std::fflush(stdout);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
#endif
    return result;
}
