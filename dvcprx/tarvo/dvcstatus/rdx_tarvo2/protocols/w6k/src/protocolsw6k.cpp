/*
 * Builds a new W6K part at each call. The accessor and engine link get this module as their client
 * by plain pointer; the board gets none.
 */
#include "w6k/protocolsw6k.h"

#include "w6k/accessorw6k.h"
#include "w6k/boardw6k.h"
#include "w6k/tuifw6k.h"

namespace zell::dvcprx::rdx_tarvo {

std::shared_ptr<Accessor> ProtocolsW6K::createAccessor() {
    return std::make_shared<AccessorW6K>(static_cast<IAccessorClient*>(this));
}

std::shared_ptr<Tuif> ProtocolsW6K::createTuif() {
    return std::make_shared<TuifW6K>(static_cast<ITuifClient*>(this));
}

std::shared_ptr<Board> ProtocolsW6K::createBoard() {
    return std::make_shared<BoardW6K>();
}

} // namespace zell::dvcprx::rdx_tarvo
