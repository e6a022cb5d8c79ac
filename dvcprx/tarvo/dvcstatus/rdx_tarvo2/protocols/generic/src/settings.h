#pragma once
// The module's deployment settings as text.
#include <string>

namespace zell::dvcprx::rdx_tarvo {

// The setting's text; empty when it is not set.
std::string settingText(const char* name);
// Four decimal parts of 0 ... 255 of one to three digits each, dot-separated, nothing else.
bool isDottedIPv4(const std::string& text);

} // namespace zell::dvcprx::rdx_tarvo
