#pragma once
// Settings the module needs to run its phases: loop-back addresses and throwaway
// credentials made at run time.
#include "platform/platform.h"

#include <random>
#include <string>

namespace rdxtest {

inline std::string throwawayText(std::size_t length, const std::string& alphabet) {
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += alphabet[pick(device)];
    return text;
}

inline void setModuleSettings() {
    zell::platform::setSetting("RDX_ENGINE_ADDRESS", "127.0.0.2");
    zell::platform::setSetting("RDX_CONTROLLER_ADDRESS", "127.0.0.1");
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    const std::string digits = "0123456789";
    zell::platform::setSetting("RDX_ADMIN_USER", throwawayText(4, letters));
    zell::platform::setSetting("RDX_ADMIN_CODE", throwawayText(6, digits));
    zell::platform::setSetting("RDX_DEVICE_SECRET", throwawayText(20, letters + digits));
}

inline constexpr const char* kModuleLibrary = "rdx_protocols.dll";
inline constexpr const char* kModuleName = "RDX_PROTOCOLS Module";

} // namespace rdxtest
