#pragma once
// A trace made into an rdxhost script on the manual clock: the simulated engine does what the
// trace shows (which step failed, was lost or hung at which attempt, connection errors and
// link losses, power reports, pings' outcomes, the controller's requests, the phases), as far
// as the trace's level tells; the script's header says what it had to assume.

#include "rdx-trace/rebuild.h"

#include <string>
#include <vector>

namespace rdxtrace {

class ScriptWriter {
public:
    void add(const Occurrence& o);
    std::string script(const Summary& summary, const std::string& traceName) const;

private:
    struct Act {
        long long time = -1; // since 1970, -1 unstamped
        std::string command; // the script line; empty for an attempt
        // An attempt: how its step fails ("result", "failed", "silent"), empty when it does not.
        bool attempt = false;
        std::string failStep;
        std::string failHow;
        int failCount = 1;
        bool setUp = false; // its failure set up before the request that begins it
        bool mark = false;  // a connection reached: nothing to do, it settles a request
    };
    Act& attemptAct(long long time);
    void unseenRetries(long long time);
    void unseenGiveUp();
    void command(long long time, std::string line);
    void loadAgain(long long time);
    void hungStep(const Occurrence& o);
    void addFailedStep(const Occurrence& o, long long time);
    void addPing(const Occurrence& o, long long time);
    // The script's first lines: its origin and what it assumes.
    std::string header(const Summary& summary, const std::string& traceName) const;

    std::vector<Act> mActs;
    long long mAttemptAct = -1; // the level-2 attempt under way
    bool mResultsNotZero = false;
    bool mFatals = false;
    bool mUnseenFailures = false;
    bool mRegister = false;
};

} // namespace rdxtrace
