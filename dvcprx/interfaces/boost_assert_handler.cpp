// Assertions inside Boost end in the logging service's fatal report. The two logging
// functions are looked up by name at run time, so a Boost assertion never depends on
// how this image was linked.
#include "interfaces/logging.h"
#include "interfaces/win32.h"

#include <boost/assert.hpp>

namespace {

using FatalFn = dus_report_t (*)(int, int, const char*, ...);
using LogFn = void (*)(const char*, int, const char*, const char*, dus_report_t);

constexpr const char* kBoostComponent = "BOOST";

HMODULE platformLibrary() {
#if defined(_WIN32)
    return LoadLibraryA("zell_platform.dll");
#else
    // The main program's scope, which sees the platform library's symbols.
    return LoadLibraryA(nullptr);
#endif
}

struct LoggingFunctions {
    FatalFn fatal = nullptr;
    LogFn log = nullptr;
};

LoggingFunctions lookUp() {
    LoggingFunctions found;
    HMODULE library = platformLibrary();
    if (library == nullptr) return found;
    // GetProcAddress answers a generic function pointer; the exports have these signatures.
    found.fatal =
        reinterpret_cast<FatalFn>(reinterpret_cast<void*>(GetProcAddress(library, "dus_sds_fatal")));
    found.log = reinterpret_cast<LogFn>(reinterpret_cast<void*>(GetProcAddress(library, "dus_sds_log")));
    return found;
}

void reportAssertion(const char* expr, const char* function, const char* file, long line) {
    static const LoggingFunctions functions = lookUp();
    const FatalFn fatal = functions.fatal;
    const LogFn log = functions.log;
    if (fatal == nullptr || log == nullptr) return;
    log(file != nullptr ? file : "", static_cast<int>(line), function != nullptr ? function : "",
        kBoostComponent,
        fatal(zell::log::kFatalKind, zell::log::kFatalCode, "assertion (%s) failed: %s",
              expr != nullptr ? expr : "", ""));
}

} // namespace

namespace boost {

void assertion_failed(char const* expr, char const* function, char const* file, long line) {
    reportAssertion(expr, function, file, line);
}

void assertion_failed_msg(char const* expr, char const* /*msg*/, char const* function, char const* file,
                          long line) {
    reportAssertion(expr, function, file, line);
}

} // namespace boost
