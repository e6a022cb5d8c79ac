#include "platform/platform.h"
#include "tests/support/fatal_check.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#if defined(_WIN32)
#include <windows.h>
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Appended after the result printer, so its failures print with the test's result.
    ::testing::UnitTest::GetInstance()->listeners().Append(new rdxtest::FatalReportListener);
    // Tests read lines through sinks; stderr only when asked for.
    const char* show = std::getenv("RDX_TEST_TRACE");
    zell::platform::setTraceOutput(show != nullptr && show[0] == '1');
    const int result = RUN_ALL_TESTS();
#if defined(_WIN32)
    // Under Wine, a process that ends while threads are still starting or ending now and
    // then crashes inside Wine itself (a segmentation fault in its ntdll, about one exit in
    // two thousand): wait for the threads let go to end, then flush and end here. Plain
    // process exit with the module loaded is tested on its own (tests/windows);
    // RDX_TEST_PLAIN_EXIT=1 makes a test process exit plainly too.
    if (const char* plain = std::getenv("RDX_TEST_PLAIN_EXIT"); plain != nullptr && plain[0] == '1')
        return result;
    zell::platform::waitQuiescent();
    zell::platform::waitReleasedThreadsEnded();
    std::fflush(stdout);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(result));
#endif
    return result;
}
