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
// one fatal report naming the setting (never more for the same text in this process).
bool checkedAddress(const char* name, const std::string& text, const char* function);
// A setting's text as messages quote it: a long one shortened to its start and its length,
// so that the message still fits a trace line.
std::string settingForMessage(const std::string& text);
inline constexpr std::size_t kSettingQuoteLength = 64;
// Tests that change the settings: report bad addresses afresh.
void forgetAddressReports();

} // namespace zell::dvcprx::rdx_tarvo
