#pragma once
// Deterministic schedule exploration of the whole module against the simulated engine:
// one seed gives the client requests, the faults and the order every queue runs in.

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

struct Schedule {
    std::uint64_t seed = 0;
    std::vector<Action> actions;
    bool withDisconnectPhase = true; // else the module is released without it
};

struct Outcome {
    bool failed = false;
    std::string invariant;          // which one broke, and how
    std::vector<std::string> steps; // what the schedule did, up to the failure
    std::uint64_t schedulerSteps = 0;
};

// Makes the platform deterministic; call first, once per process.
void enableDeterministicMode();

// The schedule a seed stands for, with up to `maxActions` actions.
Schedule generate(std::uint64_t seed, std::uint32_t maxActions);
// Runs it from a fresh platform and checks every invariant after each step.
Outcome run(const Schedule& schedule);
// Fewer actions that still fail (each removed in turn while the run still fails).
Schedule shrink(const Schedule& failing);
std::string describe(const Action& action);

// Fatal reports the runs made (each one also fails its run).
std::uint64_t fatalReports();

} // namespace rdxexplore
