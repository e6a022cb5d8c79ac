#pragma once
#include "interfaces/platform_api.h"

ZELL_PLATFORM_API_BEGIN
#include <cstdint>
#include <string>

namespace zell::lang {

// The calling thread's last system error (GetLastError on Windows).
class ZELL_PLATFORM_API System {
public:
    static std::uint32_t getLastErrorCode();
    static std::string getLastErrorString();
};

} // namespace zell::lang

ZELL_PLATFORM_API_END
