#pragma once

namespace zell::iface {

// Root of every reference-counted platform interface.
class IReference {
public:
    virtual ~IReference() = default;
};

} // namespace zell::iface
