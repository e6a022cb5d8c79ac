// rdxhost's script reader and transcript formats, without the module.
#include "harness/script.h"
#include "harness/format.h"

#include "common/help_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using rdxhost::parseScript;
namespace command = rdxhost::command;
namespace control = rdxhost::control;
using zell::platform::sim::FailMode;

// One row of the good-line table. The expected action is a complete value rather than a text, so a
// row fixes both which kind of command is read and each of its arguments, defaults included.
struct GoodLine {
    const char* name;
    const char* line;
    rdxhost::Action action; // what the line reads as
};

// The case's name, not its bytes, in test listings.
void PrintTo(const GoodLine& c, std::ostream* out) {
    *out << c.name;
}

// Empty on purpose: it only ties the parameter type to the suite name, which TEST_P and
// INSTANTIATE_TEST_SUITE_P below must both use.
class ParserGoodLine : public ::testing::TestWithParam<GoodLine> {};

TEST_P(ParserGoodLine, ReadsTheCommand) {
    const GoodLine& c = GetParam();
    const rdxhost::Script script = parseScript(c.line);
    // Stops here on a parse error, since the checks below index into the commands. The message is
    // evaluated only when the assertion fails, which is the one case where there is an error to
    // read from.
    ASSERT_FALSE(script.error) << script.error->message;
    ASSERT_EQ(script.commands.size(), 1u);
    const rdxhost::Command& command = script.commands[0];
    // The index tells a wrong kind of command from a wrong argument: the comparison that follows
    // can only say that the two differ.
    EXPECT_EQ(command.action.index(), c.action.index());
    EXPECT_TRUE(command.action == c.action);
    EXPECT_EQ(command.line, 1);
}

// Wraps a control as the action that an engine line reads as, so that the rows below name just the
// control and its values.
command::Engine engine(rdxhost::EngineControl control) {
    return command::Engine{std::move(control)};
}

// Some rows hold limits that the bad-line table meets from the other side: 4294967295 is the
// largest 32-bit time-out, and 4294967296 is refused there. In EventSpacedBytes the blanks between
// bytes carry no meaning, so "01 00 0000" reads as the four bytes 1, 0, 0, 0. FailDefaultCount
// leaves the count out and must get 1. The lambda's names become parts of the test names, so they
// must be unique within the table and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParserGoodLine,
    ::testing::Values(
        GoodLine{"Phase", "phase connect", command::Phase{"connect"}},
        GoodLine{"TrailingComment", "  phase register   # first", command::Phase{"register"}},
        GoodLine{"Ping", "controller ping 1000", command::Request{rdxhost::Client::Controller, "ping", 1000}},
        GoodLine{"PingLargest", "controller ping 4294967295",
                 command::Request{rdxhost::Client::Controller, "ping", 4294967295u}},
        GoodLine{"SetClientEmpty", "printer setClient empty",
                 command::Request{rdxhost::Client::Printer, "setClient", 0, true}},
        GoodLine{"Printer", "printer sendToStandby",
                 command::Request{rdxhost::Client::Printer, "sendToStandby"}},
        GoodLine{"PowerHex", "engine power 0x3", engine(control::Power{3})},
        GoodLine{"EventSpacedBytes", "engine event 0x241 01 00 0000",
                 engine(control::Event{0x241, {1, 0, 0, 0}})},
        GoodLine{"EventNoBytes", "engine event 0xE002", engine(control::Event{0xE002, {}})},
        // Console text runs to the end of the line, blanks and '#' included.
        GoodLine{"ConsoleVerbatim", "engine console DLM,DEEPSLEEP IN # x ",
                 engine(control::Console{"DLM,DEEPSLEEP IN # x "})},
        GoodLine{"StartupText", "engine startup 6 -7 engine  ready",
                 engine(control::Startup{6, -7, "engine  ready"})},
        GoodLine{"StartupBool", "engine startup 8 1", engine(control::Startup{8, 1, ""})},
        GoodLine{"StartupNone", "engine startup 7", engine(control::Startup{7, 0, ""})},
        GoodLine{"FailDefaultCount", "engine fail initPrintPort silent",
                 engine(control::Fail{"initPrintPort", FailMode::Silent, 1})},
        GoodLine{"FailCount", "engine fail setEventNotifications failed 13",
                 engine(control::Fail{"setEventNotifications", FailMode::Failed, 13})},
        GoodLine{"PnpNegative", "engine pnp-status -1", engine(control::PnpStatus{-1})},
        GoodLine{"ReactiveOff", "engine reactive off", engine(control::Reactive{false})},
        GoodLine{"Advance", "advance 10000", command::Advance{10000}},
        GoodLine{"IcmpSilent", "engine icmp silent", engine(control::Icmp{zell::platform::IcmpMode::Silent})},
        GoodLine{"TransferDisconnected", "engine transfer-disconnected",
                 engine(control::TransferDisconnected{})},
        GoodLine{"Unload", "unload  # the module goes", command::Unload{false}},
        GoodLine{"UnloadNow", "unload now", command::Unload{true}}, GoodLine{"Load", "load", command::Load{}},
        GoodLine{"Await", "await icmp.IcmpSendEcho2Ex", command::Await{"icmp.IcmpSendEcho2Ex"}},
        GoodLine{"CrLf", "wait\r", command::Wait{}}),
    [](const ::testing::TestParamInfo<GoodLine>& param) { return std::string(param.param.name); });

// One row of the bad-line table. Only a part of the message is given, so that wording around it
// can change without touching the row.
struct BadLine {
    const char* name;
    const char* line;
    const char* expected; // part of the message
};

void PrintTo(const BadLine& c, std::ostream* out) {
    *out << c.name;
}

// A second fixture is needed because a fixture is bound to one parameter type, and these rows
// carry a message instead of an action.
class ParserBadLine : public ::testing::TestWithParam<BadLine> {};

// The error names the line and what was expected; nothing of the script is kept.
TEST_P(ParserBadLine, NamesTheLineAndWhatWasExpected) {
    const BadLine& c = GetParam();
    const std::string text = std::string("phase register\n# comment\n\n") + c.line + "\nwait\n";
    const rdxhost::Script script = parseScript(text);
    ASSERT_TRUE(script.error);
    EXPECT_EQ(script.error->line, 4);
    EXPECT_NE(script.error->message.find(c.expected), std::string::npos) << script.error->message;
    EXPECT_TRUE(script.commands.empty());
}

// Rows come in groups by what is wrong: a missing word, an unknown word, an extra word, or a
// number out of form or range. "010" has valid digits but an odd number of them, while "zz" has an
// even number of letters that are not hex; both must end in the same message. The last two rows
// check how the offending word is quoted, not why it is refused.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParserBadLine,
    ::testing::Values(
        BadLine{"UnknownCommand", "jump", "expected a command"},
        BadLine{"UnknownPhase", "phase start", "expected a phase"},
        BadLine{"PhaseMissing", "phase", "found nothing"},
        BadLine{"ExtraWord", "phase connect now", "expected nothing after phase connect"},
        BadLine{"UnknownOperation", "controller sendToStandby", "expected a controller operation"},
        BadLine{"PingWithoutTimeout", "controller ping", "ping time-out"},
        BadLine{"PingTooLarge", "controller ping 4294967296", "ping time-out"},
        BadLine{"PingNotANumber", "controller ping 10ms", "found \"10ms\""},
        BadLine{"ArgumentNotTaken", "printer sendReboot now", "expected nothing after"},
        BadLine{"OddHexDigits", "engine event 0x241 010", "pairs of hex digits"},
        BadLine{"NotHex", "engine event 0x241 zz", "pairs of hex digits"},
        BadLine{"NegativeHex", "engine event 0x-1 00", "a suid"},
        BadLine{"StartupOutOfRange", "engine startup 9 1", "start-up event number"},
        BadLine{"StartupBoolNotBool", "engine startup 1 2", "0 or 1"},
        BadLine{"StartupValueMissing", "engine startup 4", "32-bit value"},
        BadLine{"UnknownStep", "engine fail initFaxPort result", "an accessor step"},
        BadLine{"UnknownFailMode", "engine fail initAdminPort crash", "a way to fail"},
        BadLine{"FailCountZero", "engine fail initAdminPort result 0", "how many answers fail"},
        BadLine{"ReactiveMaybe", "engine reactive maybe", "on or off"},
        BadLine{"SleepNegative", "sleep -5", "a time in milliseconds"},
        BadLine{"IcmpModeUnknown", "engine icmp lossy", "an ICMP mode"},
        BadLine{"IcmpModeMissing", "engine icmp", "an ICMP mode"},
        BadLine{"UnloadTakesNowOnly", "unload later", "expected nothing or \"now\" after unload"},
        BadLine{"UnloadNowTakesNothing", "unload now please", "expected nothing after unload now"},
        BadLine{"AwaitWithoutService", "await IcmpSendEcho2Ex", "<service>.<operation>"},
        BadLine{"AwaitNothing", "await", "found nothing"},
        // Bytes of a binary file are named escaped, and a long word shortened.
        BadLine{"ControlBytes", "\x01\x1b[2Jjump", "found \"\\x01\\x1b[2Jjump\""},
        BadLine{"LongWord", "phase xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
                "xxx... (50 bytes)\""}),
    [](const ::testing::TestParamInfo<BadLine>& param) { return std::string(param.param.name); });

// Every engine control: its help's example reads as that control and writes back as it
// was typed (rdx-explore writes its scripts so), and the help shows it within its width.
TEST(EngineControlTable, EachExampleReadsAsItsOwnControlAndWritesBackTheSame) {
    const std::string help = rdxhost::engineControlsHelp();
    const auto& helps = rdxhost::engineControlHelps();
    // The index i stands for two things at once: the row of the help table and the alternative of
    // the control variant. The index check below therefore holds the table to the variant's order;
    // a control added to one has to be added at the same place in the other.
    for (std::size_t i = 0; i < helps.size(); ++i) {
        const rdxhost::ControlHelp& row = helps[i];
        std::string line = "engine " + std::string(row.name);
        // A control without arguments gets no blank after its name, because the line is later
        // compared byte for byte with what scriptLine writes.
        if (!row.example.empty()) line += " " + std::string(row.example);
        const rdxhost::Script script = parseScript(line);
        ASSERT_FALSE(script.error) << line << ": " << script.error->message;
        // The pointer is null when the line read as some other kind of command, so it is checked
        // before the control is looked at.
        const auto* engine = script.commands.at(0).as<command::Engine>();
        ASSERT_NE(engine, nullptr) << line;
        EXPECT_EQ(engine->control.index(), i) << line;
        EXPECT_TRUE(rdxhost::exampleOf(i) == engine->control) << line;
        EXPECT_EQ(rdxhost::scriptLine(engine->control), line);
        // The line break put before the help lets its very first line match as well. The blank
        // after the name keeps a control from being found through a longer name that begins the
        // same way.
        EXPECT_NE(("\n" + help).find("\n  engine " + std::string(row.name) + " "), std::string::npos)
            << row.name;
        if (!row.example.empty()) {
            EXPECT_NE(help.find("(e.g. " + line + ")"), std::string::npos) << line;
        }
    }
    // Walks the help line by line, moving start past each LF; the last line has to end in LF as
    // well. The length compared, end - start, leaves the LF out, so a line may hold 90 bytes
    // before it.
    for (std::size_t start = 0; start < help.size();) {
        const std::size_t end = help.find('\n', start);
        EXPECT_LE(end - start, 90u) << help.substr(start, end - start);
        start = end + 1;
    }
}

// The help's columns, as both help tables wrap their words.
TEST(HelpColumns, WordsWrapAtTheWidthUnderTheirIndent) {
    // A case gives the text already on the line, the words to add and the whole wrapped result,
    // final LF included.
    struct Case {
        const char* line;
        std::vector<std::string> words;
        const char* wrapped;
    };
    // All cases run with an indent of 4 and a width of 10. "  usage aa" is exactly 10 long and
    // stays on one line, and " bb" would make it 13, so bb moves to the next line at the indent.
    // In the same way "    aa bbb" is 10 and fits, whereas "    bbbb cc" would be 11 and is
    // broken. With no words the line is only closed with its LF, without padding.
    const Case cases[] = {
        // The first word goes on at the indent, a usage shorter than it padded out.
        {"", {"aa", "bb"}, "    aa bb\n"},
        {"  u", {"aa"}, "  u aa\n"},
        // Past the indent after a space; the width holds the line, LF aside.
        {"  usage", {"aa", "bb"}, "  usage aa\n    bb\n"},
        {"", {"aaaa", "bbbb", "cc"}, "    aaaa\n    bbbb\n    cc\n"},
        {"", {"aa", "bbb"}, "    aa bbb\n"},
        // A word longer than the room has a line of its own.
        {"", {"a", "wordlongerthanten", "b"}, "    a\n    wordlongerthanten\n    b\n"},
        {"  u", {}, "  u\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rdxtools::wrapWords(c.line, c.words, 4, 10), c.wrapped) << c.line;
}

// The script has five lines: a comment, a blank, a command ending in CR LF, an indented comment,
// and a command with no line end at all. The two commands must keep the numbers 3 and 5, and the
// kept source of the first must be without its CR.
TEST(ParserScript, KeepsLineNumbersAndSkipsCommentsAndBlanks) {
    const rdxhost::Script script = parseScript("# args: --clock manual\n\nphase register\r\n  # note\nwait");
    ASSERT_FALSE(script.error);
    ASSERT_EQ(script.commands.size(), 2u);
    EXPECT_EQ(script.commands[0].line, 3);
    EXPECT_EQ(script.commands[0].source, "phase register");
    EXPECT_EQ(script.commands[1].line, 5);
}

// The demo is read by the same reader at run time: a mistake in it would only show there.
TEST(ParserScript, ReadsTheDemo) {
    const rdxhost::Script script = parseScript(rdxhost::demoScript());
    ASSERT_FALSE(script.error) << script.error->line << ": " << script.error->message;
    // Checked before front() and back(), which are undefined on an empty list.
    ASSERT_FALSE(script.commands.empty());
    EXPECT_EQ(script.commands.front().source, "phase register");
    EXPECT_EQ(script.commands.back().source, "phase terminate");
}

// The JSON is compared as a whole string, so the order of the keys and the absence of blanks are
// part of the format, as is how values are written: numbers and booleans bare, strings in quotes.
TEST(TranscriptFormat, WritesEachKindAsItsJson) {
    using rdxhost::Event;
    using rdxhost::Value;
    EXPECT_EQ(rdxhost::toJson(rdxhost::event::Client{"controller", "onTuifConnected", {Value(1LL)}}),
              R"({"kind":"client","to":"controller","call":"onTuifConnected","args":[1]})");
    EXPECT_EQ(rdxhost::toJson(rdxhost::event::Platform{
                  "tuif.send", {Value(256LL), Value(768LL), Value(4LL), Value(std::string("01000100"))}}),
              R"({"kind":"platform","call":"tuif.send","args":[256,768,4,"01000100"]})");
    EXPECT_EQ(
        rdxhost::toJson(rdxhost::event::Client{"controller", "onPlugAndPlayCommitFinished", {Value(false)}}),
        R"({"kind":"client","to":"controller","call":"onPlugAndPlayCommitFinished","args":[false]})");
    EXPECT_EQ(rdxhost::toJson(rdxhost::event::Fatal{"f", "mPrinterState already set"}),
              R"({"kind":"fatal","function":"f","text":"mPrinterState already set"})");
    EXPECT_EQ(rdxhost::toJson(rdxhost::event::Host{"confirmConnectModule"}),
              R"({"kind":"host","call":"confirmConnectModule"})");
    // The quotes inside the text must come out escaped, or they would end the JSON string early.
    EXPECT_EQ(rdxhost::toJson(rdxhost::event::Error{"line 3: unload: \"x\""}),
              R"({"kind":"error","text":"line 3: unload: \"x\""})");
    EXPECT_EQ(rdxhost::toReadable(rdxhost::event::Error{"line 3: unload"}), "ERROR     line 3: unload");
}

// The JSON string literal at text[at] read back into its bytes (UTF-8), as a reader would.
std::string readJsonString(const std::string& text, std::size_t at = 0) {
    std::string out;
    // Appends one code point as UTF-8, with the length chosen by its size. U+00E9 takes the
    // two-byte branch: 0xE9 >> 6 is 3, giving C3, and 0xE9 & 0x3F is 0x29, giving A9. U+20AC takes
    // three bytes, E2 82 AC, and U+1F5A8 takes four, F0 9F 96 A8.
    const auto put = [&](unsigned code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    };
    // The caller must pass the position of the opening quote itself, not of the first character
    // after it.
    EXPECT_EQ(text[at], '"');
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        // Only an unescaped quote gets here, as the escape branch below consumes the character
        // after a backslash.
        if (c == '"') return out;
        // The cast matters where char is signed: bytes of UTF-8 from 0x80 up would otherwise be
        // negative and fail the check.
        EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << "a raw control character in a JSON string";
        if (c != '\\') {
            out += c;
            continue;
        }
        const char e = text[++i];
        if (e == 'u') {
            unsigned code = static_cast<unsigned>(std::stoul(text.substr(i + 1, 4), nullptr, 16));
            i += 4;
            if (code >= 0xD800 && code < 0xDC00 && text.compare(i + 1, 2, "\\u") == 0) {
                const auto low = static_cast<unsigned>(std::stoul(text.substr(i + 3, 4), nullptr, 16));
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                i += 6;
            }
            put(code);
        } else {
            // The two strings run in parallel: the character at place k of the first is the escape
            // letter for the byte at place k of the second. For example 'n' is at 5, where the
            // second string has the line feed.
            const std::string from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
            const std::size_t k = from.find(e);
            EXPECT_NE(k, std::string::npos) << "unknown escape \\" << e;
            if (k != std::string::npos) out += to[k];
        }
    }
    // Reached only when the text ends before a closing quote; what was read so far is still
    // returned, so the caller's own checks also run.
    ADD_FAILURE() << "unterminated JSON string";
    return out;
}

// Turns pairs of hex digits back into bytes, so "636166E9" becomes "caf" and the byte E9. An empty
// text gives an empty result, and a single digit left at the end is ignored.
std::string bytesOfHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The value of "name": in a JSON line of ours (a string), or "" when absent.
std::string fieldOf(const std::string& line, const std::string& name) {
    // The pattern holds both quotes of the name, so a search for text does not stop at textHex,
    // and the value's opening quote, so only string values match.
    const std::size_t at = line.find("\"" + name + "\":\"");
    // The 3 stands for the name's two quotes and the colon, which puts the position on the value's
    // opening quote, as readJsonString requires.
    return at == std::string::npos ? std::string() : readJsonString(line, at + name.size() + 3);
}

// The text is a std::string, not a pointer as in the tables above, because one case has a NUL byte
// inside it.
struct TextCase {
    const char* name;
    std::string text;
    bool valid; // as UTF-8
};

void PrintTo(const TextCase& c, std::ostream* out) {
    *out << c.name;
}

class TranscriptText : public ::testing::TestWithParam<TextCase> {};

// Valid UTF-8 reads back as it was; other texts read back with U+FFFD where a byte was not
// UTF-8, and their exact bytes stand in the Hex field beside them.
TEST_P(TranscriptText, ReadsBackFromTheJsonLine) {
    const TextCase& c = GetParam();
    using rdxhost::Event;
    const std::string line = rdxhost::toJson(rdxhost::event::Error{c.text});
    const std::string read = fieldOf(line, "text");
    const std::string hex = fieldOf(line, "textHex");
    // The Hex field must be absent for valid text, not merely equal to it: a reader can tell from
    // its presence that the text was altered.
    if (c.valid) {
        EXPECT_EQ(read, c.text) << line;
        EXPECT_EQ(line.find("textHex"), std::string::npos) << line;
    } else {
        // EF BF BD is U+FFFD in UTF-8. That it occurs is enough here, since the exact bytes are
        // compared through the Hex field.
        EXPECT_NE(read.find("\xEF\xBF\xBD"), std::string::npos) << line;
        EXPECT_EQ(bytesOfHex(hex), c.text) << line;
    }
    // An argument the same way, by its index.
    const std::string call =
        rdxhost::toJson(rdxhost::event::Platform{"tuif.x", {rdxhost::Value(1LL), rdxhost::Value(c.text)}});
    // The first argument is a number and never needs hex, so the bad text is expected under index
    // "1", counted from zero over all the arguments.
    const std::size_t argsHex = call.find("\"argsHex\":{\"1\":\"");
    EXPECT_EQ(argsHex != std::string::npos, !c.valid) << call;
    if (argsHex != std::string::npos) {
        // The offset 15 is the length of the searched pattern without its last character, so
        // reading starts at the opening quote.
        EXPECT_EQ(bytesOfHex(readJsonString(call, argsHex + 15)), c.text);
    }
}

// Texts with control bytes or a NUL are built with an explicit length where the bytes call for it;
// a plain literal would end at the NUL. The invalid ones each break UTF-8 in a different way: C0
// AF is a two-byte form of '/', ED A0 80 encodes the surrogate U+D800, E2 82 lacks its third byte,
// and F4 90 80 80 would be U+110000, one past the last code point. The byte 7F in Controls is
// valid UTF-8 and must come back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Texts, TranscriptText,
    ::testing::Values(TextCase{"Ascii", "plain \"quoted\" back\\slash", true},
                      TextCase{"Controls", std::string("l1\nl2\tx\r\x01\x7f", 10), true},
                      TextCase{"Nul", std::string("a\0b", 3), true}, TextCase{"TwoByte", "caf\xC3\xA9", true},
                      TextCase{"ThreeByte", "\xE2\x82\xAC 5", true},
                      TextCase{"FourByte", "\xF0\x9F\x96\xA8", true},
                      TextCase{"Latin1Byte", "caf\xE9", false}, TextCase{"LoneContinuation", "a\x80z", false},
                      TextCase{"Overlong", "\xC0\xAF", false}, TextCase{"Surrogate", "\xED\xA0\x80", false},
                      TextCase{"CutShort", "\xE2\x82", false},
                      TextCase{"BeyondUnicode", "\xF4\x90\x80\x80", false}),
    [](const ::testing::TestParamInfo<TextCase>& param) { return std::string(param.param.name); });

// The readable case passes a length of 21, counting the 16 characters up to the a, the NUL, and
// the four bytes of the escape sequence, so that the NUL does not cut the text.
TEST(TranscriptFormat, WritesStepsAndTheResult) {
    using rdxhost::Event;
    EXPECT_EQ(rdxhost::toJson(rdxhost::event::Step{3, "phase register"}),
              R"({"kind":"step","line":3,"text":"phase register"})");
    EXPECT_EQ(rdxhost::toJson(rdxhost::event::Result{1, "line 3: not confirmed"}),
              R"({"kind":"result","exit":1,"reason":"line 3: not confirmed"})");
    EXPECT_EQ(rdxhost::toJson(rdxhost::event::Engine{"fmvl.reportStatus", {rdxhost::Value(4LL)}}),
              R"({"kind":"engine","call":"fmvl.reportStatus","args":[4]})");
    // The readable step escapes what a terminal would act on, and shortens a long line.
    EXPECT_EQ(rdxhost::toReadable(rdxhost::event::Step{1, std::string("engine console a\0\x1b[2J", 21)}),
              "> engine console a\\x00\\x1b[2J");
    // The shortened form must still tell the full length, 500 bytes, so a reader sees that
    // something was left out.
    const std::string longLine = rdxhost::toReadable(rdxhost::event::Step{1, std::string(500, 'x')});
    EXPECT_LT(longLine.size(), 200u);
    EXPECT_NE(longLine.find("(500 bytes)"), std::string::npos);
}

} // namespace
