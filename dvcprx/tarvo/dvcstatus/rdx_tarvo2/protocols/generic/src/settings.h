#pragma once
// The module's deployment settings as text.
#include <cstddef>
#include <string>

namespace zell::dvcprx::rdx_tarvo {

// The setting's text; empty when it is not set.
std::string settingText(const char* name);
// The strict dotted form that inet_pton takes: four decimal parts of 0 ... 255, no sign, no
// leading zero, dot-separated, nothing else.
bool isDottedIPv4(const std::string& text);
// Whether the address setting `name` holds a dotted IPv4 address. A missing or bad one is
// one fatal report naming the setting (once per text in the process).
bool checkedAddress(const char* name, const std::string& text, const char* function);
// A setting's text as messages quote it: a long one shortened to its start and its length,
// so that the message still fits a trace line.
std::string settingForMessage(const std::string& text);
inline constexpr std::size_t kSettingQuoteLength = 64;
// Checks the administration credentials where the module reads them. One not of its form is said once at
// level 1, naming the setting and the form, never the value, and still used. Returns the
// fatal report's text when no token can be built in `capacity` bytes (a setting missing or
// the token too long), empty otherwise.
std::string credentialProblem(const std::string& user, const std::string& code, const std::string& secret,
                              std::size_t capacity, const char* function);

} // namespace zell::dvcprx::rdx_tarvo
