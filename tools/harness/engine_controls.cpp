#include "harness/engine_controls.h"

#include "common/help_text.h"

#include "platform/sim/accessor_controls.h"
#include "interfaces/accessor_steps.h"

#include <array>
#include <limits>
#include <utility>

namespace rdxhost {
namespace control {
namespace {

using words::choice;
using words::Cursor;
using words::expectEnd;
using words::integer;
using zell::platform::IcmpMode;
using zell::platform::sim::FailMode;
using zell::platform::sim::SequenceEndOrder;

constexpr long long kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr long long kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr long long kUint32Max = std::numeric_limits<std::uint32_t>::max();

// The words of what can be named in a script line, in the order messages list them.
constexpr std::array<std::pair<std::string_view, FailMode>, 3> kFailModes{
    {{"result", FailMode::Result}, {"failed", FailMode::Failed}, {"silent", FailMode::Silent}}};
constexpr std::array<std::pair<std::string_view, Sequences::Mode>, 5> kSequenceModes{
    {{"answer", Sequences::Mode::Answer},
     {"hold", Sequences::Mode::Hold},
     {"never", Sequences::Mode::Never},
     {"twice", Sequences::Mode::Twice},
     {"newest-first", Sequences::Mode::NewestFirst}}};
constexpr std::array<std::pair<std::string_view, FailMode>, 2> kHeldAnswers{
    {{"result", FailMode::Result}, {"failed", FailMode::Failed}}};
constexpr std::array<std::pair<std::string_view, IcmpMode>, 3> kIcmpModes{
    {{"normal", IcmpMode::Normal}, {"silent", IcmpMode::Silent}, {"unreachable", IcmpMode::Unreachable}}};

template <class Value, std::size_t N>
Value named(std::string_view word, const std::array<std::pair<std::string_view, Value>, N>& names,
            const std::string& what) {
    std::vector<std::string> choices;
    for (const auto& entry : names)
        choices.emplace_back(entry.first);
    const std::string chosen = choice(word, choices, what);
    for (const auto& entry : names)
        if (entry.first == chosen) return entry.second;
    return names.front().second;
}

template <class Value, std::size_t N>
std::string nameOf(Value value, const std::array<std::pair<std::string_view, Value>, N>& names) {
    for (const auto& entry : names)
        if (entry.second == value) return std::string(entry.first);
    return std::string(names.front().first);
}

std::string hex(unsigned long long value, int digits = 0) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    do {
        out.insert(out.begin(), kDigits[value % 16]);
        value /= 16;
    } while (value != 0 || static_cast<int>(out.size()) < digits);
    return out;
}

// A control's help says so when it sends the module something.
constexpr bool kInjects = true;

// A control without arguments reads nothing more.
template <class Control> Control alone(Cursor& cursor) {
    expectEnd(cursor, "engine " + std::string(Control::help.name));
    return Control{};
}

// A control of one 32-bit status, which its line ends with.
template <class Control> Control withStatus(Cursor& cursor) {
    Control out{static_cast<int>(integer(cursor.word(), kInt32Min, kInt32Max, "a status"))};
    expectEnd(cursor, "engine " + std::string(Control::help.name));
    return out;
}

} // namespace

const ControlHelp Power::help{"power", "<PowerLev>", "the engine sends YS_POWER (0x241) with that level", "3",
                              kInjects};
Power Power::read(Cursor& cursor) {
    Power out{static_cast<int>(integer(cursor.word(), 0, 0xFFFF, "a PowerLev"))};
    expectEnd(cursor, "engine power");
    return out;
}
std::string Power::arguments() const {
    return std::to_string(level);
}
void Power::run(Engine& engine) const {
    engine.emitPower(level);
}

const ControlHelp Event::help{"event", "<suid> <hex bytes>", "the engine sends any event", "0x241 01000000",
                              kInjects};
Event Event::read(Cursor& cursor) {
    Event out;
    out.suid = static_cast<std::uint32_t>(integer(cursor.word(), 0, kUint32Max, "a suid"));
    out.bytes = words::hexBytes(cursor.rest());
    return out;
}
std::string Event::arguments() const {
    std::string out = "0x" + hex(suid);
    if (!bytes.empty()) out += ' ';
    for (const std::uint8_t byte : bytes)
        out += hex(byte, 2);
    return out;
}
void Event::run(Engine& engine) const {
    engine.emitEvent(suid, bytes);
}

const ControlHelp Console::help{"console", "<text>",
                                "a boot-ROM console event (0x5700) with the text to the end of the line",
                                "DLM,---- Download Mode ----", kInjects};
Console Console::read(Cursor& cursor) {
    return Console{std::string(cursor.rest())};
}
std::string Console::arguments() const {
    return text;
}
void Console::run(Engine& engine) const {
    engine.emitConsole(text);
}

const ControlHelp Startup::help{"startup", "<n> [arguments]",
                                "the start-up service reports event n (1..8): 1 and 8 a bool as 0 or 1; "
                                "2..5 a number; 6 a number then the text to the end of the line; 7 nothing",
                                "6 7 engine started", kInjects};
Startup Startup::read(Cursor& cursor) {
    Startup out;
    out.number = static_cast<int>(integer(cursor.word(), 1, 8, "a start-up event number"));
    switch (out.number) {
    case 1:
    case 8:
        out.value = integer(cursor.word(), 0, 1, "the start-up event's bool as 0 or 1");
        break;
    case 6:
        out.value = integer(cursor.word(), kInt32Min, kInt32Max, "the start-up event's number");
        out.text = std::string(cursor.rest());
        return out;
    case 7:
        break;
    default:
        out.value = integer(cursor.word(), 0, kUint32Max, "the start-up event's 32-bit value");
        break;
    }
    expectEnd(cursor, "engine startup " + std::to_string(out.number));
    return out;
}
std::string Startup::arguments() const {
    if (number == 7) return "7";
    std::string out = std::to_string(number) + " " + std::to_string(value);
    if (number == 6 && !text.empty()) out += " " + text;
    return out;
}
void Startup::run(Engine& engine) const {
    engine.emitStartup(number, value, text);
}

const ControlHelp LinkDown::help{"link-down", "", "the engine link session is lost", "", kInjects};
LinkDown LinkDown::read(Cursor& cursor) {
    return alone<LinkDown>(cursor);
}
std::string LinkDown::arguments() const {
    return {};
}
void LinkDown::run(Engine& engine) const {
    engine.dropLink();
}

const ControlHelp AccessorError::help{"accessor-error", "[ends]",
                                      "the accessor service reports connectionError; with ends, it then ends "
                                      "the sequences it holds back (engine sequences hold)",
                                      "", kInjects};
AccessorError AccessorError::read(Cursor& cursor) {
    AccessorError out;
    const std::string_view word = cursor.word();
    if (!word.empty()) out.thenEnds = choice(word, {"ends"}, "ends or nothing") == "ends";
    expectEnd(cursor, "engine accessor-error");
    return out;
}
std::string AccessorError::arguments() const {
    return thenEnds ? "ends" : "";
}
void AccessorError::run(Engine& engine) const {
    engine.raiseConnectionError(thenEnds);
}

namespace {
const std::string& failText() {
    static const std::string text = [] {
        std::string out = "the next n answers (default 1) to that accessor step fail: a failure result, a "
                          "failed call, or no answer; steps: ";
        for (const std::string& step : failSteps())
            out += step + (step == failSteps().back() ? "" : ", ");
        return out + "; none: the failures asked for and not used yet are forgotten";
    }();
    return text;
}
const std::string& failExample() {
    static const std::string text = failSteps().front() + " result 2";
    return text;
}
} // namespace

const ControlHelp Fail::help{"fail", "<step> result|failed|silent [n] | none", failText(), failExample()};
Fail Fail::read(Cursor& cursor) {
    Fail out;
    std::vector<std::string> steps = failSteps();
    steps.emplace_back("none");
    out.step = choice(cursor.word(), steps, "an accessor step or none");
    if (out.step == "none") {
        expectEnd(cursor, "engine fail none");
        return out;
    }
    out.mode = named(cursor.word(), kFailModes, "a way to fail");
    const std::string_view count = cursor.word();
    out.count = count.empty() ? 1 : static_cast<int>(integer(count, 1, 1000, "how many answers fail"));
    expectEnd(cursor, "engine fail");
    return out;
}
std::string Fail::arguments() const {
    if (step == "none") return step;
    return step + " " + nameOf(mode, kFailModes) + (count == 1 ? "" : " " + std::to_string(count));
}
void Fail::run(Engine& engine) const {
    if (step == "none") return engine.clearFailures();
    engine.failStep(step, mode, count);
}

const ControlHelp PnpStatus::help{"pnp-status", "<n>", "the plug-and-play commit returns n", "2"};
PnpStatus PnpStatus::read(Cursor& cursor) {
    return withStatus<PnpStatus>(cursor);
}
std::string PnpStatus::arguments() const {
    return std::to_string(status);
}
void PnpStatus::run(Engine& engine) const {
    engine.setPlugAndPlayStatus(status);
}

const ControlHelp FmvlStatus::help{"fmvl-status", "<n>", "the firmware status service answers with n", "3"};
FmvlStatus FmvlStatus::read(Cursor& cursor) {
    return withStatus<FmvlStatus>(cursor);
}
std::string FmvlStatus::arguments() const {
    return std::to_string(status);
}
void FmvlStatus::run(Engine& engine) const {
    engine.setFmvlStatus(status);
}

const ControlHelp Reactive::help{"reactive", "on|off", "whether the engine answers commands (default on)",
                                 "off"};
Reactive Reactive::read(Cursor& cursor) {
    Reactive out{choice(cursor.word(), {"on", "off"}, "on or off") == "on"};
    expectEnd(cursor, "engine reactive");
    return out;
}
std::string Reactive::arguments() const {
    return on ? "on" : "off";
}
void Reactive::run(Engine& engine) const {
    engine.setReactive(on);
}

const ControlHelp Icmp::help{"icmp", "normal|silent|unreachable",
                             "how the engine answers pings: normal (echoes on the loop-back), silent "
                             "(never: a ping waits out its time-out), unreachable (at once, host "
                             "unreachable); Linux only, where the platform stands in for the system's "
                             "ICMP functions (default normal)",
                             "unreachable"};
Icmp Icmp::read(Cursor& cursor) {
    Icmp out{named(cursor.word(), kIcmpModes, "an ICMP mode")};
    expectEnd(cursor, "engine icmp");
    return out;
}
std::string Icmp::arguments() const {
    return nameOf(mode, kIcmpModes);
}
void Icmp::run(Engine&) const {
    zell::platform::setIcmpMode(mode);
}

const ControlHelp TransferDisconnected::help{
    "transfer-disconnected", "", "the transfer service tells its status clients disconnected", "", kInjects};
TransferDisconnected TransferDisconnected::read(Cursor& cursor) {
    return alone<TransferDisconnected>(cursor);
}
std::string TransferDisconnected::arguments() const {
    return {};
}
void TransferDisconnected::run(Engine& engine) const {
    engine.transferDisconnected();
}

const ControlHelp Sequences::help{
    "sequences", "answer|hold|never|twice|newest-first",
    "how the accessor service ends its connect and disconnect sequences from now on: at once, held back, "
    "never, or each twice; leaving hold ends the held ones first, in the order asked for (answer, never), "
    "each twice (twice) or the newest first (newest-first, which then answers at once; default answer)",
    "hold"};
Sequences Sequences::read(Cursor& cursor) {
    Sequences out{named(cursor.word(), kSequenceModes, "a way to end sequences")};
    expectEnd(cursor, "engine sequences");
    return out;
}
std::string Sequences::arguments() const {
    return nameOf(mode, kSequenceModes);
}
void Sequences::run(Engine& engine) const {
    engine.setHoldSequenceAnswers(mode == Mode::Hold);
    if (mode != Mode::Hold)
        engine.releaseHeldSequenceAnswers(mode == Mode::Twice         ? SequenceEndOrder::Twice
                                          : mode == Mode::NewestFirst ? SequenceEndOrder::NewestFirst
                                                                      : SequenceEndOrder::AsAsked);
    engine.setAnswerSequences(mode != Mode::Never);
    engine.setRepeatSequenceAnswers(mode == Mode::Twice);
}

const ControlHelp AnswerHeld::help{"answer-held", "result|failed",
                                   "the accessor service answers the requests that engine fail ... silent "
                                   "held back, with a failure result or a failed call, even once the device "
                                   "is detached",
                                   "failed", kInjects};
AnswerHeld AnswerHeld::read(Cursor& cursor) {
    AnswerHeld out{named(cursor.word(), kHeldAnswers, "a way to answer")};
    expectEnd(cursor, "engine answer-held");
    return out;
}
std::string AnswerHeld::arguments() const {
    return nameOf(mode, kHeldAnswers);
}
void AnswerHeld::run(Engine&) const {
    zell::platform::sim::answerHeldAccessorRequests(mode);
}

} // namespace control

namespace {

template <std::size_t... I> std::vector<ControlHelp> helpsOf(std::index_sequence<I...>) {
    return {std::variant_alternative_t<I, EngineControl>::help...};
}

using Reader = EngineControl (*)(words::Cursor&);
template <class Control> EngineControl readAs(words::Cursor& cursor) {
    return Control::read(cursor);
}
template <std::size_t... I> std::vector<Reader> readersOf(std::index_sequence<I...>) {
    return {&readAs<std::variant_alternative_t<I, EngineControl>>...};
}

constexpr std::size_t kControls = std::variant_size_v<EngineControl>;

// The help's columns: a usage starts at 2, its text at 35 and ends by 90.
constexpr std::size_t kUsageIndent = 2;
constexpr std::size_t kTextIndent = 35;
constexpr std::size_t kHelpWidth = 90;

std::vector<std::string> wordsOf(std::string_view text) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        if (end > at) out.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::string withArguments(std::string_view name, std::string_view arguments) {
    std::string out = "engine " + std::string(name);
    if (!arguments.empty()) out += " " + std::string(arguments);
    return out;
}

} // namespace

const std::vector<ControlHelp>& engineControlHelps() {
    static const std::vector<ControlHelp> helps = helpsOf(std::make_index_sequence<kControls>{});
    return helps;
}

EngineControl readEngineControl(words::Cursor& cursor) {
    static const std::vector<Reader> readers = readersOf(std::make_index_sequence<kControls>{});
    std::vector<std::string> names;
    for (const ControlHelp& help : engineControlHelps())
        names.emplace_back(help.name);
    const std::string name = words::choice(cursor.word(), names, "an engine control");
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == name) return readers[i](cursor);
    return readers.front()(cursor);
}

EngineControl exampleOf(std::size_t index) {
    const ControlHelp& help = engineControlHelps().at(index);
    const std::string line = withArguments(help.name, help.example);
    words::Cursor cursor(line);
    cursor.word();
    return readEngineControl(cursor);
}

const ControlHelp& helpOf(const EngineControl& control) {
    return engineControlHelps()[control.index()];
}

std::string scriptLine(const EngineControl& control) {
    return withArguments(helpOf(control).name,
                         std::visit([](const auto& c) { return c.arguments(); }, control));
}

void runEngineControl(const EngineControl& control, zell::platform::sim::Engine& engine) {
    std::visit([&engine](const auto& c) { c.run(engine); }, control);
}

std::string engineControlsHelp() {
    std::string out;
    for (const ControlHelp& help : engineControlHelps()) {
        std::string line = std::string(kUsageIndent, ' ') + withArguments(help.name, help.usage);
        if (line.size() + 2 > kTextIndent) {
            out += line + "\n";
            line.clear();
        }
        std::vector<std::string> text = wordsOf(help.text);
        // The example stays on one line, as it is typed; a control without arguments is
        // its own.
        if (!help.example.empty()) text.push_back("(e.g. " + withArguments(help.name, help.example) + ")");
        out += rdxtools::wrapWords(line, text, kTextIndent, kHelpWidth);
    }
    return out;
}

const std::vector<std::string>& failSteps() {
    static const std::vector<std::string> steps = [] {
        std::vector<std::string> out;
        for (const auto& step : zell::iface::accessori::kAccessorSteps)
            out.emplace_back(step.request);
        return out;
    }();
    return steps;
}

} // namespace rdxhost
