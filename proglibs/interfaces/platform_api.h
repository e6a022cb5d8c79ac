#pragma once
// Only the declarations of the platform's public headers leave the platform library.
// Linux: it is built with hidden visibility, and the declarations between
// ZELL_PLATFORM_API_BEGIN and ZELL_PLATFORM_API_END are the ones exported.
// Windows: a region cannot export, so each declaration there that the library defines
// carries ZELL_PLATFORM_API: dllexport while the library is built, dllimport for its users.

#if defined(_WIN32)
#define ZELL_PLATFORM_API_BEGIN
#define ZELL_PLATFORM_API_END
#if defined(ZELL_PLATFORM_BUILD)
#define ZELL_PLATFORM_API __declspec(dllexport)
#else
#define ZELL_PLATFORM_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define ZELL_PLATFORM_API_BEGIN _Pragma("GCC visibility push(default)")
#define ZELL_PLATFORM_API_END _Pragma("GCC visibility pop")
#define ZELL_PLATFORM_API
#else
#define ZELL_PLATFORM_API_BEGIN
#define ZELL_PLATFORM_API_END
#define ZELL_PLATFORM_API
#endif
