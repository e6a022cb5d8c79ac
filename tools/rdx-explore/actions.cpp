// The kinds of actions a schedule draws from: rdxhost's commands, its requests and
// engine controls by their names, and the explorer's own.
#include "rdx-explore/explorer.h"

#include "harness/requests.h"

#include <utility>

namespace rdxexplore {
namespace {

using namespace rdxhost::command;
using rdxhost::actionLine;

// The kinds of each command; a command without its kinds here does not compile.
template <class T> struct Kinds;
template <> struct Kinds<Phase> {
    static std::vector<std::string> of() {
        // kindOf returns the whole printed line for a phase, so these strings must be spelled
        // exactly as actionLine prints them; otherwise a phase's kind would not be found in this
        // list.
        return {"phase register", "phase connect", "phase disconnect", "phase terminate"};
    }
};
template <> struct Kinds<Request> {
    static std::vector<std::string> of() {
        std::vector<std::string> out;
        for (const rdxhost::Request& r : rdxhost::requests())
            out.push_back(kindOf(rdxhost::Action{Request{r.client, std::string(r.name)}}));
        return out;
    }
};
template <> struct Kinds<Engine> {
    static std::vector<std::string> of() {
        std::vector<std::string> out;
        for (const rdxhost::ControlHelp& help : rdxhost::engineControlHelps())
            out.push_back("engine " + std::string(help.name));
        return out;
    }
};
template <> struct Kinds<Unload> {
    // Two kinds for one command, since kindOf keeps the argument of an unload.
    static std::vector<std::string> of() { return {"unload", "unload now"}; }
};
// A command without arguments, or whose arguments are no kind of their own: its word.
template <class T> std::vector<std::string> word() {
    // Prints a default-made T and keeps what stands before the first space. A line without a space
    // is kept whole, as find then gives npos.
    const std::string line = actionLine(T{});
    return {line.substr(0, line.find(' '))};
}
template <> struct Kinds<Load> {
    static std::vector<std::string> of() { return word<Load>(); }
};
template <> struct Kinds<Wait> {
    static std::vector<std::string> of() { return word<Wait>(); }
};
template <> struct Kinds<Await> {
    static std::vector<std::string> of() { return word<Await>(); }
};
template <> struct Kinds<Sleep> {
    static std::vector<std::string> of() { return word<Sleep>(); }
};
template <> struct Kinds<Advance> {
    static std::vector<std::string> of() { return word<Advance>(); }
};
template <> struct Kinds<Release> {
    static std::vector<std::string> of() { return {"release"}; }
};

// Folds over the comma operator, so the kinds are appended in the order of the variant's
// alternatives.
template <class Variant, std::size_t... I>
void collect(std::vector<std::string>& out, std::index_sequence<I...>) {
    (
        [&out] {
            // The vector from of() lives until the loop ends, so its strings can be moved out.
            for (std::string& kind : Kinds<std::variant_alternative_t<I, Variant>>::of())
                out.push_back(std::move(kind));
        }(),
        ...);
}

template <class Variant> void collect(std::vector<std::string>& out) {
    collect<Variant>(out, std::make_index_sequence<std::variant_size_v<Variant>>{});
}

} // namespace

std::vector<std::string> actionKinds() {
    std::vector<std::string> out;
    collect<rdxhost::Action>(out);
    // Release is an alternative of the explorer's Action, beside rdxhost::Action, so the walk over
    // the host's variant does not reach it.
    for (std::string& kind : Kinds<Release>::of())
        out.push_back(std::move(kind));
    return out;
}

// Maps an action to its entry in actionKinds, dropping arguments that make no kind of their own:
// all actions with the same engine control share one kind.
std::string kindOf(const Action& action) {
    // Must come first: std::get below throws when the action holds a Release.
    if (std::holds_alternative<Release>(action)) return Kinds<Release>::of().front();
    const auto& a = std::get<rdxhost::Action>(action);
    if (const auto* r = std::get_if<Request>(&a))
        return std::string(rdxhost::requestSet(r->client).word) + " " + r->name;
    if (const auto* e = std::get_if<Engine>(&a))
        return "engine " + std::string(rdxhost::helpOf(e->control).name);
    const std::string line = actionLine(a);
    // Phases and unloads are kinds with their argument; the rest, their word.
    if (std::holds_alternative<Phase>(a) || std::holds_alternative<Unload>(a)) return line;
    return line.substr(0, line.find(' '));
}

std::string actionText(const Action& action) {
    if (std::holds_alternative<Release>(action)) return "host terminate and release without disconnect";
    return actionLine(std::get<rdxhost::Action>(action));
}

} // namespace rdxexplore
