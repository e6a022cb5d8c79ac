// A failing schedule made small: fewer actions and shorter gaps that still fail alike.
#include "rdx-explore/explorer.h"

namespace rdxexplore {
namespace {

// Which invariant: the text before its details.
std::string invariantKind(const std::string& invariant) {
    return invariant.substr(0, invariant.find(':'));
}

} // namespace

Schedule shrink(const Schedule& failing) {
    // A smaller schedule counts only when it breaks the same invariant, not another one
    // found on the way.
    const std::string kind = invariantKind(run(failing).invariant);
    const auto stillFails = [&kind](const Schedule& trial) {
        const Outcome out = run(trial);
        return out.failed && invariantKind(out.invariant) == kind;
    };
    Schedule best = failing;
    for (bool smaller = true; smaller;) {
        smaller = false;
        std::size_t i = 0;
        while (i < best.actions.size()) {
            Schedule trial = best;
            trial.actions.erase(trial.actions.begin() + static_cast<std::ptrdiff_t>(i));
            if (stillFails(trial)) {
                best = trial;
                smaller = true;
            } else {
                ++i;
            }
        }
        // Shorter gaps too, where the run still fails.
        for (std::size_t j = 0; j < best.actions.size(); ++j) {
            if (best.actions[j].gap == 0) continue;
            Schedule trial = best;
            trial.actions[j].gap = 0;
            if (stillFails(trial)) {
                best = trial;
                smaller = true;
            }
        }
    }
    return best;
}

} // namespace rdxexplore
