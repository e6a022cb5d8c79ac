#pragma once
// The module's tasks in flight, counted by an object factory the host installs: its active
// objects are the platform's own, with each posted task counted until it has run or been
// dropped. A script line then waits until the requests above it have been carried out by
// the module (not until the engine has answered them), so it acts in the order written.

#include "interfaces/active_object.h"

#include <chrono>
#include <cstddef>
#include <memory>

namespace rdxhost {

class ModuleTasks {
public:
    // Installs the counting factory; the module must create its active objects after this.
    static ModuleTasks& install();

    // Until no task of the module's active objects is queued or running, but for those that
    // wait for the engine and those queued behind them, and checks whose echo the platform
    // does not see (Windows): sent, they are carried out. False on time-out.
    bool waitDrained(std::chrono::milliseconds timeout);

    // The task running on this thread (if it is the module's) has made a platform call that
    // waits for the engine (an echo): it has reached the platform and counts no more, nor
    // do the tasks queued behind it until it ends (a second ping to a silent engine).
    void waitsForTheEngine();

    // How many of the module's tasks the platform counts in flight wait for the engine:
    // those running a call that waits for it, and those queued behind them.
    std::size_t waitingForTheEngine() const;

    struct State;
    struct Queue;

private:
    ModuleTasks() = default;
    State* mState = nullptr;
};

} // namespace rdxhost
