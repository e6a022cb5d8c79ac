#pragma once
// One transcript event as a line: JSON (one object a line) or the readable form.

#include "common/recording_clients.h"

#include <string>
#include <variant>
#include <vector>

namespace rdxhost {

using Value = std::variant<long long, bool, std::string>;

namespace event {

// A call the module made to one of its clients.
struct Client {
    std::string to; // "controller" or "printer"
    std::string call;
    std::vector<Value> args;
};
// A call the module made into the platform (the journal).
struct Platform {
    std::string call;
    std::vector<Value> args;
};
// What a simulated service told the module.
struct Engine {
    std::string call;
    std::vector<Value> args;
};
struct Fatal {
    std::string function;
    std::string text;
};
// A phase's confirm, or what the host did to the library.
struct Host {
    std::string call;
};
struct Error {
    std::string text;
};
// The script line about to run.
struct Step {
    long long line = 0;
    std::string text;
};
// The last event: the exit status and why.
struct Result {
    long long exit = 0;
    std::string reason;
};

} // namespace event

using Event = std::variant<event::Client, event::Platform, event::Engine, event::Fatal, event::Host,
                           event::Error, event::Step, event::Result>;

template <class Kind> bool is(const Event& e) {
    return std::holds_alternative<Kind>(e);
}

// A JSON string: valid UTF-8 as it is, other bytes as U+FFFD (see rdxtext::jsonString).
std::string jsonString(const std::string& text);
// Texts that are not valid UTF-8 also get a field of their exact bytes in hex: "textHex"
// beside "text", and "argsHex" (argument index to hex) beside "args".
std::string toJson(const Event& event);
std::string toReadable(const Event& event);

// A recording client's call as a transcript event.
Event clientEvent(const rdxclients::ClientCall& call);

} // namespace rdxhost
