#pragma once
// One schedule's run: a fresh platform, the module through its phases, the schedule's
// actions between seeded scheduler steps, every invariant after every step.

#include "rdx-explore/explorer.h"
#include "rdx-explore/module.h"

#include "common/recording_clients.h"
#include "platform/det/scheduler.h"
#include "platform/platform.h"
#include "platform/sim/engine.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace rdxexplore {

struct Record {
    // Clients of a module the host let go of without waiting may still be called: only the
    // clients set since then count.
    int generation = 0;
    std::string lastAccessorReport; // "connected", "disconnected" or empty
    std::string lastTuifReport;     // the same for the engine link
    bool connectedTwice = false;
    bool pingWhileConnected = false;
    std::uint64_t pingOutcomes = 0;
    std::vector<rdxhost::Event>* events = nullptr; // when the run is recorded

    // Every client call; some reports also tell how the run went.
    void client(const rdxclients::ClientCall& call, int of);
    rdxclients::CallHook hook() {
        return [this, of = generation](const rdxclients::ClientCall& call) { client(call, of); };
    }
    // The module's components went (disconnect phase, unload): what they reported is over.
    void componentsGone() {
        lastAccessorReport.clear();
        lastTuifReport.clear();
    }
    // The module is let go of: whatever its clients are told from now on is not this record's.
    void moduleGone() {
        componentsGone();
        ++generation;
    }
};

class Run {
public:
    Run(const Schedule& s, bool record) : mSchedule(s) {
        if (record) mRecord.events = &mOutcome.events;
    }

    Outcome go();
    // The journal, the engine's answers and the trace lines report to this run.
    void listen();

    // One scheduler step, or a timer when nothing is runnable. False when nothing is left.
    bool stepOnce();
    void fail(const std::string& why);
    void note(std::string what);
    bool pingGone() const { return mPingGone; }
    zell::platform::det::Rng& rng() { return mRng; }
    std::set<std::uintptr_t>& icmpHandles() { return mIcmpHandles; }
    std::uintptr_t newHandle() { return mNextHandle++; }

private:
    // The host's side (run.cpp).
    void setUp();
    void setClients();
    void hostPhase(void (Module::*op)(), const char* confirm);
    void phase(void (Module::*op)(), const char* confirm);
    void componentsGone();
    void unload();
    void release();
    void quiet();
    void finish();
    void apply(const Step& step);
    void act(const rdxhost::Action& action);
    void act(const Release&);
    void hostPhaseNamed(const std::string& name);
    void request(const rdxhost::command::Request& request);
    void engine(const rdxhost::EngineControl& control);
    void tearDown();

    // The invariants (checks.cpp).
    void check();
    void checkRefusals();
    void checkRetries();
    void checkQuietState(bool wholeRun);
    void liveness();
    void journaled(const zell::platform::JournalEntry& e);
    void preempt(const std::string& call);
    void traced(const zell::platform::LogRecord& r);
    void explain(const std::string& text);
    bool holdsCredential(const std::string& text) const;

    const Schedule& mSchedule;
    Outcome mOutcome;
    zell::platform::det::Rng mRng;
    zell::platform::sim::Credentials mCredentials;
    std::shared_ptr<Module> mModule;
    std::shared_ptr<zell::dvcprx::rdx_tarvo::IControllerState> mController;
    std::shared_ptr<zell::dvcprx::rdx_tarvo::IPrinterState> mPrinter;
    Record mRecord;
    bool mPingGone = false;
    bool mRegistered = false;
    bool mConnected = false;    // the clients have the module's interfaces
    bool mComponents = false;   // connected and not disconnected since
    bool mPingsAnswered = true; // every ping asked should have its outcome by the end
    int mDepth = 0;             // scheduler steps under way: a platform call inside one may preempt
    std::string mLastRequest;
    bool mNeverAnswered = false; // a fault of the run may leave the device disconnected for good
    int mRetries = 0;
    bool mGaveUp = false;
    // A retry waits; a connect taken meanwhile attaches at once, before any timer is due.
    bool mRetryWaiting = false;
    bool mConnectAwaitsAttach = false;
    std::size_t mGiveUps = 0;
    std::uint64_t mPings = 0;
    std::size_t mFmvlAnswers = 0; // status reports of the firmware status service
    std::string mLeak;
    std::string mFatal;
    std::vector<std::string> mExplained; // fatal reports the schedule's faults account for
    std::set<std::uintptr_t> mIcmpHandles;
    std::uintptr_t mNextHandle = 0x100;
    long long mNotes = 0;
    int mJournalListener = 0;
    int mSink = 0;
};

// The run the ICMP stand-in reports to.
extern Run* gRun;
extern std::uint64_t gFatals;

// Puts the ICMP stand-in in the system's place for this process (icmp.cpp).
void useIcmpStandIn();

} // namespace rdxexplore
