#pragma once
// rdxhost's script language: one command a line, read into commands before anything runs,
// so a script that cannot be read is refused whole.

#include "harness/engine_controls.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace rdxhost {

// The two clients a script speaks for: the word its line starts with.
enum class Client { Controller, Printer };

namespace command {

struct Phase {
    std::string name; // register|connect|disconnect|terminate
    bool operator==(const Phase&) const = default;
};

// A client's request, one row of the requests' table (requests.h).
struct Request {
    Client client = Client::Controller;
    std::string name;               // the operation
    std::uint32_t milliseconds = 0; // ping's time-out
    bool emptyHandle = false;       // "setClient empty"
    bool operator==(const Request&) const = default;
};

struct Engine {
    EngineControl control;
    bool operator==(const Engine&) const = default;
};

struct Unload {
    bool now = false; // without waiting for the module to settle
    bool operator==(const Unload&) const = default;
};

// The library again, after an unload.
struct Load {
    bool operator==(const Load&) const = default;
};

struct Wait {
    bool operator==(const Wait&) const = default;
};

struct Await {
    std::string call; // a journal call, "<service>.<operation>"
    bool operator==(const Await&) const = default;
};

struct Sleep {
    long long ms = 0;
    bool operator==(const Sleep&) const = default;
};

struct Advance {
    long long ms = 0;
    bool operator==(const Advance&) const = default;
};

} // namespace command

using Action = std::variant<command::Phase, command::Request, command::Engine, command::Unload, command::Load,
                            command::Wait, command::Await, command::Sleep, command::Advance>;

struct Command {
    int line = 0;
    std::string source; // the command as written, without a trailing comment
    Action action;

    template <class T> const T* as() const { return std::get_if<T>(&action); }
    template <class T> bool is() const { return std::holds_alternative<T>(action); }
};

struct ScriptError {
    int line = 0;
    std::string message; // what was expected, and what was found
};

struct Script {
    std::vector<Command> commands;
    std::optional<ScriptError> error; // the first line that could not be read
};

// Reads a whole script. Lines end at LF; a CR before it is dropped.
Script parseScript(std::string_view text);

// The action as a script line, which parseScript reads back as the same action.
std::string actionLine(const Action& action);

// The scenario rdxhost runs without --script.
std::string_view demoScript();

} // namespace rdxhost
