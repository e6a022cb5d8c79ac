#pragma once
// The engine controls a script may use ("engine power 3", ...): one type each, listed in
// EngineControl. The parser, the host, --help and rdx-explore are all made from that list,
// so a new control is one type here, its three functions in engine_controls.cpp and its
// place in the list.

#include "harness/script_words.h"

#include "platform/controls.h"
#include "platform/sim/engine.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace rdxhost {

// What --help says of a control; `example` is its arguments in a line that parses.
struct ControlHelp {
    std::string_view name;  // the word after "engine"
    std::string_view usage; // its arguments as the help shows them
    std::string_view text;
    std::string_view example;
    // Whether the control makes the engine send the module something (a diagram draws it
    // as an arrow from the engine); the others set how the engine answers later.
    bool injects = false;
};

namespace control {

using zell::platform::sim::Engine;

// Each type: `help`, `read` (the words after its name), `arguments` (those words again,
// as a script writes them) and `run` (against the simulated engine).
struct Power {
    static const ControlHelp help;
    int level = 0;
    static Power read(words::Cursor& cursor);
    std::string arguments() const;
    void run(Engine& engine) const;
    bool operator==(const Power&) const = default;
};

struct Event {
    static const ControlHelp help;
    std::uint32_t suid = 0;
    std::vector<std::uint8_t> bytes;
    static Event read(words::Cursor& cursor);
    std::string arguments() const;
    void run(Engine& engine) const;
    bool operator==(const Event&) const = default;
};

struct Console {
    static const ControlHelp help;
    std::string text;
    static Console read(words::Cursor& cursor);
    std::string arguments() const;
    void run(Engine& engine) const;
    bool operator==(const Console&) const = default;
};

struct Startup {
    static const ControlHelp help;
    int number = 1;      // 1..8
    long long value = 0; // the bool or number (none for 7)
    std::string text;    // 6 only
    static Startup read(words::Cursor& cursor);
    std::string arguments() const;
    void run(Engine& engine) const;
    bool operator==(const Startup&) const = default;
};

struct LinkDown {
    static const ControlHelp help;
    static LinkDown read(words::Cursor& cursor);
    std::string arguments() const;
    void run(Engine& engine) const;
    bool operator==(const LinkDown&) const = default;
};

struct AccessorError {
    static const ControlHelp help;
    bool thenEnds = false; // the service then ends the sequences it holds
    static AccessorError read(words::Cursor& cursor);
    std::string arguments() const;
    void run(Engine& engine) const;
    bool operator==(const AccessorError&) const = default;
};

struct Fail {
    static const ControlHelp help;
    std::string step;
    zell::platform::sim::FailMode mode = zell::platform::sim::FailMode::Result;
    int count = 1;
    static Fail read(words::Cursor& cursor);
    std::string arguments() const;
    void run(Engine& engine) const;
    bool operator==(const Fail&) const = default;
};

struct PnpStatus {
    static const ControlHelp help;
    int status = 0;
    static PnpStatus read(words::Cursor& cursor);
    std::string arguments() const;
    void run(Engine& engine) const;
    bool operator==(const PnpStatus&) const = default;
};

struct FmvlStatus {
    static const ControlHelp help;
    int status = 0;
    static FmvlStatus read(words::Cursor& cursor);
    std::string arguments() const;
    void run(Engine& engine) const;
    bool operator==(const FmvlStatus&) const = default;
};

struct Reactive {
    static const ControlHelp help;
    bool on = true;
    static Reactive read(words::Cursor& cursor);
    std::string arguments() const;
    void run(Engine& engine) const;
    bool operator==(const Reactive&) const = default;
};

struct Icmp {
    static const ControlHelp help;
    zell::platform::IcmpMode mode = zell::platform::IcmpMode::Normal;
    static Icmp read(words::Cursor& cursor);
    std::string arguments() const;
    void run(Engine& engine) const;
    bool operator==(const Icmp&) const = default;
};

struct TransferDisconnected {
    static const ControlHelp help;
    static TransferDisconnected read(words::Cursor& cursor);
    std::string arguments() const;
    void run(Engine& engine) const;
    bool operator==(const TransferDisconnected&) const = default;
};

// How the accessor service ends its sequences from now on; leaving hold ends the held ones.
struct Sequences {
    enum class Mode { Answer, Hold, Never, Twice, NewestFirst };
    static const ControlHelp help;
    Mode mode = Mode::Answer;
    static Sequences read(words::Cursor& cursor);
    std::string arguments() const;
    void run(Engine& engine) const;
    bool operator==(const Sequences&) const = default;
};

struct AnswerHeld {
    static const ControlHelp help;
    zell::platform::sim::FailMode mode = zell::platform::sim::FailMode::Result;
    static AnswerHeld read(words::Cursor& cursor);
    std::string arguments() const;
    void run(Engine& engine) const;
    bool operator==(const AnswerHeld&) const = default;
};

} // namespace control

// Every control, in the order the help and the parser's messages list them.
using EngineControl = std::variant<control::Power, control::Event, control::Console, control::Startup,
                                   control::LinkDown, control::AccessorError, control::Fail,
                                   control::PnpStatus, control::FmvlStatus, control::Reactive, control::Icmp,
                                   control::TransferDisconnected, control::Sequences, control::AnswerHeld>;

// The words after "engine"; throws words::LineError.
EngineControl readEngineControl(words::Cursor& cursor);
// The control of that place in the list, read from its help's example.
EngineControl exampleOf(std::size_t index);
// The control's help, whichever it is.
const ControlHelp& helpOf(const EngineControl& control);
// Every control's help, in the list's order.
const std::vector<ControlHelp>& engineControlHelps();
// The control as a script line: "engine fail initAdminPort result".
std::string scriptLine(const EngineControl& control);
void runEngineControl(const EngineControl& control, zell::platform::sim::Engine& engine);
// The --help lines of every control, each usage at the help's indent and its text (with
// its example) in the column beside it.
std::string engineControlsHelp();

// The accessor steps "engine fail" names.
const std::vector<std::string>& failSteps();

} // namespace rdxhost
