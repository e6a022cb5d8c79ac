#pragma once
// Deterministic schedule exploration of the whole module against the simulated engine:
// one seed gives the client requests, the faults and the order every queue runs in.

#include "harness/format.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace rdxexplore {

// One thing the generator makes happen, after `gap` scheduler steps.
struct Action {
    int kind = 0;
    int arg = 0;
    std::uint32_t gap = 0;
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
    std::vector<Action> actions;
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

// The schedule a seed stands for, with up to `maxActions` actions.
Schedule generate(std::uint64_t seed, std::uint32_t maxActions, Phases phases = Phases::Ends);
// Runs it from a fresh platform and checks every invariant after each step.
Outcome run(const Schedule& schedule, bool record = false);
// Fewer actions that still fail (each removed in turn while the run still fails).
Schedule shrink(const Schedule& failing);
std::string describe(const Action& action);

// A schedule as lines of two spaces and a text (seed, phases, test fault, actions), which
// parseSchedule reads back, alone or inside the rest of what rdx-explore printed.
std::string scheduleText(const Schedule& schedule);
// Lines that do not start with two spaces are passed over. Empty with `error` set when an
// indented line is not one of scheduleText's or the seed is missing.
std::optional<Schedule> parseSchedule(const std::string& text, std::string& error);

// What rdx-explore prints for a failing seed: the failure, the shrunk schedule (as
// scheduleText) and how the shrunk one fails.
std::string failureReport(const Schedule& failing, std::uint64_t schedulesRun, const Outcome& failure,
                          const Schedule& shrunk, const Outcome& shrunkFailure, std::uint32_t maxActions);

// The schedule as an rdxhost script, for a run on real threads. What rdxhost cannot do
// (held answers, unanswered sequences) and what a host would not (a request while the
// module is not connected) is left out, each as a comment.
std::string hostScript(const Schedule& schedule);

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
