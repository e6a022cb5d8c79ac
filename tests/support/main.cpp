#include "platform/platform.h"
#include "tests/support/fatal_check.h"

#include <gtest/gtest.h>

#include <cstdlib>

#if defined(_WIN32)
#include "tests/support/process_threads.h"

#include <algorithm>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

// Until every other thread of the process has ended, at most `ms`.
void awaitOtherThreads(DWORD ms) {
    std::vector<HANDLE> threads;
    for (DWORD id : rdxtest::threadsOfThisProcess())
        if (id != GetCurrentThreadId())
            if (HANDLE thread = OpenThread(SYNCHRONIZE, FALSE, id)) threads.push_back(thread);
    const ULONGLONG until = GetTickCount64() + ms;
    bool allEnded = true;
    for (std::size_t i = 0; i < threads.size(); i += MAXIMUM_WAIT_OBJECTS) {
        const ULONGLONG now = GetTickCount64();
        const auto n = static_cast<DWORD>(std::min<std::size_t>(threads.size() - i, MAXIMUM_WAIT_OBJECTS));
        allEnded =
            WaitForMultipleObjects(n, threads.data() + i, TRUE,
                                   now < until ? static_cast<DWORD>(until - now) : 0) < WAIT_OBJECT_0 + n &&
            allEnded;
    }
    for (HANDLE thread : threads)
        CloseHandle(thread);
    if (!allEnded) std::fprintf(stderr, "test main: threads still running at exit\n");
}

} // namespace
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Appended after the result printer, so its failures print with the test's result.
    ::testing::UnitTest::GetInstance()->listeners().Append(new rdxtest::FatalReportListener);
    // Tests read lines through sinks; stderr only when asked for.
    const char* show = std::getenv("RDX_TEST_TRACE");
    zell::platform::setTraceOutput(show != nullptr && show[0] == '1');
#if defined(_WIN32)
    // Wine can crash while it kills the threads of an exiting process, so none is left
    // running when this one returns. GoogleTest watches each thread that used its
    // per-thread state (SCOPED_TRACE, a failed assertion) from a thread of its own until
    // that thread ends: the tests run on a thread that ends before the process does.
    int result = 1;
    std::thread([&] { result = RUN_ALL_TESTS(); }).join();
    zell::platform::endPlatformThreads();
    awaitOtherThreads(2000);
    return result;
#else
    return RUN_ALL_TESTS();
#endif
}
