#pragma once
// One transcript event as a line: JSON (one object a line) or the readable form.

#include "common/recording_clients.h"

#include <string>
#include <variant>
#include <vector>

namespace rdxhost {

using Value = std::variant<long long, bool, std::string>;

struct Event {
    enum class Kind { Client, Platform, Engine, Fatal, Host, Error, Step, Result };
    Kind kind = Kind::Host;
    std::string to;   // client events: "controller" or "printer"
    std::string call; // operation; for fatal reports the function
    std::vector<Value> args;
    std::string text;     // fatal reports, errors, steps (the command) and results (the reason)
    long long number = 0; // steps: the script line; results: the exit status
};

// A JSON string: valid UTF-8 as it is, other bytes as U+FFFD (see rdxtext::jsonString).
std::string jsonString(const std::string& text);
// Texts that are not valid UTF-8 also get a field of their exact bytes in hex: "textHex"
// beside "text", and "argsHex" (argument index to hex) beside "args".
std::string toJson(const Event& event);
std::string toReadable(const Event& event);

// A recording client's call as a transcript event.
Event clientEvent(const rdxclients::ClientCall& call);

} // namespace rdxhost
