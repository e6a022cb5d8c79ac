#pragma once
// rdxhost's script language: one command a line, read into commands before anything runs,
// so a script that cannot be read is refused whole.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rdxhost {

enum class CommandKind {
    Phase,               // name: register|connect|disconnect|terminate
    Controller,          // name: operation; number: ping time-out; flag: setClient with an empty handle
    Printer,             // name: operation; flag: setClient with an empty handle
    EnginePower,         // number: PowerLev
    EngineEvent,         // number: suid; bytes: payload
    EngineConsole,       // text
    EngineStartup,       // number: 1..8; value; text (6 only)
    EngineLinkDown,      //
    EngineAccessorError, //
    EngineFail,          // name: step; mode; value: count
    EnginePnpStatus,     // number
    EngineFmvlStatus,    // number
    EngineReactive,      // flag: on
    EngineIcmp,          // name: normal|silent|unreachable
    EngineTransferDisconnected, //
    Unload,                     // flag: now (without waiting for the module to settle)
    Load,                       // the library again, after an unload
    Wait,                       //
    Await,                      // name: a journal call, "<service>.<operation>"
    Sleep,                      // number: ms
    Advance,                    // number: ms
};

enum class FailKind { Result, Failed, Silent };

struct Command {
    CommandKind kind = CommandKind::Wait;
    int line = 0;
    std::string source; // the command as written, without a trailing comment
    std::string name;
    FailKind mode = FailKind::Result;
    long long number = 0;
    long long value = 0;
    bool flag = false;
    std::string text;
    std::vector<std::uint8_t> bytes;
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

// The accessor steps "engine fail" names (the clients' requests are in requests.h).
const std::vector<std::string>& failSteps();

// The scenario rdxhost runs without --script.
std::string_view demoScript();

} // namespace rdxhost
