#include "generic/settings.h"

#include "credential/credential.h"
#include "interfaces/logging.h"
#include "interfaces/settings.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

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

bool checkedAddress(const char* name, const std::string& text, const char* function) {
    if (isDottedIPv4(text)) return true;
    // Each component reads the address; one report is enough.
    if (zell::iface::settings::firstReport(name, text))
        RDX_FATAL(function, "Setting %s is missing or not an IPv4 address", name);
    return false;
}

namespace {

bool allOf(const std::string& text, std::size_t length, bool (*allowed)(char)) {
    return text.size() == length && std::all_of(text.begin(), text.end(), allowed);
}
bool lowerLetter(char c) {
    return c >= 'a' && c <= 'z';
}
bool digit(char c) {
    return c >= '0' && c <= '9';
}
bool lowerLetterOrDigit(char c) {
    return lowerLetter(c) || digit(c);
}

struct CredentialForm {
    const char* setting;
    const char* form;
    bool (*matches)(const std::string&);
};
constexpr CredentialForm kCredentialForms[] = {
    {zell::iface::settings::kAdminUser, "4 lower-case letters",
     [](const std::string& t) { return allOf(t, 4, lowerLetter); }},
    {zell::iface::settings::kAdminCode, "6 decimal digits",
     [](const std::string& t) { return allOf(t, 6, digit); }},
    {zell::iface::settings::kDeviceSecret, "20 lower-case letters and digits",
     [](const std::string& t) { return allOf(t, 20, lowerLetterOrDigit); }},
};

} // namespace

std::string credentialProblem(const std::string& user, const std::string& code, const std::string& secret,
                              std::size_t capacity, const char* function) {
    std::string missing;
    const std::string* texts[] = {&user, &code, &secret};
    for (std::size_t i = 0; i < std::size(kCredentialForms); ++i) {
        const CredentialForm& form = kCredentialForms[i];
        const std::string& text = *texts[i];
        if (text.empty()) {
            missing += (missing.empty() ? "" : ", ") + std::string(form.setting);
        } else if (!form.matches(text) && zell::iface::settings::firstReport(form.setting, text)) {
            // A peer may take another form, so the token is still built.
            RDX_TRACE(1, function, "Setting %s is not of the expected form (%s)", form.setting, form.form);
        }
    }
    const std::string start = "Failed to get password [capacity=" + std::to_string(capacity) + "]";
    if (!missing.empty()) return start + ": setting " + missing + " not set";
    const std::size_t length = credentialTokenLength(user, secret);
    if (length <= capacity) return {};
    return start + ": settings " + zell::iface::settings::kAdminUser + " and " +
           zell::iface::settings::kDeviceSecret + " too long together (a token of " + std::to_string(length) +
           " bytes: the user name, 1, the secret rounded up to 8; at most " + std::to_string(capacity) + ")";
}

} // namespace zell::dvcprx::rdx_tarvo
