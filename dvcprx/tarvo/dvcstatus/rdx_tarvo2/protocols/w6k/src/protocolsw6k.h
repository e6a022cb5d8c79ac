#pragma once
#include "generic/protocolsgeneric.h"

namespace zell::dvcprx::rdx_tarvo {

// The W6K engine variant: supplies its own accessor, engine link and board.
class ProtocolsW6K : public Protocols {
public:
    ProtocolsW6K() = default;
    std::shared_ptr<Accessor> createAccessor() override;
    std::shared_ptr<Tuif> createTuif() override;
    std::shared_ptr<Board> createBoard() override;
};

} // namespace zell::dvcprx::rdx_tarvo
