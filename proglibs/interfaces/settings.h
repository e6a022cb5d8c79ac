#pragma once
// The controller's deployment settings: the platform reads them from the environment, once,
// never from files. The module reads them only here.
#include <optional>
#include <string>

#if defined(_WIN32)
#if defined(ZELL_PLATFORM_BUILD)
#define ZELL_SETTINGS_API __declspec(dllexport)
#else
#define ZELL_SETTINGS_API __declspec(dllimport)
#endif
#else
#define ZELL_SETTINGS_API __attribute__((visibility("default")))
#endif

namespace zell::iface::settings {

// The names, in one place.
inline constexpr const char* kEngineAddress = "RDX_ENGINE_ADDRESS";         // engine, IPv4
inline constexpr const char* kControllerAddress = "RDX_CONTROLLER_ADDRESS"; // controller, IPv4
inline constexpr const char* kAdminUser = "RDX_ADMIN_USER";
inline constexpr const char* kAdminCode = "RDX_ADMIN_CODE";
inline constexpr const char* kDeviceSecret = "RDX_DEVICE_SECRET";
inline constexpr const char* kLocalEngine = "RDX_LOCAL_ENGINE"; // "1": the engine is local

// The setting's text, copied while the platform holds it; nullopt when it is not set.
ZELL_SETTINGS_API std::optional<std::string> value(const char* name);
// Whether a report about setting `name` holding `text` is the first: once per setting and
// text in the process. The platform keeps the record (a digest, one a name), so the module
// keeps nothing that outlives its library, and a setting changed since is reported afresh.
ZELL_SETTINGS_API bool firstReport(const char* name, const std::string& text);

} // namespace zell::iface::settings
