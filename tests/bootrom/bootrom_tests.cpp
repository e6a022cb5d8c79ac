// The boot-ROM console classifier, the console text of an event, and the Boost
// assertion handler.
#include "tests/tuif/tuif_support.h"

#include "factory/bootromevent.h"

#include <boost/assert.hpp>

namespace rdxtest {
namespace {

using zell::dvcprx::tuif::Bootrom;
using namespace zell::dvcprx::tuif;

// Both flags default to false, so an entry that gives only type and parameters also demands that
// neither flag is set.
struct Expected {
    MessageType type;
    std::vector<std::string> parameters;
    bool ok = false;
    bool failed = false;
};

// A failed size check returns from this helper, which keeps want[i] within range, while the
// calling test goes on. Messages are compared index by index, so their order counts.
void expectMessages(const std::vector<Bootrom::Message>& got, const std::vector<Expected>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].type, want[i].type) << Bootrom::typeName(got[i].type);
        EXPECT_EQ(got[i].parameters, want[i].parameters);
        EXPECT_EQ(got[i].ok, want[i].ok);
        EXPECT_EQ(got[i].failed, want[i].failed);
    }
}

TEST(BootromParse, LinesOfTheTable) {
    struct Case {
        const char* line;
        std::vector<Expected> messages;
    };
    // An empty list means the line must give no message. One line may give several: the [BOOTROM]
    // line matches two patterns and must report WritingBootrom before FileProgress. The two flags
    // are independent: NOK sets failed without ok, although it contains OK, and "error, Upgrading
    // complete" sets both.
    const Case cases[] = {
        {"DLM,DEEPSLEEP IN", {{MessageType_DeepSleepEnter, {}}}},
        {"DLM,DEEPSLEEP IN ", {}},
        {"dlm,DEEPSLEEP IN", {}},
        {"EXT,DEEPSLEEP OUT", {{MessageType_DeepSleepLeave, {}}}},
        {"ECODE,E12,345 engine stop", {{MessageType_BootromError, {"12", "345"}}}},
        {"DLM,[BOOTROM] Writing... Don't cut power",
         {{MessageType_WritingBootrom, {}},
          {MessageType_FileProgress, {"BOOTROM", "Writing... Don't cut power"}}}},
        {"DLM,[fw.bin /Upload] NG!", {{MessageType_UploadingFileFailed, {"fw.bin", "NG"}, false, true}}},
        {"EXT,[fw.bin] OK", {{MessageType_FileProgress, {"fw.bin", "OK"}, true, false}}},
        {"EXT,[fw.bin] NOK", {{MessageType_FileProgress, {"fw.bin", "NOK"}, false, true}}},
        {"EXT,[fw.bin] Upgrading complete",
         {{MessageType_FileProgress, {"fw.bin", "Upgrading complete"}, true, false}}},
        {"EXT,[fw.bin] error, Upgrading complete",
         {{MessageType_FileProgress, {"fw.bin", "error, Upgrading complete"}, true, true}}},
        {"DLM,---- Download Mode ----", {{MessageType_DownloadModeOrange, {}}}},
        {"DLM,Download Mode Version 1.2", {{MessageType_DownloadMode, {}}}},
        {"", {}},
        // The remaining patterns.
        {"EXT,<<<<<<<<<< download-shell >>>>>>>>>>", {{MessageType_DownloadShell, {}}}},
        {"EXT,<<<<<<<<< download-shell >>>>>>>>>>", {}},
        // One parameter: no flags, whatever it says.
        {"DLM,///Upload 'OK.bin'. Do not cut power.///", {{MessageType_UploadingFile, {"OK.bin"}}}},
        {"DLM,+++ REBOOT +++", {{MessageType_Rebooting, {}}}},
        {"DLM,++ REBOOT +++", {}},
        {"EXT,--- Please hit Reset Key to start shutdown. ---", {{MessageType_RequestRebootViaResetKey, {}}}},
        {"DLM,+++ Switch OFF the power then ON. +++", {{MessageType_RequestRebootViaPowerSwitch, {}}}},
        // Unescaped dots match any character.
        {"DLM,+++ Switch OFF the power then ONx +++", {{MessageType_RequestRebootViaPowerSwitch, {}}}},
        {"ABC,DEEPSLEEP IN", {}},
        // Flags come from the second parameter only.
        {"ECODE,E1,2 OK", {{MessageType_BootromError, {"1", "2"}}}},
        {"EXT,[OK] fine", {{MessageType_FileProgress, {"OK", "fine"}}}},
    };
    // The same classifier for every line: nothing of one line may reach the next.
    Bootrom::LineClassifier classifier;
    // Each line takes both routes, parse on its own and the shared classifier, and both are held
    // to the same list.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("line '") + c.line + "'");
        expectMessages(Bootrom::parse(c.line), c.messages);
        std::vector<Bootrom::Message> byLine;
        // What the classifier finds is copied into Messages so that expectMessages can compare it.
        // The initialiser puts the parameters before the type, the reverse of Expected.
        for (const Bootrom::Found& found : classifier.classify(c.line))
            byLine.push_back(
                {{found.parameters().begin(), found.parameters().end()}, found.type, found.ok, found.failed});
        expectMessages(byLine, c.messages);
    }
}

// The messages of all lines land in one flat list. Five lines give three messages here: "nothing"
// and the blank line add none, and neither does the line feed at the end.
TEST(BootromParse, SeveralLinesInLineOrder) {
    expectMessages(Bootrom::parse("EXT,[a] OK\nnothing\nDLM,DEEPSLEEP IN\n\nECODE,E1,2\n"),
                   {{MessageType_FileProgress, {"a", "OK"}, true, false},
                    {MessageType_DeepSleepEnter, {}},
                    {MessageType_BootromError, {"1", "2"}}});
}

TEST(BootromParse, TracesUnderTheClassifiersComponent) {
    // The line classifier writes what parse writes for a text of one line; its line is not
    // terminated where it ends.
    const std::string text = "ECODE,E1,22 and more";
    for (const bool byLine : {false, true}) {
        SCOPED_TRACE(byLine ? "line classifier" : "parse");
        LogCapture log;
        if (byLine) {
            // Eleven characters are exactly "ECODE,E1,22", and " and more" follows the view in
            // memory. Reading past its end would show in the message trace or in the second
            // submatch.
            Bootrom::LineClassifier().classify(std::string_view(text).substr(0, 11));
        } else {
            Bootrom::parse(text.substr(0, 11));
        }
        std::vector<std::string> texts;
        for (const auto& r : log.of(zell::platform::LogRecord::Kind::Trace)) {
            EXPECT_EQ(r.component, "TARVO");
            EXPECT_EQ(r.function, "zell::dvcprx::tuif::Bootrom::parse");
            EXPECT_EQ(r.level, 2);
            texts.push_back(r.text);
        }
        // The whole list is compared, so an extra, missing or reordered trace fails the test:
        // first the line, then the type, then the submatches numbered from 1.
        EXPECT_EQ(texts,
                  (std::vector<std::string>{"[message=ECODE,E1,22]", "[MessageType=MessageType_BootromError]",
                                            "[Submatch[1]=1]", "[Submatch[2]=22]"}));
    }
}

// Pins the number of each type as well as its name. 4 is a gap between used values and 15 lies
// just after the last one; both must give UNKNOWN.
TEST(BootromParse, NameTable) {
    const std::pair<int, const char*> names[] = {{0, "MessageType_BootromError"},
                                                 {1, "MessageType_DownloadModeOrange"},
                                                 {2, "MessageType_DownloadMode"},
                                                 {3, "MessageType_DownloadShell"},
                                                 {4, "UNKNOWN"},
                                                 {5, "MessageType_WritingBootrom"},
                                                 {6, "MessageType_UploadingFile"},
                                                 {7, "MessageType_UploadingFileFailed"},
                                                 {8, "MessageType_FileProgress"},
                                                 {9, "MessageType_Rebooting"},
                                                 {10, "MessageType_RequestRebootViaResetKey"},
                                                 {11, "MessageType_RequestRebootViaPowerSwitch"},
                                                 {12, "MessageType_DeepSleepEnter"},
                                                 {13, "MessageType_DeepSleepLeave"},
                                                 {14, "MessageType_Other"},
                                                 {15, "UNKNOWN"}};
    for (const auto& [value, name] : names)
        EXPECT_STREQ(Bootrom::typeName(static_cast<MessageType>(value)), name) << value;
}

TEST(BootromString, PayloadCases) {
    struct Case {
        const char* name;
        std::vector<std::uint32_t> words;
        // Includes the four bytes of the length field: 20 characters of text make 24. It is given
        // apart from the words so that a case can let the two disagree.
        std::uint32_t byteCount;
        std::string text;
    };
    auto words = [](const std::string& text, std::int32_t length) {
        return wordsOf(consolePayload(text, length));
    };
    // The text is bounded by the length field, by byteCount less the four length bytes, and by the
    // words present, whichever is least. With "ABCDEFGH", length 8 and byteCount 6, 6 - 4 = 2
    // leaves "AB"; with "ABCD" and byteCount 100 the words end first. A negative length gives an
    // empty text, and carriage returns and line feeds are dropped wherever they stand.
    const Case cases[] = {
        {"line breaks dropped", words("DLM,+++ REBOOT +++\r\n", 20), 24, "DLM,+++ REBOOT +++"},
        {"breaks inside", words("A\r\nB\nC", 6), 10, "ABC"},
        {"length 0", words("ABC", 0), 7, ""},
        {"negative length", words("ABC", -1), 7, ""},
        {"most negative length", words("ABC", INT32_MIN), 7, ""},
        {"length shorter than text", words("ABCDEF", 2), 10, "AB"},
        {"length beyond the bytes", words("ABC", 1000), 7, "ABC"},
        {"length beyond the bytes, break at the end", words("AB\r", 1000), 7, "AB"},
        {"count beyond the words", words("ABCD", 4), 100, "ABCD"},
        {"count below the words", words("ABCDEFGH", 8), 6, "AB"},
        {"no length field", {0x41414141}, 3, ""},
        {"nothing", {}, 0, ""},
        {"nothing but a count", {}, 64, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        EXPECT_EQ(getBootromString(makeEvent(kBootromSuid, c.words, c.byteCount)), c.text);
        EXPECT_TRUE(log.hasTrace("[getBootromString=" + c.text + "]"));
        EXPECT_TRUE(log.fatalTexts().empty());
    }
    // An event without text reaches parse as an empty string and gives no message, so the two
    // calls can be chained without a check in between.
    EXPECT_TRUE(Bootrom::parse(getBootromString(makeEvent(kBootromSuid, words("x", 0), 5))).empty());
}

// The payload is a complete console line that would classify as DeepSleepEnter, so the empty
// result comes from the suid alone. The fatal report returns under the capture, so the function
// still has to hand back a value.
TEST(BootromString, OtherSuidIsFatal) {
    LogCapture log;
    EXPECT_EQ(getBootromString(makeEvent(0x241, consolePayload("DLM,DEEPSLEEP IN", 16))), "");
    const auto fatals = log.of(zell::platform::LogRecord::Kind::Fatal);
    ASSERT_EQ(fatals.size(), 1u);
    EXPECT_EQ(fatals[0].text, "Not a bootrom message");
    EXPECT_EQ(fatals[0].function, "zell::dvcprx::tuif::Bootrom::getBootromString");
    EXPECT_EQ(fatals[0].component, "RDX_TARVO2");
}

// Boost declares these two functions and leaves their definition to the program when
// BOOST_ENABLE_ASSERT_HANDLER is defined. The test calls them directly, without a failing
// BOOST_ASSERT, and relies on the captured fatal report returning so that the second call is
// reached.
TEST(BoostAssertionHandler, EndsInAFatalReport) {
    LogCapture log;
    boost::assertion_failed("n > 0", "void f(int)", "some/file.hpp", 42);
    boost::assertion_failed_msg("p != 0", "no pointer", "void g()", "other/file.hpp", 7);
    const auto fatals = log.of(zell::platform::LogRecord::Kind::Fatal);
    ASSERT_EQ(fatals.size(), 2u);
    EXPECT_EQ(fatals[0].component, "BOOST");
    EXPECT_EQ(fatals[0].text, "assertion (n > 0) failed: ");
    EXPECT_EQ(fatals[0].function, "void f(int)");
    EXPECT_EQ(fatals[0].file, "some/file.hpp");
    EXPECT_EQ(fatals[0].line, 42);
    EXPECT_EQ(fatals[1].component, "BOOST");
    EXPECT_EQ(fatals[1].text, "assertion (p != 0) failed: ");
    EXPECT_EQ(fatals[1].line, 7);
}

} // namespace
} // namespace rdxtest
