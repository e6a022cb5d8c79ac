#pragma once
// One transcript event as a line: JSON (one object a line) or the readable form.

#include <string>
#include <variant>
#include <vector>

namespace rdxhost {

using Value = std::variant<long long, bool, std::string>;

struct Event {
    enum class Kind { Client, Platform, Fatal, Host, Error };
    Kind kind = Kind::Host;
    std::string to;   // client events: "controller" or "printer"
    std::string call; // operation; for fatal reports the function
    std::vector<Value> args;
    std::string text; // fatal reports and errors only
};

// A JSON string. Bytes outside printable ASCII are written as \u00XX (the byte's value),
// so the line stays valid JSON whatever the text held.
std::string jsonString(const std::string& text);
std::string toJson(const Event& event);
std::string toReadable(const Event& event);

} // namespace rdxhost
