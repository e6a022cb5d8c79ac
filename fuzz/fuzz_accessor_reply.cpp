// The accessor's handling of the administration reply with arbitrary field values (the
// BCD words 12 and 15, the no-scanner flag 16), and a failed step, through the module's
// accessor against the simulated service. The device information set is the decoded
// fields, the scan port opens only with a scanner, and the accessor is let go cleanly.
#include "fuzz/fuzz_support.h"

#include "generic/settings.h"
#include "w6k/accessorw6k.h"
#include "platform/sim/internal.h"
#include "interfaces/accessor_steps.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

namespace {

using rdxfuzz::check;
using zell::platform::sim::Engine;
using zell::platform::sim::FailMode;

struct Client : zell::dvcprx::rdx_tarvo::IAccessorClient {
    int connected = 0;
    int disconnected = 0;
    void onAccessorConnected() override { ++connected; }
    void onAccessorDisconnected() override { ++disconnected; }
};

// A BCD byte as the module decodes it: each nibble a digit, whatever its value.
long long bcd(std::uint32_t byte) {
    return static_cast<long long>((byte >> 4) * 10 + (byte & 0x0F));
}

constexpr const auto& kSteps = zell::iface::accessori::kAccessorSteps;

struct Journaled {
    int infos = 0;     // device information set
    int scanPorts = 0; // scan ports opened
};

// What the journal holds of the reply, each device information set being the decoded fields.
Journaled checkJournal(const zell::platform::sim::AdminReplyFields& fields) {
    Journaled seen;
    for (const auto& e : zell::platform::journal().entries()) {
        if (e.call == "systemconfig.setDeviceInfo") {
            ++seen.infos;
            const auto w15 = static_cast<std::uint32_t>(fields.field15);
            const auto w12 = static_cast<std::uint32_t>(fields.field12);
            const std::array<long long, 4> expected = {bcd((w15 >> 8) & 0xFF), bcd(w15 & 0xFF),
                                                       bcd((w12 >> 8) & 0xFF), bcd(w12 & 0xFF)};
            check(e.args.size() == 4);
            for (std::size_t i = 0; i < 4; ++i) {
                check(std::holds_alternative<long long>(e.args[i]));
                const long long value = std::get<long long>(e.args[i]);
                check(value == expected[i] && value >= 0 && value <= 165);
            }
        }
        if (e.call == "accessor.openPort" && e.args.size() == 1 &&
            std::holds_alternative<long long>(e.args[0]) && std::get<long long>(e.args[0]) == 2)
            ++seen.scanPorts;
    }
    return seen;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rdxfuzz::quietPlatform();
    const auto credentials = zell::platform::sim::throwawayCredentials();
    zell::platform::setSetting("RDX_ADMIN_USER", credentials.user);
    zell::platform::setSetting("RDX_ADMIN_CODE", credentials.code);
    zell::platform::setSetting("RDX_DEVICE_SECRET", credentials.secret);
    zell::platform::setSetting("RDX_ENGINE_ADDRESS", "127.0.0.2");
    zell::platform::setTimeService(zell::platform::makeManualTimeService());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rdxfuzz::Input in(data, size);
    zell::platform::sim::AdminReplyFields fields;
    fields.field12 = static_cast<int>(in.u32());
    fields.field15 = static_cast<int>(in.u32());
    fields.field16 = (in.byte() & 1) != 0;
    // Which step fails, if any, and how.
    const std::uint8_t failure = in.byte();
    const std::size_t step = failure % (kSteps.size() + 1);
    const bool fails = step < kSteps.size();

    Engine::instance().reset();
    Engine::instance().setAdminReplyFields(fields);
    if (fails)
        Engine::instance().failStep(std::string(kSteps[step].request),
                                    (failure & 0x80) != 0 ? FailMode::Failed : FailMode::Result);
    zell::platform::journal().clear();

    Client client;
    auto accessor = std::make_shared<zell::dvcprx::rdx_tarvo::AccessorW6K>(&client);
    accessor->connectIPC();
    accessor->connectDevice();
    check(zell::platform::waitQuiescent());

    const bool adminAnswered = !(fails && step == 0);
    const Journaled seen = checkJournal(fields);
    check(seen.infos == (adminAnswered ? 1 : 0));
    if (fields.field16) check(seen.scanPorts == 0);
    if (!fails) check(seen.scanPorts == (fields.field16 ? 0 : 1));
    // Without a scanner the scan step is never asked, so its failure never comes.
    const bool failed =
        fails && !(kSteps[step].port == zell::iface::accessori::PortScanJob && fields.field16);
    check(client.connected == (failed ? 0 : 1));

    accessor->disconnectIPC();
    check(zell::platform::waitQuiescent());
    std::weak_ptr<zell::dvcprx::rdx_tarvo::AccessorW6K> weak = accessor;
    accessor.reset();
    check(zell::platform::waitQuiescent());
    check(weak.expired());
    check(zell::platform::sim::detail::accessorHeldClients() == 0);
    return 0;
}
