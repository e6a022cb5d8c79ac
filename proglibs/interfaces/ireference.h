#pragma once
#include "interfaces/platform_api.h"

ZELL_PLATFORM_API_BEGIN

namespace zell::iface {

// Root of every reference-counted platform interface.
class IReference {
public:
    virtual ~IReference() = default;
};

} // namespace zell::iface

ZELL_PLATFORM_API_END
