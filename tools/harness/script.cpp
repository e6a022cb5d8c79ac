#include "harness/script.h"

#include "harness/requests.h"

#include <limits>
#include <type_traits>

namespace rdxhost {
namespace {

using words::choice;
using words::Cursor;
using words::expectEnd;
using words::integer;
using words::LineError;
using words::quoted;

constexpr long long kMaxMs = 24LL * 3600 * 1000;
constexpr long long kUint32Max = std::numeric_limits<std::uint32_t>::max();

command::Request clientRequest(Cursor& cursor, Client client) {
    const std::string word(requestSet(client).word);
    command::Request out{client, choice(cursor.word(), requestNames(client), "a " + word + " operation")};
    switch (findRequest(client, out.name)->argument) {
    case RequestArgument::None:
        break;
    case RequestArgument::Milliseconds:
        out.milliseconds = static_cast<std::uint32_t>(
            integer(cursor.word(), 0, kUint32Max, "the " + out.name + " time-out in milliseconds"));
        break;
    case RequestArgument::Client: {
        // "setClient empty" hands the module an empty handle.
        const std::string_view argument = cursor.word();
        if (!argument.empty() && argument != "empty")
            throw LineError{"expected nothing or \"empty\" after " + out.name + ", found " +
                            quoted(argument)};
        out.emptyHandle = !argument.empty();
        break;
    }
    }
    expectEnd(cursor, word + " " + out.name);
    return out;
}

command::Await await(Cursor& cursor) {
    const std::string_view call = cursor.word();
    const std::size_t dot = call.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == call.size())
        throw LineError{
            "expected a platform call as <service>.<operation> (e.g. icmp.IcmpSendEcho2Ex), found " +
            (call.empty() ? std::string("nothing") : quoted(call))};
    expectEnd(cursor, "await");
    return command::Await{std::string(call)};
}

command::Unload unload(Cursor& cursor) {
    const std::string_view now = cursor.word();
    if (!now.empty() && now != "now")
        throw LineError{"expected nothing or \"now\" after unload, found " + quoted(now)};
    expectEnd(cursor, "unload now");
    return command::Unload{!now.empty()};
}

long long milliseconds(Cursor& cursor, const std::string& name) {
    const long long ms = integer(cursor.word(), 0, kMaxMs, "a time in milliseconds");
    expectEnd(cursor, name);
    return ms;
}

Action action(Cursor& cursor, std::string_view head) {
    static const std::vector<std::string> kCommands{"phase", "controller", "printer", "engine", "wait",
                                                    "sleep", "advance",    "unload",  "await",  "load"};
    const std::string name = choice(head, kCommands, "a command");
    if (name == "phase") {
        command::Phase phase{
            choice(cursor.word(), {"register", "connect", "disconnect", "terminate"}, "a phase")};
        expectEnd(cursor, "phase " + phase.name);
        return phase;
    }
    if (name == "controller") return clientRequest(cursor, Client::Controller);
    if (name == "printer") return clientRequest(cursor, Client::Printer);
    if (name == "engine") return command::Engine{readEngineControl(cursor)};
    if (name == "await") return await(cursor);
    if (name == "unload") return unload(cursor);
    if (name == "sleep") return command::Sleep{milliseconds(cursor, name)};
    if (name == "advance") return command::Advance{milliseconds(cursor, name)};
    expectEnd(cursor, name);
    if (name == "load") return command::Load{};
    return command::Wait{};
}

// Reads one line; nothing for a blank or comment line.
std::optional<Command> parseLine(std::string_view line) {
    Cursor cursor(line);
    const std::string_view head = cursor.word();
    if (head.empty()) return std::nullopt;
    Command command;
    command.action = action(cursor, head);
    command.source = std::string(cursor.consumed());
    return command;
}

std::string requestLine(const command::Request& request) {
    std::string out = std::string(requestSet(request.client).word) + " " + request.name;
    switch (findRequest(request.client, request.name)->argument) {
    case RequestArgument::None:
        break;
    case RequestArgument::Milliseconds:
        out += " " + std::to_string(request.milliseconds);
        break;
    case RequestArgument::Client:
        if (request.emptyHandle) out += " empty";
        break;
    }
    return out;
}

} // namespace

std::string actionLine(const Action& action) {
    return std::visit(
        [](const auto& a) -> std::string {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, command::Phase>) {
                return "phase " + a.name;
            } else if constexpr (std::is_same_v<T, command::Request>) {
                return requestLine(a);
            } else if constexpr (std::is_same_v<T, command::Engine>) {
                return scriptLine(a.control);
            } else if constexpr (std::is_same_v<T, command::Unload>) {
                return a.now ? "unload now" : "unload";
            } else if constexpr (std::is_same_v<T, command::Load>) {
                return "load";
            } else if constexpr (std::is_same_v<T, command::Wait>) {
                return "wait";
            } else if constexpr (std::is_same_v<T, command::Await>) {
                return "await " + a.call;
            } else if constexpr (std::is_same_v<T, command::Sleep>) {
                return "sleep " + std::to_string(a.ms);
            } else {
                static_assert(std::is_same_v<T, command::Advance>);
                return "advance " + std::to_string(a.ms);
            }
        },
        action);
}

Script parseScript(std::string_view text) {
    Script script;
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        try {
            if (auto command = parseLine(line)) {
                command->line = number;
                script.commands.push_back(std::move(*command));
            }
        } catch (const LineError& error) {
            script.error = ScriptError{number, error.message};
            script.commands.clear();
            return script;
        }
    }
    return script;
}

} // namespace rdxhost
