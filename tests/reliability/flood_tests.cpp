// A flood of engine events through the whole path: engine link service, message factory,
// Tuif, module, printer-state client. Nothing may be lost and the module must still answer
// afterwards. The peak memory is reported, never asserted.
#include "tests/reliability/reliability_support.h"

#include "common/recording_clients.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <variant>

namespace {

using namespace reliability;

// A tenth under the sanitizers.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kDefaultEvents = 100000;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr long kDefaultEvents = 100000;
#else
constexpr long kDefaultEvents = 1000000;
#endif
#else
constexpr long kDefaultEvents = 1000000;
#endif

// RDX_FLOOD_EVENTS overrides.
long floodEvents() {
    const char* text = std::getenv("RDX_FLOOD_EVENTS");
    const long n = text ? std::strtol(text, nullptr, 10) : 0;
    return n > 0 ? n : kDefaultEvents;
}

// -1 where the figure is not measured (Windows).
long peakRssKb() {
#if defined(_WIN32)
    return -1;
#else
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
#endif
}

// Counts instead of keeping the calls: a million strings would be the flood's memory.
struct CountingPrinter : rdxclients::RecordingPrinterState {
    CountingPrinter() : RecordingPrinterState([this](const rdxclients::ClientCall& call) { count(call); }) {}
    std::atomic<long> power{0}, normal{0}, complete{0}, other{0};
    std::atomic<int> lastCode{-1};

private:
    void count(const rdxclients::ClientCall& call) {
        if (call.operation == "onPowerStateChanged") {
            ++power;
            lastCode = static_cast<int>(std::get<long long>(call.args()[0]));
        } else if (call.operation == "onDeviceStatusNormal") {
            ++normal;
        } else if (call.operation == "onDeviceStatusComplete") {
            ++complete;
        } else {
            ++other;
        }
    }
};

// One cycle of what the engine sends: four power levels, the two status messages, a
// shutdown status and a console line, the last two reported to no one.
void emit(long i) {
    switch (i % 8) {
    case 4:
        Engine::instance().emitEvent(0x10, {0, 0});
        break;
    case 5:
        Engine::instance().emitEvent(0x20, {1, 0, 0, 0});
        break;
    case 6:
        Engine::instance().emitEvent(0xA12, {3, 0, 0, 0, 0x10, 0, 0, 0});
        break;
    case 7:
        Engine::instance().emitConsole("DLM,DEEPSLEEP IN");
        break;
    default:
        Engine::instance().emitPower(static_cast<int>(i % 8));
        break;
    }
}

TEST_F(ReliabilityTest, MillionEngineEventsArriveAndTheModuleStillAnswers) {
    const long events = floodEvents() / 8 * 8;
    auto printer = std::make_shared<CountingPrinter>();
    run(Phase::Register);
    run(Phase::Connect);
    module->setClient(std::shared_ptr<zell::dvcprx::rdx_tarvo::IPrinterState>(printer));
    module->connectTuifDevice();
    quiesce();
    zell::platform::setTraceOutput(false); // traces still run at level 2, unseen
    const long rssBefore = peakRssKb();

    for (long i = 0; i < events; ++i)
        emit(i);
    ASSERT_TRUE(zell::platform::waitQuiescent(std::chrono::minutes(3)));

    const long rssAfter = peakRssKb();
    zell::platform::setTraceOutput(true);
    std::printf("flood: %ld events, peak RSS %ld KiB before, %ld KiB after\n", events, rssBefore, rssAfter);
    RecordProperty("events", std::to_string(events));
    RecordProperty("peak_rss_kib", std::to_string(rssAfter));

    EXPECT_EQ(printer->power.load(), events / 2);
    EXPECT_EQ(printer->normal.load(), events / 8);
    EXPECT_EQ(printer->complete.load(), events / 8);
    EXPECT_EQ(printer->other.load(), 0);

    // Still answering: the standby command follows the state the engine reported last.
    Engine::instance().emitPower(2);
    quiesce();
    zell::platform::journal().clear();
    module->sendToStandby();
    quiesce();
    const auto entries = zell::platform::journal().entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries.back().call, "tuif.send");
    EXPECT_EQ(zell::platform::toString(entries.back().args.back()), "01000100");
    EXPECT_EQ(printer->lastCode.load(), 1);
    disconnect();
}

} // namespace
