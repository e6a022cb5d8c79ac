// The Linux stand-ins for the Windows lookup and last-error functions.
#include "tests/support/fixtures.h"

#include "interfaces/lang.h"
#include "interfaces/win32.h"

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

#if !defined(_WIN32)

// Looks up functions by name in the running program, provokes failed lookups, and checks how the
// last error is kept per thread and turned into text. The lookup tests are built only off Windows,
// while the thread test and the ICMP texts run everywhere. The last error persists on a thread
// between calls, so the tests set it themselves before the step they check.
TEST(Win32StandIns, MainProgramFindsTheLoggingFunctionsByName) {
    HMODULE program = LoadLibraryA(nullptr);
    ASSERT_NE(program, nullptr);
    for (const char* name : {"dus_sds_log", "dus_sds_fatal", "trace_enabled"})
        EXPECT_NE(GetProcAddress(program, name), nullptr) << name;
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(program, "dus_sds_log")),
              reinterpret_cast<void*>(&dus_sds_log));
}

TEST(Win32StandIns, FailedLookupsLeaveAnError) {
    // Zeroed before each lookup to prove that this lookup set the code. Without the last reset,
    // the 127 left by the missing function would also satisfy the check for the null module.
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA("libdoes-not-exist-rdx.so"), nullptr);
    EXPECT_EQ(GetLastError(), 126u);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(LoadLibraryA(nullptr), "no_such_function_rdx"), nullptr);
    EXPECT_EQ(GetLastError(), 127u);
    SetLastError(0);
    EXPECT_EQ(GetProcAddress(nullptr, "dus_sds_log"), nullptr);
    EXPECT_EQ(GetLastError(), 127u);
}

#endif

TEST(Win32StandIns, LastErrorBelongsToTheCallingThread) {
    // Both threads hold their own value at the same moment; read before any other call
    // (starting or joining a thread may itself set the last error on Windows).
    std::atomic<int> step{0};
    std::atomic<std::uint32_t> other{0};
    std::thread thread([&] {
        SetLastError(11003);
        step = 1;
        while (step.load() != 2)
            std::this_thread::yield();
        other = zell::lang::System::getLastErrorCode();
        step = 3;
    });
    while (step.load() != 1)
        std::this_thread::yield();
    SetLastError(11010);
    step = 2;
    while (step.load() != 3)
        std::this_thread::yield();
    const std::uint32_t mine = zell::lang::System::getLastErrorCode();
    thread.join();
    EXPECT_EQ(other.load(), 11003u);
    EXPECT_EQ(mine, 11010u);
}

TEST(Win32StandIns, LastErrorTextNamesTheIcmpStatus) {
    struct Case {
        std::uint32_t code;
        const char* text;
    };
    // The last row has no text of its own and falls back to its number.
    const Case cases[] = {
        {IP_REQ_TIMED_OUT, "The request timed out."},
        {IP_DEST_HOST_UNREACHABLE, "The destination host was unreachable."},
        {IP_DEST_NET_UNREACHABLE, "The destination network was unreachable."},
        {11050, "A general failure."},
        {11030, "ICMP status 11030"},
    };
    for (const auto& c : cases) {
        SetLastError(c.code);
        EXPECT_EQ(zell::lang::System::getLastErrorString(), c.text);
    }
#if !defined(_WIN32)
    // Windows codes set by the stand-ins read as Windows would put them.
    const Case windowsCodes[] = {{5, "Access is denied."},
                                 {87, "The parameter is incorrect."},
                                 {10049, "The requested address is not valid in its context."},
                                 {4242, "Error 4242"}};
    // Outside the ICMP codes the fallback reads differently: 4242 gives "Error 4242".
    for (const auto& c : windowsCodes) {
        SetLastError(c.code);
        EXPECT_EQ(zell::lang::System::getLastErrorString(), c.text);
    }
#endif
    // Clears the last code set by the loops, which would otherwise stay on this thread.
    SetLastError(0);
}

} // namespace
