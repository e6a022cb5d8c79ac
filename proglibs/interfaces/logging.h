#pragma once
// The platform logging service: seven plain C functions, plus the call conventions
// every component follows (gate, build, write; fatal reports never gated).

#include <string>

#if defined(_WIN32)
#define ZELL_LOG_API __declspec(dllimport)
#if defined(ZELL_PLATFORM_BUILD)
#undef ZELL_LOG_API
// The import form has to be undefined first, since redefining a macro with a different body is an
// error.
#define ZELL_LOG_API __declspec(dllexport)
#endif
#else
#define ZELL_LOG_API __attribute__((visibility("default")))
#endif

#if defined(__MINGW32__)
// mingw's "printf" checks msvcrt's dialect; the service formats with the C99 printf that
// libstdc++ selects there.
#define ZELL_PRINTF(fmt, args) __attribute__((format(gnu_printf, fmt, args)))
#elif defined(__GNUC__)
#define ZELL_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
// Other compilers lack the attribute, so a format that doesn't match its arguments goes unnoticed
// there.
#define ZELL_PRINTF(fmt, args)
#endif

extern "C" {
// The struct stays incomplete, so callers can only pass the handle on. Having two handle types
// keeps a trace message from being given to dus_sds_log.
typedef struct dus_message* dus_msg_t;
typedef struct dus_report* dus_report_t;

ZELL_LOG_API int trace_enabled(int level);
ZELL_LOG_API dus_msg_t dus_trc_msg(const char* format, ...) ZELL_PRINTF(1, 2);
ZELL_LOG_API void dus_trc_log(const char* file, int line, const char* function, const char* component,
                              dus_msg_t message);
// The format is the third parameter here, hence ZELL_PRINTF(3, 4) where dus_trc_msg has (1, 2).
ZELL_LOG_API dus_report_t dus_sds_fatal(int kind, int code, const char* format, ...) ZELL_PRINTF(3, 4);
ZELL_LOG_API dus_report_t dus_sds_event(int kind, const char* text);
ZELL_LOG_API void dus_sds_log(const char* file, int line, const char* function, const char* component,
                              dus_report_t report);
ZELL_LOG_API void dus_syslog(const char* text);
}

namespace zell::log {

inline constexpr const char* kComponent = "RDX_TARVO2";
inline constexpr const char* kBootromComponent = "TARVO";
inline constexpr int kFatalKind = 1;
inline constexpr int kFatalCode = 11504;
inline constexpr int kEventKind = 25;

// printf-style formatting of a run-time format into an 8192-byte buffer.
ZELL_LOG_API std::string formatMessage(const char* format, ...);
inline constexpr const char* kFormatOverflowText =
    "<malformed format string, incorrect number of arguments or msg doesn't fit in buffer>";

// A trace line's time stamp, "2027-01-01T01:55:04.123Z", written at `out` (24 bytes, no
// terminator) from milliseconds since 1970 (UTC). The civil date of a day count after
// Howard Hinnant's algorithm: no C library time zone or locale is consulted.
inline void writeTraceTime(long long sinceEpochMs, char* out) {
    long long days = sinceEpochMs / 86400000;
    long long rest = sinceEpochMs % 86400000;
    if (rest < 0) {
        rest += 86400000;
        --days;
    }
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    const auto put = [out](int at, int width, long long value, char after) {
        for (int i = width; i-- > 0; value /= 10)
            out[at + i] = static_cast<char>('0' + value % 10);
        out[at + width] = after;
    };
    put(0, 4, year < 0 ? 0 : year % 10000, '-');
    put(5, 2, month, '-');
    put(8, 2, day, 'T');
    put(11, 2, rest / 3600000, ':');
    put(14, 2, rest / 60000 % 60, ':');
    put(17, 2, rest / 1000 % 60, '.');
    put(20, 3, rest % 1000, 'Z');
}
inline constexpr int kTraceTimeSize = 24;

} // namespace zell::log

// The arguments are evaluated only when the level is on, so they must have no side effects the
// program needs. The format is part of the variadic arguments, which lets a message without values
// compile without a dangling comma. The do-while makes the whole a single statement that fits an
// unbraced if-else.
#define ZELL_TRACE(level, component, function, ...)                                                          \
    do {                                                                                                     \
        if (::trace_enabled(level) != 0)                                                                     \
            ::dus_trc_log(__FILE__, __LINE__, function, component, ::dus_trc_msg(__VA_ARGS__));              \
    } while (0)

#define ZELL_TRACE_EMPTY(level, component, function) ZELL_TRACE(level, component, function, "%s", "")

// Has no gate, so its arguments are evaluated each time. The macro itself doesn't leave the
// calling function: code after it must cope with the reported state, as Inner::get does by going
// on to its return.
#define ZELL_FATAL(component, function, ...)                                                                 \
    ::dus_sds_log(__FILE__, __LINE__, function, component,                                                   \
                  ::dus_sds_fatal(::zell::log::kFatalKind, ::zell::log::kFatalCode, __VA_ARGS__))

// Uses text twice, once for the syslog and once for the event, so pass a finished string and not a
// call with side effects.
#define ZELL_SYSTEM_EVENT(component, function, text)                                                         \
    do {                                                                                                     \
        ::dus_syslog(text);                                                                                  \
        ::dus_sds_log(__FILE__, __LINE__, function, component,                                               \
                      ::dus_sds_event(::zell::log::kEventKind, text));                                       \
    } while (0)

// Shorthands for the module's own component.
#define RDX_TRACE(level, function, ...) ZELL_TRACE(level, ::zell::log::kComponent, function, __VA_ARGS__)
#define RDX_TRACE_EMPTY(level, function) ZELL_TRACE_EMPTY(level, ::zell::log::kComponent, function)
#define RDX_FATAL(function, ...) ZELL_FATAL(::zell::log::kComponent, function, __VA_ARGS__)
