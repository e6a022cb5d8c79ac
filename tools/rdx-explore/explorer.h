#pragma once
// Deterministic schedule exploration of the whole module against the simulated engine:
// one seed gives the client requests, the faults and the order every queue runs in.

#include "harness/format.h"
#include "harness/script.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace rdxexplore {

// The host terminates and lets go of the module at once, without waiting for the
// confirm and without a disconnect phase. rdxhost has no word for it: a script has it
// as a comment, then the nearest rdxhost does (phase terminate, unload now).
struct Release {
    bool operator==(const Release&) const = default;
};

// What the generator makes happen: an rdxhost command, or one of the explorer's own.
using Action = std::variant<rdxhost::Action, Release>;

// An action, after `gap` scheduler steps.
struct Step {
    Action action;
    std::uint32_t gap = 0;
    bool operator==(const Step&) const = default;
};

// A fault of the explorer's own, for tests that need a failing seed from a sound module.
enum class TestFault {
    None,
    PingWhileConnected, // fails when a ping outcome comes while the accessor is connected
    // The services go on answering everything but sequences: the liveness check must fail.
    SequenceEndsNeverSent,
    // The accessor's sequence ends matched by order, as they once were; a connectionError
    // drops what is pending only while the device is attached, or in any stage.
    OrderMatching,
    OrderMatchingErrorClearsWhileIdle,
};

// Where the host's phases go. Ends: register and connect first, the disconnect phase (or
// none) and the release last. Any: the host's whole life, the phases in any order a host
// may call them, unload at any point and load again after it, and component tasks running
// at the platform calls a task makes (as another thread would while a phase is under way).
enum class Phases { Ends, Any };

struct Schedule {
    std::uint64_t seed = 0;
    std::vector<Step> actions;
    bool withDisconnectPhase = true; // else the module is released without it
    TestFault testFault = TestFault::None;
    Phases phases = Phases::Ends;
};

struct Outcome {
    bool failed = false;
    std::string invariant;          // which one broke, and how
    std::vector<std::string> steps; // what the schedule did, up to the failure
    std::uint64_t schedulerSteps = 0;
    // Only when run with `record`: every journal call, client call and fatal report in
    // order, the steps between them and the result last, as rdxhost's transcript has them.
    std::vector<rdxhost::Event> events;
};

// Makes the platform deterministic; call first, once per process.
void enableDeterministicMode();

// The schedule a seed stands for, with up to `maxActions` draws (an unload draws the
// terminate phase before it).
Schedule generate(std::uint64_t seed, std::uint32_t maxActions, Phases phases = Phases::Ends);
// Runs it from a fresh platform and checks every invariant after each step.
Outcome run(const Schedule& schedule, bool record = false);
// Fewer actions that still fail (each removed in turn while the run still fails).
Schedule shrink(const Schedule& failing);

// The kind an action is drawn as, its weight looked up by: "controller ping", "engine
// fail", "phase connect", "unload now", "release".
std::string kindOf(const Action& action);
// Every kind there is: each request of the table, each engine control, each other
// command of the script language and each of the explorer's own actions.
std::vector<std::string> actionKinds();
struct KindWeight {
    std::string_view kind;
    std::uint32_t weight;   // 0: never drawn, for the reason beside it
    bool wholeLife = false; // drawn only for the host's whole life
};
const std::vector<KindWeight>& kindWeights();
// The action as its script line, or for the explorer's own its text.
std::string actionText(const Action& action);

// The schedule as an rdxhost script: what a host does before it, the schedule's actions
// between "# the schedule" and "# the schedule's end", then the end the run adds (the
// liveness lines, the last phases). What the scheduler alone needs is a comment: the seed,
// the gaps ("# after 7 steps"), the explorer's own actions; so are the actions rdxhost
// would end the run at or a host would not make (a request while the module is not
// connected), each "# left out (why): line".
std::string hostScript(const Schedule& schedule);
// Reads hostScript's script, alone or with comments around it, through rdxhost's parser.
// Without "# the schedule", every command is an action. Empty with `error` set (naming
// the line) when a line does not read or the seed is missing.
std::optional<Schedule> parseSchedule(const std::string& text, std::string& error);

// What rdx-explore prints for a failing seed: the failure and how to replay it as
// comments, then the shrunk schedule's script, which rdxhost --script and rdx-explore
// --replay both run as it stands.
std::string failureReport(const Schedule& failing, std::uint64_t schedulesRun, const Outcome& failure,
                          const Schedule& shrunk, const Outcome& shrunkFailure, std::uint32_t maxActions);

// The comment line before the end of hostScript's script that checks liveness: from it on
// the services answer everything, then a connect and a disconnect are asked.
inline constexpr const char* kLivenessMark = "# liveness: from here on the services answer everything";
// Of rdxhost's --json transcript of a hostScript run: empty when the connect after
// kLivenessMark was answered by onAccessorConnected (or a retry timed, or a give-up) and the
// disconnect after it by onAccessorDisconnected, else what broke.
std::string livenessOfTranscript(const std::string& json);

const char* testFaultName(TestFault fault);
std::optional<TestFault> testFaultNamed(const std::string& name);

// Fatal reports the runs made (each one also fails its run).
std::uint64_t fatalReports();

} // namespace rdxexplore
