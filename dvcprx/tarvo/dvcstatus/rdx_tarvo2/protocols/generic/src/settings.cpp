/*
 * Reads settings as text and checks addresses by hand, character by character. Bad addresses go
 * into a process-wide set of name and text pairs, guarded by a mutex, so that a repeated check
 * stays quiet.
 */
#include "generic/settings.h"

#include "interfaces/logging.h"
#include "interfaces/settings.h"

#include <cstddef>
#include <mutex>
#include <set>
#include <utility>

namespace zell::dvcprx::rdx_tarvo {

std::string settingText(const char* name) {
    return zell::iface::settings::value(name).value_or(std::string());
}

// A text of 64 bytes is returned whole; one of 100 becomes its first 64 bytes plus "...(100
// bytes)", 78 in all.
std::string settingForMessage(const std::string& text) {
    if (text.size() <= kSettingQuoteLength) return text;
    return text.substr(0, kSettingQuoteLength) + "...(" + std::to_string(text.size()) + " bytes)";
}

bool isDottedIPv4(const std::string& text) {
    int parts = 0;
    std::size_t i = 0;
    while (true) {
        const std::size_t first = i;
        int value = 0;
        // Stopping after four digits keeps value at 9999 or less, so it cannot overflow, while a
        // fourth digit is still seen and rejected below.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - first < 4) {
            value = value * 10 + (text[i] - '0');
            ++i;
        }
        const std::size_t digits = i - first;
        if (digits == 0 || digits > 3 || value > 255) return false;
        if (digits > 1 && text[first] == '0') return false;
        // "1.2.3.4." fails here: i is 7, the size 8.
        if (++parts == 4) return i == text.size();
        if (i >= text.size() || text[i] != '.') return false;
        ++i;
    }
}

namespace {
struct Reported {
    std::mutex mutex;
    std::set<std::pair<std::string, std::string>> settings;
};
Reported& reported() {
    static auto* r = new Reported; // never destroyed: used until the last thread ends
    return *r;
}
} // namespace

bool checkedAddress(const char* name, const std::string& text, const char* function) {
    if (isDottedIPv4(text)) return true;
    // The platform reads a setting once, so each component would otherwise repeat it.
    Reported& r = reported();
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        // A changed text is a new pair and is reported again.
        first = r.settings.emplace(name, text).second;
    }
    if (first) RDX_FATAL(function, "Setting %s is missing or not an IPv4 address", name);
    return false;
}

} // namespace zell::dvcprx::rdx_tarvo

namespace zell::dvcprx::rdx_tarvo {
void forgetAddressReports() {
    Reported& r = reported();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.settings.clear();
}
} // namespace zell::dvcprx::rdx_tarvo
