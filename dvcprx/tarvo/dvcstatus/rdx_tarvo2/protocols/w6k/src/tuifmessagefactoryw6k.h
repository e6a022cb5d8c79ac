#pragma once
// The W6K engine's message factory: the shared one, named for W6K, with the reboot flag.
#include "factory/tuifmessagefactory.h"

namespace zell::dvcprx::rdx_tarvo {

struct TuifW6K;

template <> struct TuifVariantName<TuifW6K> {
    static constexpr const char* value = "struct zell::dvcprx::rdx_tarvo::TuifW6K";
};

extern template class TuifMessageFactory<TuifW6K>;

// The W6K engine also wants the reboot flag in its low-power and sleep commands.
class ReallyRebootMessageFactory : public TuifMessageFactory<TuifW6K> {
public:
    ReallyRebootMessageFactory() = default;
    ~ReallyRebootMessageFactory() override;
    void sendToLowPower(Session session) override;
    void sendToSleep(Session session) override;
};

} // namespace zell::dvcprx::rdx_tarvo
