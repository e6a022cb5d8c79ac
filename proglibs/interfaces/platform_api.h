#pragma once
// The platform library is built with hidden visibility: only declarations between
// ZELL_PLATFORM_API_BEGIN and ZELL_PLATFORM_API_END (its public headers) leave it. On
// Windows the platform exports every symbol (platform/CMakeLists.txt), so these are empty.

#if defined(__GNUC__) && !defined(_WIN32)
#define ZELL_PLATFORM_API_BEGIN _Pragma("GCC visibility push(default)")
#define ZELL_PLATFORM_API_END _Pragma("GCC visibility pop")
#else
#define ZELL_PLATFORM_API_BEGIN
#define ZELL_PLATFORM_API_END
#endif
