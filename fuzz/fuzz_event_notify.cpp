// The message factory's eventNotify on arbitrary engine events. The first byte picks the
// sub-identifier (mostly one of the five subscribed), the second whether the byte count
// may lie; the rest is the payload. The factory's owner is a real Tuif (as TuifW6K builds
// it) whose tasks run on this thread after each event.
#include "fuzz/fuzz_support.h"

#include "w6k/tuifmessagefactoryw6k.h"
#include "generic/tuif.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

using rdxfuzz::check;

using namespace zell::dvcprx::rdx_tarvo;

constexpr std::array<std::uint32_t, 5> kSubscribed = {
    suid::kPower, suid::kShutdownStatus, suid::kStatusComplete, suid::kStatusNormal, suid::kBootrom};

// Counts what reaches the module side.
struct CountingClient : ITuifClient {
    int powerReports = 0;
    TuifDeviceState lastState = TuifStateSleep;
    int statusNormal = 0;
    int statusComplete = 0;
    int others = 0;
    void onTuifConnected(std::int32_t) override { ++others; }
    void onTuifConnecting(std::int32_t) override { ++others; }
    void onTuifDisconnected() override { ++others; }
    void onDevicePowerStateChanged(TuifDeviceState state) override {
        ++powerReports;
        lastState = state;
    }
    void onDeviceStatusNormal() override { ++statusNormal; }
    void onDeviceStatusComplete() override { ++statusComplete; }
    void onEnterBootrom() override {}
    void onEngineIsRebooting() override {}
    void onRequestRebootViaPowerSwitch() override {}
    void onEngineStartupEvent1(bool) override { ++others; }
    void onEngineStartupEvent6(std::int32_t, const std::string&) override { ++others; }
    void onEngineStartupEvent7() override { ++others; }
    void onEngineStartupEvent8(bool) override { ++others; }
    void onEngineStartupEvent4(std::uint32_t) override { ++others; }
    void onEngineStartupEvent5(std::uint32_t) override { ++others; }
    void onEngineStartupEvent2(std::uint32_t) override { ++others; }
    void onEngineStartupEvent3(std::uint32_t) override { ++others; }
};

std::shared_ptr<rdxfuzz::InlineObjectFactory> objects;

// What an event with an honest byte count must report, for the messages with fixed fields.
void checkReports(std::uint32_t id, const std::vector<std::uint8_t>& payload, const CountingClient& client) {
    auto field16 = [&](std::size_t at) { return payload[at] | payload[at + 1] << 8; };
    check(client.others == 0);
    if (id == suid::kPower) {
        static constexpr TuifDeviceState kStates[] = {TuifStateSleep, TuifStateLowPower, TuifStateEnergySaver,
                                                      TuifStateStandby};
        const bool reported = payload.size() == 4 && field16(0) < 4;
        check(client.powerReports == (reported ? 1 : 0));
        if (reported) check(client.lastState == kStates[field16(0)]);
    } else {
        check(client.powerReports == 0);
    }
    if (id == suid::kStatusNormal)
        check(client.statusNormal == (payload.size() >= 2 && field16(0) == 0 ? 1 : 0));
    else
        check(client.statusNormal == 0);
    if (id == suid::kStatusComplete)
        check(client.statusComplete == (payload.size() == 4 && field16(0) == 1 ? 1 : 0));
    else
        check(client.statusComplete == 0);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rdxfuzz::quietPlatform();
    zell::platform::setSetting("RDX_ENGINE_ADDRESS", "127.0.0.1");
    objects = std::make_shared<rdxfuzz::InlineObjectFactory>();
    zell::platform::setObjectFactory(objects);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rdxfuzz::Input in(data, size);
    const std::uint8_t pick = in.byte();
    const std::uint32_t id = pick < 0xF0 ? kSubscribed[pick % kSubscribed.size()] : in.u32();
    const auto input = rdxfuzz::readEvent(id, in);

    CountingClient client;
    auto factory = std::make_shared<ReallyRebootMessageFactory>();
    // Reached as the engine link service reaches it: as its event client.
    zell::iface::tuifi::IEventClient& eventClient = *factory;
    {
        auto tuif = std::make_shared<Tuif>(&client, factory);
        // What connectIPC does before it subscribes the factory.
        factory->setTuif(tuif);
        eventClient.eventNotify(input.event);
        objects->drain();
    }
    if (input.honest) checkReports(id, input.payload, client);
    // A late event, once the owner is gone, reports nothing.
    const CountingClient before = client;
    eventClient.eventNotify(input.event);
    objects->drain();
    check(client.powerReports == before.powerReports && client.statusNormal == before.statusNormal &&
          client.statusComplete == before.statusComplete);
    return 0;
}
