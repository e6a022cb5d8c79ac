#pragma once
// The accessor of the W6K engine: its device id, scanner support and event masks.
#include "generic/accessor.h"

#include <cstdint>
#include <string>

namespace zell::dvcprx::rdx_tarvo {

class AccessorW6K : public Accessor {
public:
    explicit AccessorW6K(IAccessorClient* client);

    std::string getDeviceSecret() override;
    int getDeviceId() override;
    bool hasScannerSupport() override;
    std::uint32_t getEventMaskField3() override;
    std::uint32_t getEventMaskField1() override;

    static constexpr int kDeviceId = 58;
};

} // namespace zell::dvcprx::rdx_tarvo
