// The message factory: status messages decoded and reported, commands byte for byte.
#include "tests/tuif/tuif_fixture.h"

#include <functional>

namespace rdxtest {
namespace {

using zell::platform::sim::Engine;

struct CommandCase {
    const char* name;
    std::function<void(Tuif&)> op;
    // The third number is the count of bytes and the last part the bytes in hex: 8 bytes give 16
    // digits, and 0 bytes leave nothing after the comma.
    const char* generic; // tuif.send arguments with the generic factory
    // Differs from the generic text for low power and sleep, where the fifth byte is 02 and not
    // 00.
    const char* w6k;     // and with the W6K one
};

TEST_F(TuifTest, CommandPayloadsByteForByteForBothFactories) {
    const CommandCase cases[] = {
        {"sendToStandby", [](Tuif& t) { t.sendToStandby(); }, "256,768,4,00000100", "256,768,4,00000100"},
        {"sendToLowPower", [](Tuif& t) { t.sendToLowPower(); }, "256,769,8,0200000000000000",
         "256,769,8,0200000002000000"},
        {"sendToSleep", [](Tuif& t) { t.sendToSleep(); }, "256,769,8,0100000000000000",
         "256,769,8,0100000002000000"},
        {"sendShutdown", [](Tuif& t) { t.sendShutdown(); }, "256,57346,0,", "256,57346,0,"},
        {"sendForcedShutdown", [](Tuif& t) { t.sendForcedShutdown(); }, "256,57347,0,", "256,57347,0,"},
    };
    for (bool w6k : {false, true}) {
        // The two factories have different types, so the first is converted to a pointer to the
        // interface to give both branches a common type.
        connect(w6k ? std::shared_ptr<ITuifMessageFactory>(std::make_shared<ReallyRebootMessageFactory>())
                    : std::make_shared<GenericFactory>());
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (w6k ? " w6k" : " generic"));
            // Drops the calls made by connecting and by the case before, so that just this
            // command's send is left to compare.
            zell::platform::journal().clear();
            c.op(*tuif);
            quiesce();
            EXPECT_EQ(linkCalls(),
                      std::vector<std::string>{std::string("tuif.send(") + (w6k ? c.w6k : c.generic) + ")"});
        }
    }
    EXPECT_TRUE(log.fatalTexts().empty());
}

TEST_F(TuifTest, StandbyFromEnergySaverPayload) {
    connect(std::make_shared<GenericFactory>());
    Engine::instance().emitPower(2);
    // The power state has to arrive before the journal is cleared and the command is given,
    // because the payload depends on it: 01000100 here, against 00000100 in the test above, where
    // no power state was emitted.
    quiesce();
    zell::platform::journal().clear();
    tuif->sendToStandby();
    quiesce();
    EXPECT_EQ(linkCalls(), std::vector<std::string>{"tuif.send(256,768,4,01000100)"});
}

TEST_F(TuifTest, PowerLevTable) {
    struct Case {
        int powerLev;
        std::vector<std::string> calls;
        const char* trace; // level-2 line of receivedPowerStatus, or fatal text
        bool fatal;
    };
    // The value reported is not the level received: 0, 1, 2 and 3 become 2, 0, 1 and 3. Level 4
    // leaves a trace line and no report, and 5 and 65535 are fatal, again without a report.
    const Case cases[] = {
        {0, {"onDevicePowerStateChanged(2)"}, nullptr, false}, // sleep
        {1, {"onDevicePowerStateChanged(0)"}, nullptr, false}, // low power
        {2, {"onDevicePowerStateChanged(1)"}, nullptr, false}, // energy saver
        {3, {"onDevicePowerStateChanged(3)"}, nullptr, false}, // standby
        {4, {}, "Engine power state: WAIT", false},
        {5, {}, "Unexpected value for PowerLev: 5 (dec)", true},
        {0xFFFF, {}, "Unexpected value for PowerLev: 65535 (dec)", true},
    };
    connect();
    const std::string fn = std::string(kFactoryFn) + "receivedPowerStatus";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.powerLev);
        // The connection is made once for the whole table, so the reports and log lines of the
        // level before must be dropped here.
        client.clear();
        log.clear();
        Engine::instance().emitPower(c.powerLev);
        quiesce();
        EXPECT_EQ(client.texts(), c.calls);
        // An empty text stands for the line that opens the function, expected even when the level
        // then proves to be wrong.
        EXPECT_TRUE(hasTraceAt(2, fn, "")) << "no opening line";
        if (c.fatal) {
            // A fatal row must have `trace` set, since a string is built from it here. Other rows
            // may leave it null, and it is tested before use.
            EXPECT_EQ(fatalsOf(fn), std::vector<std::string>{c.trace});
        } else {
            EXPECT_TRUE(log.fatalTexts().empty());
            if (c.trace) {
                EXPECT_TRUE(hasTraceAt(2, fn, c.trace));
            }
        }
    }
}

TEST_F(TuifTest, StatusMessagesSizeChecksAndValues) {
    struct Case {
        const char* name;
        std::uint32_t suid;
        std::vector<std::uint32_t> words;
        // Given apart from the words and allowed to disagree with them, so that a count that
        // claims more or less than the data can be tried.
        std::uint32_t byteCount;
        std::vector<std::string> calls;
        const char* fatal;    // with its function
        const char* function; // of the fatal or the trace
        const char* trace;
    };
    // Status and power level are the low 16 bits of the first word: 0xFFFF0003 is power level 3. A
    // wrong count is named as it was sent, so 8 with one word says "Received 8 bytes". A right
    // count is then limited by the words, so 4 with none says "Received 0 bytes", and a shutdown's
    // 8 with one word says 4. A normal status that is too short brings neither a report nor a
    // fatal.
    const Case cases[] = {
        {"normal status 0", 0x10, {0x0000}, 2, {"onDeviceStatusNormal()"}, nullptr, nullptr, nullptr},
        {"normal status 1", 0x10, {0x0001}, 2, {}, nullptr, nullptr, nullptr},
        {"normal longer payload",
         0x10,
         {0xFFFF0000},
         4,
         {"onDeviceStatusNormal()"},
         nullptr,
         nullptr,
         nullptr},
        {"normal one byte", 0x10, {0x0000}, 1, {}, nullptr, nullptr, nullptr},
        {"normal count beyond words", 0x10, {}, 2, {}, nullptr, nullptr, nullptr},
        {"complete status 1", 0x20, {0xFFFF0001}, 4, {"onDeviceStatusComplete()"}, nullptr, nullptr, nullptr},
        {"complete status 0", 0x20, {0x00000000}, 4, {}, nullptr, nullptr, nullptr},
        {"complete 2 bytes",
         0x20,
         {0x0001},
         2,
         {},
         "Invalid size for YS_STSCOMPLETE",
         "receivedStatusComplete",
         nullptr},
        {"complete 8 bytes",
         0x20,
         {0x0001, 0},
         8,
         {},
         "Invalid size for YS_STSCOMPLETE",
         "receivedStatusComplete",
         nullptr},
        // The count the engine sent is checked before it is bounded by the words.
        {"complete count 8 beyond words",
         0x20,
         {0x0001},
         8,
         {},
         "Invalid size for YS_STSCOMPLETE",
         "receivedStatusComplete",
         nullptr},
        {"complete count 4 beyond words",
         0x20,
         {},
         4,
         {},
         "Invalid size for YS_STSCOMPLETE",
         "receivedStatusComplete",
         nullptr},
        {"complete count 4 below words",
         0x20,
         {0x0001, 0},
         4,
         {"onDeviceStatusComplete()"},
         nullptr,
         nullptr,
         nullptr},
        {"power 2 bytes",
         0x241,
         {0x0001},
         2,
         {},
         "Received 2 bytes for YS_POWER, expected 4.",
         "receivedPowerStatus",
         nullptr},
        {"power 6 bytes",
         0x241,
         {0x0001, 0},
         6,
         {},
         "Received 6 bytes for YS_POWER, expected 4.",
         "receivedPowerStatus",
         nullptr},
        {"power 8 bytes, one word",
         0x241,
         {0x0003},
         8,
         {},
         "Received 8 bytes for YS_POWER, expected 4.",
         "receivedPowerStatus",
         nullptr},
        {"power 4 bytes",
         0x241,
         {0xFFFF0003},
         4,
         {"onDevicePowerStateChanged(3)"},
         nullptr,
         nullptr,
         nullptr},
        {"power count beyond words",
         0x241,
         {},
         4,
         {},
         "Received 0 bytes for YS_POWER, expected 4.",
         "receivedPowerStatus",
         nullptr},
        {"power count below words",
         0x241,
         {0x0003, 0xFFFF},
         4,
         {"onDevicePowerStateChanged(3)"},
         nullptr,
         nullptr,
         nullptr},
        {"shutdown",
         0xA12,
         {0xFFFF0003, 0x10},
         8,
         {},
         nullptr,
         "receivedShutdownStatus",
         "YS_SUID_SHUTDOWN (ignored by RDX). ShutSts=3 bits=0x10"},
        {"shutdown 4 bytes",
         0xA12,
         {0x0003},
         4,
         {},
         "Received 4 bytes for YS_SHUTDOWN, expected 8.",
         "receivedShutdownStatus",
         nullptr},
        {"shutdown 12 bytes, two words",
         0xA12,
         {0x0003, 0x10},
         12,
         {},
         "Received 12 bytes for YS_SHUTDOWN, expected 8.",
         "receivedShutdownStatus",
         nullptr},
        {"shutdown 8 bytes below words",
         0xA12,
         {0x0003, 0x10, 0xFFFF},
         8,
         {},
         nullptr,
         "receivedShutdownStatus",
         "YS_SUID_SHUTDOWN (ignored by RDX). ShutSts=3 bits=0x10"},
        {"shutdown count beyond words",
         0xA12,
         {0x0003},
         8,
         {},
         "Received 4 bytes for YS_SHUTDOWN, expected 8.",
         "receivedShutdownStatus",
         nullptr},
    };
    connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client.clear();
        log.clear();
        Engine::instance().emitRawEvent(c.suid, c.words, c.byteCount);
        quiesce();
        EXPECT_EQ(client.texts(), c.calls);
        // `function` is null in rows that expect neither a fatal nor a trace, and a string cannot
        // be built from a null pointer.
        const std::string fn = std::string(kFactoryFn) + (c.function ? c.function : "");
        if (c.fatal) {
            // The first check shows that nothing else was fatal, the second that the text came
            // from the expected function.
            EXPECT_EQ(log.fatalTexts(), std::vector<std::string>{c.fatal});
            EXPECT_EQ(fatalsOf(fn), std::vector<std::string>{c.fatal});
        } else {
            EXPECT_TRUE(log.fatalTexts().empty());
        }
        if (c.trace) {
            EXPECT_TRUE(hasTraceAt(2, fn, c.trace));
        }
    }
}

TEST_F(TuifTest, UnexpectedSuidIsFatal) {
    const auto mine = std::make_shared<ReallyRebootMessageFactory>();
    connect(mine);
    // Goes straight to the factory, past the simulated engine, which is why the test keeps its own
    // pointer to it.
    mine->eventNotify(makeEvent(0x300, {0, 0, 1, 0}));
    quiesce();
    EXPECT_EQ(fatalsOf(std::string(kFactoryFn) + "eventNotify"),
              std::vector<std::string>{"Unexpected suid 0x300"});
    const auto fatals = log.of(zell::platform::LogRecord::Kind::Fatal);
    ASSERT_EQ(fatals.size(), 1u);
    EXPECT_EQ(fatals[0].component, "RDX_TARVO2");
    // rfind from position 0 tests for a prefix, so the file's extension is left open.
    EXPECT_EQ(fatals[0].file.rfind("dvcprx/interfaces/tuifmessagefactory", 0), 0u) << fatals[0].file;
    EXPECT_TRUE(client.texts().empty());
}

TEST_F(TuifTest, ConsoleMessagesBecomeOneReportPerMessage) {
    struct Case {
        const char* text;
        std::vector<std::string> calls;
    };
    // The calls are compared as a whole, so both reports of the first row are required. Deep
    // sleep, the reset key, an unknown text and an empty one give no report.
    const Case cases[] = {
        // Two patterns match this one line: two reports.
        {"DLM,[BOOTROM] Writing... Don't cut power", {"onEnterBootrom()", "onEnterBootrom()"}},
        {"DLM,+++ REBOOT +++\r\n", {"onEngineIsRebooting()"}},
        {"EXT,+++ Switch OFF the power then ON. +++", {"onRequestRebootViaPowerSwitch()"}},
        {"ECODE,E12,345 engine stop", {"onEnterBootrom()"}},
        {"EXT,[fw.bin] OK", {"onEnterBootrom()"}},
        {"EXT,--- Please hit Reset Key to start shutdown. ---", {}},
        {"EXT,DEEPSLEEP IN", {}},
        {"EXT,DEEPSLEEP OUT", {}},
        {"no pattern here", {}},
        {"", {}},
        // Line breaks are dropped, so this is one line of download mode.
        {"DLM,Download Mode Version 1\nEXT,DEEPSLEEP IN", {"onEnterBootrom()"}},
    };
    connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        client.clear();
        Engine::instance().emitConsole(c.text);
        quiesce();
        EXPECT_EQ(client.texts(), c.calls);
    }
    // The log is not cleared in the loop, so this one check covers the whole table.
    EXPECT_TRUE(log.fatalTexts().empty());
}

TEST_F(TuifTest, ReportsReachTheClientInEventOrder) {
    connect();
    // The five events follow one another without waiting, so their order at the client is not
    // forced by the test. Level 3 is reported as 3 and level 1 as 0.
    Engine::instance().emitPower(3);
    Engine::instance().emitEvent(0x20, {1, 0, 0, 0});
    Engine::instance().emitConsole("DLM,+++ REBOOT +++");
    Engine::instance().emitEvent(0x10, {0, 0});
    Engine::instance().emitPower(1);
    quiesce();
    EXPECT_EQ(client.texts(),
              (std::vector<std::string>{"onDevicePowerStateChanged(3)", "onDeviceStatusComplete()",
                                        "onEngineIsRebooting()", "onDeviceStatusNormal()",
                                        "onDevicePowerStateChanged(0)"}));
    // The traced text ends in "Reported" and so differs from the function's name, unlike the two
    // below.
    EXPECT_TRUE(
        hasTraceAt(2, std::string(kTuifFn) + "onDeviceStatusNormal", "Tuif::onDeviceStatusNormalReported"));
    EXPECT_TRUE(
        hasTraceAt(2, std::string(kTuifFn) + "onDeviceStatusComplete", "Tuif::onDeviceStatusComplete"));
    EXPECT_TRUE(hasTraceAt(2, std::string(kTuifFn) + "onEngineIsRebooting", "Tuif::onEngineIsRebooting"));
}

TEST_F(TuifTest, FactoryWithoutOwnerReportsNothing) {
    const auto orphan = std::make_shared<GenericFactory>();
    // On a connected factory these two would give a power report and a reboot report. This one was
    // never connected, so they must pass without a fatal. 18 is the length of the console text.
    orphan->eventNotify(makeEvent(0x241, {3, 0, 0, 0}));
    orphan->eventNotify(makeEvent(0x5700, consolePayload("DLM,+++ REBOOT +++", 18)));
    quiesce();
    EXPECT_TRUE(log.fatalTexts().empty());
}

} // namespace
} // namespace rdxtest
