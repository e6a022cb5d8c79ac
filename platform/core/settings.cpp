// Settings: the environment, read once per name, with overrides for tests and the host.
#include "platform/platform.h"
#include "interfaces/logging.h"
#include "interfaces/settings.h"

#include <array>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

namespace zell::platform {
namespace {

struct SettingsState {
    std::mutex mutex;
    // Node-based maps: a value's text stays where it is until that setting changes.
    std::map<std::string, std::optional<std::string>, std::less<>> environment;
    std::map<std::string, std::optional<std::string>, std::less<>> overrides; // nullopt: unset
    // What was last reported of each setting: a digest of its text, never the text, so that
    // neither a long value nor a credential is kept twice, and a module loaded again adds
    // nothing. One entry a name.
    std::map<std::string, std::size_t, std::less<>> reports;
};

SettingsState& state() {
    static SettingsState* s = new SettingsState;
    return *s;
}

const char* text(const std::optional<std::string>& value) {
    return value ? value->c_str() : nullptr;
}

// Under the state's lock; the text stays valid until that setting changes.
const std::optional<std::string>* lookup(SettingsState& s, const char* name) {
    if (auto it = s.overrides.find(std::string_view(name)); it != s.overrides.end()) return &it->second;
    auto it = s.environment.find(std::string_view(name));
    if (it == s.environment.end()) {
        const char* value = std::getenv(name);
        std::optional<std::string> cached;
        if (value != nullptr) cached = value;
        it = s.environment.emplace(name, std::move(cached)).first;
    }
    return &it->second;
}

// Under the state's lock.
bool firstReport(SettingsState& s, std::string_view name, std::string_view value) {
    const std::size_t digest = std::hash<std::string_view>{}(value);
    auto it = s.reports.find(name);
    if (it == s.reports.end()) {
        s.reports.emplace(std::string(name), digest);
        return true;
    }
    if (it->second == digest) return false;
    it->second = digest;
    return true;
}

// Flags that mean "on" only as exactly "1": anything else but "0" is taken as off, which a
// stray blank or newline makes easy to miss.
constexpr std::array<std::string_view, 3> kFlags = {"RDX_LOCAL_ENGINE", "DUS_FATAL_ABORT",
                                                    "RDX_ALLOW_EXTERNAL_ICMP"};

bool misspeltFlag(SettingsState& s, const char* name, const std::optional<std::string>& value) {
    if (!value || value->empty() || *value == "1" || *value == "0") return false;
    for (std::string_view flag : kFlags)
        if (flag == name) return firstReport(s, name, *value);
    return false;
}

} // namespace

const char* getSetting(const char* name) {
    if (name == nullptr) return nullptr;
    SettingsState& s = state();
    const char* result = nullptr;
    bool warn = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        const std::optional<std::string>& value = *lookup(s, name);
        result = text(value);
        warn = misspeltFlag(s, name, value);
    }
    // Outside the lock: the logging service reads settings too.
    if (warn)
        ZELL_TRACE(1, zell::log::kComponent, "zell::platform::getSetting",
                   "Setting %s means on only as exactly 1; its value is taken as off", name);
    return result;
}

void setSetting(const std::string& name, const std::string& value) {
    SettingsState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.overrides[name] = value;
    s.reports.erase(name);
}

void unsetSetting(const std::string& name) {
    SettingsState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.overrides[name] = std::nullopt;
    s.reports.erase(name);
}

void clearSettingOverrides() {
    SettingsState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.overrides.clear();
    s.reports.clear();
}

void forgetSettingReports() {
    SettingsState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.reports.clear();
}

} // namespace zell::platform

namespace zell::iface::settings {

// A copy made under the lock: a setting changed by another thread cannot move it.
std::optional<std::string> value(const char* name) {
    if (name == nullptr) return std::nullopt;
    auto& s = zell::platform::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return *zell::platform::lookup(s, name);
}

bool firstReport(const char* name, const std::string& text) {
    if (name == nullptr) return false;
    auto& s = zell::platform::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return zell::platform::firstReport(s, name, text);
}

} // namespace zell::iface::settings
