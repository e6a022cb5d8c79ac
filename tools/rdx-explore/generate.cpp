// A seed's schedule: kinds drawn by their weights, each with arguments of its own.
#include "rdx-explore/explorer.h"

#include "harness/requests.h"
#include "platform/det/scheduler.h"

#include <iterator>
#include <utility>

namespace rdxexplore {
namespace {

using zell::platform::det::Rng;
using zell::platform::sim::FailMode;
namespace control = rdxhost::control;

// By kind; a test holds it to actionKinds(), so a new kind has no weight until it is given one.
const std::vector<KindWeight> kWeights{
    // The explorer's clients set themselves at each connect phase; an empty handle would
    // leave its record deaf to the module.
    {"controller setClient", 0},
    {"controller ping", 6},
    {"controller connectTuifDevice", 6},
    {"controller disconnectTuifDevice", 4},
    {"controller gotoNormalMode", 1},
    {"controller getVersions", 1},
    {"controller enableWatchdog", 1},
    {"controller disableWatchdog", 1},
    {"controller connectAccessorDevice", 16},
    {"controller disconnectAccessorDevice", 12},
    {"controller triggerPlugAndPlayCommit", 1},
    {"controller reportPrinterReady", 1},
    {"controller sendFmvlRequest1", 1},
    {"controller sendFmvlRequest2", 1},
    {"printer setClient", 0},
    {"printer sendToStandby", 1},
    {"printer sendToLowPower", 1},
    {"printer sendToSleep", 1},
    {"printer sendShutdown", 1},
    {"printer sendForcedShutdown", 1},
    {"printer sendReboot", 1},
    {"engine power", 4},
    {"engine event", 2},
    {"engine console", 2},
    {"engine startup", 2},
    {"engine link-down", 2},
    {"engine accessor-error", 6},
    {"engine fail", 12},
    {"engine pnp-status", 2},
    {"engine fmvl-status", 2},
    {"engine reactive", 2},
    {"engine icmp", 2},
    {"engine transfer-disconnected", 2},
    {"engine sequences", 10},
    {"engine answer-held", 4},
    {"wait", 4},
    {"release", 2},
    {"phase register", 2, true},
    {"phase connect", 6, true},
    {"phase disconnect", 6, true},
    {"phase terminate", 2, true},
    {"unload now", 4, true},
    {"unload", 1, true},
    {"load", 6, true},
    // Real time, which the scheduler's runs have none of.
    {"await", 0},
    {"sleep", 0},
    {"advance", 0},
};

// An engine control with arguments drawn; the others are their help's example.
template <class C> C drawn(Rng&, std::size_t index) {
    // Throws std::bad_variant_access unless `index` is the position of C among the variant's
    // alternatives, so callers pass the two as a matched pair.
    return std::get<C>(rdxhost::exampleOf(index));
}
template <> control::Power drawn(Rng& rng, std::size_t) {
    return {static_cast<int>(rng.below(7))};
}
template <> control::Console drawn(Rng& rng, std::size_t) {
    static const char* const kTexts[] = {"BOOTROM READY", "REBOOT", "Loading firmware", "POWER SWITCH"};
    // The 4 is the length of kTexts; a text added there is drawn only once this bound grows with
    // it.
    return {kTexts[rng.below(4)]};
}
// Numbers run from 1 to 8. Number 7 keeps the default value and uses up no draw for one; number 6
// alone carries a text as well. The draws a control makes shift all the later ones of its
// schedule, so changing them here changes what existing seeds stand for.
template <> control::Startup drawn(Rng& rng, std::size_t) {
    control::Startup out;
    out.number = static_cast<int>(1 + rng.below(8));
    if (out.number != 7) out.value = rng.below(2);
    if (out.number == 6) out.text = "x";
    return out;
}
template <> control::Fail drawn(Rng& rng, std::size_t) {
    const std::vector<std::string>& steps = rdxhost::failSteps();
    control::Fail out;
    out.step = steps[rng.below(static_cast<std::uint32_t>(steps.size()))];
    // Now and then every attempt fails until the accessor gives up.
    if (rng.below(6) == 0) {
        // The mode keeps its default here, since only the other branch draws one.
        out.count = 1000;
    } else {
        // The cast relies on FailMode having enumerators at 0, 1 and 2. A held answer below draws
        // from the first two only.
        out.mode = static_cast<FailMode>(rng.below(3));
    }
    return out;
}
template <> control::AnswerHeld drawn(Rng& rng, std::size_t) {
    return {static_cast<FailMode>(rng.below(2))};
}
template <> control::AccessorError drawn(Rng& rng, std::size_t) {
    return {rng.below(2) == 1};
}
// Sequences that stop being answered and start again come up most.
template <> control::Sequences drawn(Rng& rng, std::size_t) {
    using Mode = control::Sequences::Mode;
    // Repeats are the weights: of nine entries Answer and Never have three each, while Hold, Twice
    // and NewestFirst have one each, so a draw is Never one time in three.
    static constexpr Mode kModes[] = {Mode::Answer, Mode::Answer, Mode::Answer, Mode::Never,      Mode::Never,
                                      Mode::Never,  Mode::Hold,   Mode::Twice,  Mode::NewestFirst};
    return {kModes[rng.below(static_cast<std::uint32_t>(std::size(kModes)))]};
}

using Drawer = rdxhost::EngineControl (*)(Rng&, std::size_t);
// Gives each drawn<C> one common signature, its result converted to the variant, so that they all
// fit one table of function pointers.
template <class C> rdxhost::EngineControl drawAs(Rng& rng, std::size_t index) {
    return drawn<C>(rng, index);
}
template <std::size_t... I> std::vector<Drawer> drawersOf(std::index_sequence<I...>) {
    return {&drawAs<std::variant_alternative_t<I, rdxhost::EngineControl>>...};
}

// The position of `name` among the helps picks the drawer, which holds only while the helps are
// listed in the order of the variant's alternatives. An unknown name gives nothing and draws
// nothing.
std::optional<rdxhost::EngineControl> drawControl(std::string_view name, Rng& rng) {
    static const std::vector<Drawer> drawers =
        drawersOf(std::make_index_sequence<std::variant_size_v<rdxhost::EngineControl>>{});
    const auto& helps = rdxhost::engineControlHelps();
    for (std::size_t i = 0; i < helps.size(); ++i)
        if (helps[i].name == name) return drawers[i](rng, i);
    return std::nullopt;
}

// Finds the request by building each candidate and comparing its kindOf, so the spelling of a kind
// is settled in one place. Candidates passed over use up no random numbers.
std::optional<rdxhost::command::Request> drawRequest(std::string_view kind, Rng& rng) {
    for (const rdxhost::Request& r : rdxhost::requests()) {
        rdxhost::command::Request out{r.client, std::string(r.name)};
        if (kindOf(rdxhost::Action{out}) != kind) continue;
        // From 100 to 999 milliseconds.
        if (r.argument == rdxhost::RequestArgument::Milliseconds) out.milliseconds = 100 + rng.below(900);
        return out;
    }
    return std::nullopt;
}

// The actions one draw of `kind` makes: an unload comes after the terminate phase, as a
// host unloads.
std::vector<Action> draw(std::string_view kind, Rng& rng) {
    // Comes before the parser below, as a release has no script command of its own.
    if (kind == "release") return {Release{}};
    if (const auto request = drawRequest(kind, rng)) return {rdxhost::Action{*request}};
    if (kind.starts_with("engine "))
        if (const auto control = drawControl(kind.substr(7), rng))
            return {rdxhost::Action{rdxhost::command::Engine{*control}}};
    // The other kinds are whole script lines.
    const rdxhost::Script line = rdxhost::parseScript(kind);
    // A kind that does not parse to exactly one command adds no step to the schedule, though its
    // pick and gap have been drawn by then.
    if (line.commands.size() != 1) return {};
    std::vector<Action> out;
    if (line.commands.front().is<rdxhost::command::Unload>())
        out.emplace_back(rdxhost::Action{rdxhost::command::Phase{"terminate"}});
    out.emplace_back(line.commands.front().action);
    return out;
}

} // namespace

const std::vector<KindWeight>& kindWeights() {
    return kWeights;
}

// The same seed gives the same schedule only with the same maxActions and phases: the first bounds
// the number of draws, the second decides which kinds share the total. maxActions must be at least
// 1. The result can hold more steps than draws, since an unload makes two.
Schedule generate(std::uint64_t seed, std::uint32_t maxActions, Phases phases) {
    Rng rng(seed);
    Schedule s;
    s.seed = seed;
    s.phases = phases;
    // Drawn for both values of `phases`, ahead of everything else, so the draws after it start
    // from the same point in either case.
    s.withDisconnectPhase = rng.chance(60);
    std::vector<const KindWeight*> kinds;
    std::uint32_t total = 0;
    for (const KindWeight& k : kWeights)
        if (k.weight != 0 && (phases == Phases::Any || !k.wholeLife)) {
            // Points into kWeights, which is const and outlives the call, so the pointers stay
            // good.
            kinds.push_back(&k);
            total += k.weight;
        }
    const std::uint32_t n = 1 + rng.below(maxActions);
    for (std::uint32_t i = 0; i < n; ++i) {
        // A weighted pick: each kind covers as many values as its weight. With Phases::Ends the
        // list starts with weights 6, 6 and 4, so a pick of 13 becomes 7, then 1, and stops at the
        // third, "controller disconnectTuifDevice". As the pick is below the total, the loop ends
        // before the list does.
        std::uint32_t pick = rng.below(total);
        std::size_t at = 0;
        while (pick >= kinds[at]->weight)
            pick -= kinds[at++]->weight;
        // Either no gap or one of 0 to 39 steps, drawn before the action's own arguments.
        std::uint32_t gap = rng.chance(30) ? 0 : rng.below(40);
        for (Action& a : draw(kinds[at]->kind, rng)) {
            s.actions.push_back(Step{std::move(a), gap});
            // The gap belongs to the first action of a draw: with a gap of 12, terminate comes
            // after 12 steps and its unload follows with none between.
            gap = 0;
        }
    }
    return s;
}

} // namespace rdxexplore
