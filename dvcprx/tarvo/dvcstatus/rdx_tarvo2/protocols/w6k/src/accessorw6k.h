#pragma once
// STUB
#include "../../generic/src/accessor.h"
namespace zell::dvcprx::rdx_tarvo {
class AccessorW6K : public Accessor {
public:
    explicit AccessorW6K(IAccessorClient* client) : Accessor(client) {}
};
} // namespace zell::dvcprx::rdx_tarvo
