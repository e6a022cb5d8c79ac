/*
 * Creates the variant's accessor, tuif and board on request, passing this object as client to the
 * first two.
 */
#include "mini/protocolsmini.h"

#include "generic/settings.h"

// The header declares this instantiation extern, which suppresses implicit ones, so the linker
// needs this single definition.
template class zell::dvcprx::rdx_tarvo::TuifMessageFactory<rdxtest::mini::TuifMini>;

namespace rdxtest::mini {

std::string AccessorMini::getDeviceSecret() {
    return zell::dvcprx::rdx_tarvo::settingText("RDX_DEVICE_SECRET");
}

std::shared_ptr<rdx::Accessor> ProtocolsMini::createAccessor() {
    return std::make_shared<AccessorMini>(static_cast<rdx::IAccessorClient*>(this));
}

std::shared_ptr<rdx::Tuif> ProtocolsMini::createTuif() {
    return std::make_shared<TuifMini>(static_cast<rdx::ITuifClient*>(this));
}

std::shared_ptr<rdx::Board> ProtocolsMini::createBoard() {
    return std::make_shared<BoardMini>();
}

} // namespace rdxtest::mini
