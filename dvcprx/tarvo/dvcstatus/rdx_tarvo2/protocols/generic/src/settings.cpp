#include "settings.h"

#include "platform/platform.h"

#include <cstddef>

namespace zell::dvcprx::rdx_tarvo {

std::string settingText(const char* name) {
    const char* value = zell::platform::getSetting(name);
    return value != nullptr ? std::string(value) : std::string();
}

bool isDottedIPv4(const std::string& text) {
    int parts = 0;
    std::size_t i = 0;
    while (true) {
        std::size_t digits = 0;
        int value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
            value = value * 10 + (text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        if (++parts == 4) return i == text.size();
        if (i >= text.size() || text[i] != '.') return false;
        ++i;
    }
}

} // namespace zell::dvcprx::rdx_tarvo
