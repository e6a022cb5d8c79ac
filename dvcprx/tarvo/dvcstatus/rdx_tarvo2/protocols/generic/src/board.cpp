/*
 * Gives the abstract board link a named active object and traces its destruction; the operations
 * come from the variants.
 */
#include "generic/board.h"

#include "interfaces/logging.h"

namespace zell::dvcprx::rdx_tarvo {

Board::Board()
    : mActiveObject(zell::iface::ao::IObjectFactory::GetObjectFactory()->createActiveObject("RDX Board")) {}

Board::~Board() {
    RDX_TRACE_EMPTY(2, "zell::dvcprx::rdx_tarvo::Board::~Board");
}

} // namespace zell::dvcprx::rdx_tarvo
