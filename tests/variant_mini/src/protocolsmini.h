#pragma once
// A minimal second variant: its own device id, engine link and board, nothing of W6K.
#include "factory/tuifmessagefactory.h"
#include "generic/accessor.h"
#include "generic/board.h"
#include "generic/protocolsgeneric.h"
#include "generic/tuif.h"

#include <cstdint>
#include <memory>
#include <string>

namespace rdxtest::mini {

struct TuifMini;

} // namespace rdxtest::mini

namespace zell::dvcprx::rdx_tarvo {
template <> struct TuifVariantName<rdxtest::mini::TuifMini> {
    static constexpr const char* value = "struct rdxtest::mini::TuifMini";
};
extern template class TuifMessageFactory<rdxtest::mini::TuifMini>;
} // namespace zell::dvcprx::rdx_tarvo

namespace rdxtest::mini {

namespace rdx = zell::dvcprx::rdx_tarvo;

class AccessorMini : public rdx::Accessor {
public:
    explicit AccessorMini(rdx::IAccessorClient* client) : Accessor(client) {}
    std::string getDeviceSecret() override;
    int getDeviceId() override { return kDeviceId; }
    bool hasScannerSupport() override { return false; }
    std::uint32_t getEventMaskField3() override { return 0; }
    std::uint32_t getEventMaskField1() override { return 0; }

    // Not W6K's 58: the transcript shows which variant attached.
    static constexpr int kDeviceId = 91;
};

// The shared factory as it is: low-power and sleep commands without W6K's reboot flag.
struct TuifMini : public rdx::Tuif {
    explicit TuifMini(rdx::ITuifClient* client)
        : Tuif(client, std::make_shared<rdx::TuifMessageFactory<TuifMini>>()) {}
};

// No printer-ready client: the board has nothing to register.
class BoardMini : public rdx::Board {
public:
    void connectIPC() override {}
    void disconnectIPC() override {}
    void reportPrinterReady() override {}
};

class ProtocolsMini : public rdx::Protocols {
public:
    std::shared_ptr<rdx::Accessor> createAccessor() override;
    std::shared_ptr<rdx::Tuif> createTuif() override;
    std::shared_ptr<rdx::Board> createBoard() override;
};

} // namespace rdxtest::mini
