#pragma once
// The W6K engine link: the generic Tuif with the W6K message factory.
#include "generic/tuif.h"
#include "w6k/tuifmessagefactoryw6k.h"

namespace zell::dvcprx::rdx_tarvo {

struct TuifW6K : public Tuif {
    explicit TuifW6K(ITuifClient* client);
    ~TuifW6K() override;
};

} // namespace zell::dvcprx::rdx_tarvo
