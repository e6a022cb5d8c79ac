#pragma once
// STUB
#include "../../generic/src/tuif.h"
namespace zell::dvcprx::rdx_tarvo {
struct TuifW6K : public Tuif {
    explicit TuifW6K(ITuifClient* client) : Tuif(client) {}
};
} // namespace zell::dvcprx::rdx_tarvo
