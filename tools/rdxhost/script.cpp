/*
 * Turns script text into a list of commands, or into a single error that names the first line that
 * cannot be read. parseScript cuts the text into lines and hands each to parseLine, which picks a
 * branch by the first word. The branches pull their arguments from one Cursor that moves left to
 * right, so the order of the calls on it is the grammar of the command. The helpers that check a
 * word throw LineError on a bad one, and parseScript catches it and adds the line number. Nothing
 * is executed here, and no state is kept between lines.
 */
#include "rdxhost/script.h"

#include "rdxhost/requests.h"
#include "rdxhost/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <limits>

namespace rdxhost {
namespace {

// Thrown by value from any depth below parseLine and caught in parseScript. It carries no line
// number because the code that throws it does not know one.
struct LineError {
    std::string message;
};

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Escaped and shortened: a binary file read as a script must not reach the terminal raw.
std::string quoted(std::string_view word) {
    return "\"" + rdxtext::printable(word, 40) + "\"";
}

// Gives "on or off" for two words and "normal, silent or unreachable" for three; an empty list
// gives an empty string.
std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i != 0) out += i + 1 == words.size() ? " or " : ", ";
        out += words[i];
    }
    return out;
}

// Words of one line. A word that starts with '#' begins a comment, except inside the
// texts that run to the end of the line.
class Cursor {
public:
    // Keeps a view, not a copy: the line must outlive the cursor and the words it returns.
    // Whatever goes into a Command is therefore copied into a string first.
    explicit Cursor(std::string_view line) : mLine(line) {}

    // An empty result means the line has ended or a comment has begun, so callers treat it as a
    // missing argument. Only a '#' at the start of a word counts: "3#x" is one word.
    std::string_view word() {
        skipBlanks();
        if (mPos >= mLine.size() || mLine[mPos] == '#') {
            mPos = mLine.size();
            return {};
        }
        const std::size_t start = mPos;
        while (mPos < mLine.size() && !isBlank(mLine[mPos]))
            ++mPos;
        return mLine.substr(start, mPos - start);
    }

    // The rest of the line exactly as written, after the blanks that separate it.
    std::string_view rest() {
        // Only the blanks in front are dropped; a '#' and trailing blanks stay in the text. The
        // cursor is then at the end, so callers need no expectEnd after this.
        skipBlanks();
        std::string_view out = mLine.substr(mPos);
        mPos = mLine.size();
        return out;
    }

    // The command as written, without a trailing comment.
    std::string_view consumed() const {
        std::string_view out = mLine.substr(0, mPos);
        while (!out.empty() && isBlank(out.back()))
            out.remove_suffix(1);
        while (!out.empty() && isBlank(out.front()))
            out.remove_prefix(1);
        return out;
    }

private:
    void skipBlanks() {
        while (mPos < mLine.size() && isBlank(mLine[mPos]))
            ++mPos;
    }

    std::string_view mLine;
    std::size_t mPos = 0;
};

// Decimal, or hexadecimal after 0x.
long long integer(std::string_view word, long long min, long long max, const std::string& what) {
    // strtoll needs a terminated string, which a view into the line is not.
    const std::string text(word);
    const auto fail = [&] {
        return LineError{"expected " + what + " (" + std::to_string(min) + " to " + std::to_string(max) +
                         "), found " + (text.empty() ? std::string("nothing") : quoted(text))};
    };
    if (text.empty()) throw fail();
    // Digits must follow the prefix: a bare "0x" is read as decimal, stops at the 'x' and is
    // refused. Without a prefix the base is fixed at 10, so "010" is ten, not octal eight.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not reset it on success; a value left by an earlier
    // call would make a good number fail.
    errno = 0;
    const long long value = std::strtoll(hex ? begin + 2 : begin, &end, hex ? 16 : 10);
    // Overflow shows in errno, trailing characters in *end, and a word without digits in end not
    // having moved. A sign is accepted in decimal only: "-5" can pass, "0x-5" cannot.
    if (errno != 0 || end == nullptr || *end != '\0' || end == (hex ? begin + 2 : begin) ||
        (hex && (text[2] == '-' || text[2] == '+')) || value < min || value > max)
        throw fail();
    return value;
}

// A trailing comment counts as the end, since word() returns nothing for it.
void expectEnd(Cursor& cursor, std::string_view command) {
    const std::string_view extra = cursor.word();
    if (!extra.empty())
        throw LineError{"expected nothing after " + std::string(command) + ", found " + quoted(extra)};
}

// The match is exact and case-sensitive. The same list serves the check and the error message, so
// the two cannot drift apart.
std::string choice(std::string_view word, const std::vector<std::string>& choices, const std::string& what) {
    if (std::find(choices.begin(), choices.end(), word) != choices.end()) return std::string(word);
    throw LineError{"expected " + what + " (" + joined(choices) + "), found " +
                    (word.empty() ? std::string("nothing") : quoted(word))};
}

// Blanks are removed before the digits are paired, so "01 00" and "0 10 0" both give the bytes 1
// and 0. Here a '#' ends the payload even in the middle of a word. Empty input gives an empty
// payload, not an error.
std::vector<std::uint8_t> hexBytes(std::string_view text) {
    std::string digits;
    for (char c : text) {
        if (isBlank(c)) continue;
        if (c == '#') break;
        digits += c;
    }
    const auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Checked before any pairing, so value() cannot return -1 in the loop below. An odd count such
    // as "010" is refused rather than padded.
    const bool allHex = std::all_of(digits.begin(), digits.end(), [&](char c) { return value(c) >= 0; });
    if (!allHex || digits.size() % 2 != 0)
        throw LineError{"expected payload bytes as pairs of hex digits (e.g. 01000000), found " +
                        quoted(digits)};
    std::vector<std::uint8_t> bytes;
    // The first digit of a pair is the high one: "1f" becomes 1 * 16 + 15 = 31.
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(value(digits[i]) * 16 + value(digits[i + 1])));
    return bytes;
}

// One day, 86,400,000 ms: the upper bound for sleep and advance. The limits below are widened to
// long long so that integer() can compare before anything is narrowed.
constexpr long long kMaxMs = 24LL * 3600 * 1000;
constexpr long long kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr long long kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr long long kUint32Max = std::numeric_limits<std::uint32_t>::max();

// The caller must set command.kind first: it selects the set of requests that the operation is
// looked up in.
void clientRequest(Cursor& cursor, Command& command) {
    const std::string client(requestSet(command.kind).word);
    command.name = choice(cursor.word(), requestNames(command.kind), "a " + client + " operation");
    // The result is dereferenced unchecked. That relies on choice() having accepted the name, and
    // on findRequest knowing each name that requestNames lists for this kind.
    switch (findRequest(command.kind, command.name)->argument) {
    case RequestArgument::None:
        break;
    case RequestArgument::Milliseconds:
        command.number =
            integer(cursor.word(), 0, kUint32Max, "the " + command.name + " time-out in milliseconds");
        break;
    case RequestArgument::Client: {
        // "setClient empty" hands the module an empty handle.
        const std::string_view argument = cursor.word();
        if (!argument.empty() && argument != "empty")
            throw LineError{"expected nothing or \"empty\" after " + command.name + ", found " +
                            quoted(argument)};
        // After the check above the word is either missing or "empty", so its presence alone
        // decides the flag.
        command.flag = !argument.empty();
        break;
    }
    }
    expectEnd(cursor, client + " " + command.name);
}

// The event number decides what follows it: a bool for 1 and 8, a signed number and free text for
// 6, nothing for 7, and an unsigned 32-bit value for 2 to 5.
void engineStartup(Cursor& cursor, Command& command) {
    command.number = integer(cursor.word(), 1, 8, "a start-up event number");
    switch (command.number) {
    case 1:
    case 8:
        command.value = integer(cursor.word(), 0, 1, "the start-up event's bool as 0 or 1");
        break;
    case 6:
        command.value = integer(cursor.word(), kInt32Min, kInt32Max, "the start-up event's number");
        // The text runs to the end of the line and may be empty, so this case returns without
        // expectEnd.
        command.text = std::string(cursor.rest());
        return;
    case 7:
        break;
    default:
        command.value = integer(cursor.word(), 0, kUint32Max, "the start-up event's 32-bit value");
        break;
    }
    expectEnd(cursor, "engine startup " + std::to_string(command.number));
}

void engine(Cursor& cursor, Command& command) {
    // The last else below takes whatever has no branch of its own, which now is only "reactive". A
    // control added here without a branch would be read as "reactive".
    static const std::vector<std::string> kControls{
        "power", "event",      "console",     "startup",  "link-down", "accessor-error",
        "fail",  "pnp-status", "fmvl-status", "reactive", "icmp",      "transfer-disconnected"};
    const std::string control = choice(cursor.word(), kControls, "an engine control");
    if (control == "power") {
        command.kind = CommandKind::EnginePower;
        command.number = integer(cursor.word(), 0, 0xFFFF, "a PowerLev");
    } else if (control == "event") {
        command.kind = CommandKind::EngineEvent;
        command.number = integer(cursor.word(), 0, kUint32Max, "a suid");
        // The payload may be left out, which gives an event with no bytes.
        command.bytes = hexBytes(cursor.rest());
        return;
    } else if (control == "console") {
        command.kind = CommandKind::EngineConsole;
        command.text = std::string(cursor.rest());
        return;
    } else if (control == "startup") {
        command.kind = CommandKind::EngineStartup;
        engineStartup(cursor, command);
        return;
    } else if (control == "link-down") {
        command.kind = CommandKind::EngineLinkDown;
    } else if (control == "accessor-error") {
        command.kind = CommandKind::EngineAccessorError;
    } else if (control == "transfer-disconnected") {
        command.kind = CommandKind::EngineTransferDisconnected;
    } else if (control == "fail") {
        command.kind = CommandKind::EngineFail;
        command.name = choice(cursor.word(), failSteps(), "an accessor step");
        const std::string mode = choice(cursor.word(), {"result", "failed", "silent"}, "a way to fail");
        command.mode = mode == "result"   ? FailKind::Result
                       : mode == "failed" ? FailKind::Failed
                                          : FailKind::Silent;
        const std::string_view count = cursor.word();
        // Without a count one answer fails. A written count must be at least 1, so 0 is refused.
        command.value = count.empty() ? 1 : integer(count, 1, 1000, "how many answers fail");
    } else if (control == "pnp-status" || control == "fmvl-status") {
        command.kind = control == "pnp-status" ? CommandKind::EnginePnpStatus : CommandKind::EngineFmvlStatus;
        // Signed range: a status with the top bit set has to be written as a negative decimal,
        // because 0xFFFFFFFF reads as 4294967295 and is out of range.
        command.number = integer(cursor.word(), kInt32Min, kInt32Max, "a status");
    } else if (control == "icmp") {
        command.kind = CommandKind::EngineIcmp;
        command.name = choice(cursor.word(), {"normal", "silent", "unreachable"}, "an ICMP mode");
    } else {
        command.kind = CommandKind::EngineReactive;
        command.flag = choice(cursor.word(), {"on", "off"}, "on or off") == "on";
    }
    expectEnd(cursor, "engine " + control);
}

// Reads one line; nothing for a blank or comment line.
std::optional<Command> parseLine(std::string_view line) {
    Cursor cursor(line);
    const std::string_view head = cursor.word();
    if (head.empty()) return std::nullopt;
    Command command;
    // As in engine(), the final else takes the remaining names: "sleep", and "advance" by default.
    // A new command needs its own branch before it.
    static const std::vector<std::string> kCommands{"phase", "controller", "printer", "engine", "wait",
                                                    "sleep", "advance",    "unload",  "await",  "load"};
    const std::string name = choice(head, kCommands, "a command");
    if (name == "phase") {
        command.kind = CommandKind::Phase;
        command.name = choice(cursor.word(), {"register", "connect", "disconnect", "terminate"}, "a phase");
        expectEnd(cursor, "phase " + command.name);
    } else if (name == "controller") {
        command.kind = CommandKind::Controller;
        clientRequest(cursor, command);
    } else if (name == "printer") {
        command.kind = CommandKind::Printer;
        clientRequest(cursor, command);
    } else if (name == "engine") {
        engine(cursor, command);
    } else if (name == "await") {
        command.kind = CommandKind::Await;
        const std::string_view call = cursor.word();
        const std::size_t dot = call.find('.');
        // Only the shape is checked, with text required on both sides of the first dot; in
        // "icmp.IcmpSendEcho2Ex" the dot is at 4. Whether such a call exists is not looked up
        // here.
        if (dot == std::string_view::npos || dot == 0 || dot + 1 == call.size())
            throw LineError{
                "expected a platform call as <service>.<operation> (e.g. icmp.IcmpSendEcho2Ex), found " +
                (call.empty() ? std::string("nothing") : quoted(call))};
        command.name = std::string(call);
        expectEnd(cursor, name);
    } else if (name == "unload") {
        command.kind = CommandKind::Unload;
        const std::string_view now = cursor.word();
        if (!now.empty() && now != "now")
            throw LineError{"expected nothing or \"now\" after unload, found " + quoted(now)};
        command.flag = !now.empty();
        expectEnd(cursor, "unload now");
    } else if (name == "wait" || name == "load") {
        command.kind = name == "wait" ? CommandKind::Wait : CommandKind::Load;
        expectEnd(cursor, name);
    } else {
        command.kind = name == "sleep" ? CommandKind::Sleep : CommandKind::Advance;
        command.number = integer(cursor.word(), 0, kMaxMs, "a time in milliseconds");
        expectEnd(cursor, name);
    }
    command.source = std::string(cursor.consumed());
    return command;
}

} // namespace

// Empty text gives no commands and no error.
Script parseScript(std::string_view text) {
    Script script;
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // Without a final LF, end is npos and substr takes all that is left, so the last line is
        // still read.
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        // Counted before parsing, so blank and comment lines count too and the numbers match those
        // of a text editor.
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        try {
            if (auto command = parseLine(line)) {
                command->line = number;
                script.commands.push_back(std::move(*command));
            }
        } catch (const LineError& error) {
            script.error = ScriptError{number, error.message};
            // Commands read before the bad line are dropped, so a script with an error never
            // carries a partial list.
            script.commands.clear();
            return script;
        }
    }
    return script;
}

// The list is built on first use and lives until the program ends, so callers may keep the
// reference.
const std::vector<std::string>& failSteps() {
    static const std::vector<std::string> steps{"initAdminPort", "initPrintPort", "initTransPort",
                                                "initScanPort", "setEventNotifications"};
    return steps;
}

} // namespace rdxhost
