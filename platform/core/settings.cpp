// Settings: the environment, read once per name, with overrides for tests and the host.
#include "platform/platform.h"
#include "interfaces/settings.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

namespace zell::platform {
namespace {

struct SettingsState {
    std::mutex mutex;
    // Node-based maps: a value's text stays where it is until that setting changes.
    std::map<std::string, std::optional<std::string>, std::less<>> environment;
    std::map<std::string, std::optional<std::string>, std::less<>> overrides; // nullopt: unset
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

} // namespace

const char* getSetting(const char* name) {
    if (name == nullptr) return nullptr;
    SettingsState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return text(*lookup(s, name));
}

void setSetting(const std::string& name, const std::string& value) {
    SettingsState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.overrides[name] = value;
}

void unsetSetting(const std::string& name) {
    SettingsState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.overrides[name] = std::nullopt;
}

void clearSettingOverrides() {
    SettingsState& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.overrides.clear();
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

} // namespace zell::iface::settings
