// The invariants of a run, checked after every step, once quiet and at the end.
#include "rdx-explore/run.h"

#include "generic/accessor.h"
#include "platform/controls.h"
#include "platform/platform.h"

#include <algorithm>
#include <cctype>
#include <iterator>

namespace rdxexplore {
namespace {

using zell::dvcprx::rdx_tarvo::Accessor;
using zell::platform::det::scheduler;
using zell::platform::sim::Engine;

// Platform calls a task makes after which, in the whole life, other tasks may run before
// it goes on, as they would on other threads. Only calls that hold no lock of the service.
bool preemptsAt(const std::string& call) {
    static const char* const kCalls[] = {"accessor.createMessage", "accessor.send", "accessor.openPort",
                                         "accessor.attachDevice", "accessor.startConnectSequence"};
    return std::any_of(std::begin(kCalls), std::end(kCalls), [&](const char* c) { return call == c; });
}

// The code is six digits: only a number of its own counts, and never inside a hex
// payload, where any six digits may turn up.
bool holdsNumber(const std::string& text, const std::string& code) {
    if (code.empty()) return false;
    const auto hexDigit = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    if (std::all_of(text.begin(), text.end(), hexDigit)) return false;
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (auto at = text.find(code); at != std::string::npos; at = text.find(code, at + 1)) {
        const bool before = at > 0 && digit(text[at - 1]);
        const bool after = at + code.size() < text.size() && digit(text[at + code.size()]);
        if (!before && !after) return true;
    }
    return false;
}

// A liveness probe: the request, and the report that answers it.
struct Probe {
    const char* name;
    const char* answer; // "connected" or "disconnected"
    bool accessor;      // else the engine link
};
constexpr Probe kProbes[] = {{"connectAccessorDevice", "connected", true},
                             {"disconnectAccessorDevice", "disconnected", true},
                             {"connectTuifDevice", "connected", false},
                             {"disconnectTuifDevice", "disconnected", false}};

rdxhost::command::Request controller(const char* name) {
    return rdxhost::command::Request{rdxhost::Client::Controller, name};
}

} // namespace

void Run::check() {
    if (mOutcome.failed) return;
    checkRefusals();
    if (mOutcome.failed) return;
    if (mRecord.connectedTwice) fail("onAccessorConnected twice in a row");
    if (mSchedule.testFault == TestFault::PingWhileConnected && mRecord.pingWhileConnected)
        fail("test fault: a ping outcome while the accessor is connected");
    if (mRecord.pingOutcomes > mPings) fail("more ping outcomes than pings");
    checkRetries();
    if (!mLeak.empty()) fail(mLeak);
    if (!mFatal.empty()) fail("fatal report: " + mFatal);
}

void Run::checkRefusals() {
    struct Refusals {
        const char* service;
        const char* call;
        std::size_t count;
    };
    const Refusals refusals[] = {{"accessor", "accessor.fault", Engine::instance().accessorFaults()},
                                 {"engine link", "tuif.fault", Engine::instance().tuifFaults()}};
    for (const Refusals& r : refusals) {
        if (r.count == 0) continue;
        std::string text;
        for (const auto& e : zell::platform::journal().entries())
            if (e.call == r.call && !e.args.empty()) text = zell::platform::toString(e.args[0]);
        return fail(std::string("the ") + r.service + " service refused a call: " + text);
    }
}

void Run::checkRetries() {
    if (mRetries > Accessor::kConnectionRetries)
        fail(std::to_string(mRetries) + " retries since the last connectAccessorDevice");
    const auto errors = zell::platform::reportedErrors();
    const auto giveUps =
        static_cast<std::size_t>(std::count(errors.begin(), errors.end(), Accessor::kRetriesExhaustedError));
    if (giveUps <= mGiveUps) return;
    if (mGaveUp || giveUps > mGiveUps + 1)
        fail("11520 reported twice for one connectAccessorDevice");
    else if (mRetries != Accessor::kConnectionRetries)
        fail("11520 reported after " + std::to_string(mRetries) + " retries");
    mGiveUps = giveUps;
    mGaveUp = true;
}

// Only once quiet: what the clients saw matches what they asked for.
void Run::checkQuietState(bool wholeRun) {
    if (mOutcome.failed || !mModule) return;
    if (scheduler().runnable() || scheduler().pendingTimers() != 0) return;
    if (!mNeverAnswered && !mGaveUp && !mLastRequest.empty() && mLastRequest != mRecord.lastAccessorReport &&
        !(mLastRequest == "disconnected" && mRecord.lastAccessorReport.empty()))
        fail("quiet, the last accessor request was " + mLastRequest + " but the last report " +
             (mRecord.lastAccessorReport.empty() ? std::string("none") : mRecord.lastAccessorReport));
    if (wholeRun && mPingsAnswered && mRecord.pingOutcomes != mPings)
        fail("quiet, " + std::to_string(mPings) + " pings asked and " + std::to_string(mRecord.pingOutcomes) +
             " outcomes");
}

// Whatever the services did before, once they answer everything a connect reaches
// onAccessorConnected (or a give-up reported) and a disconnect onAccessorDisconnected.
void Run::liveness() {
    if (mOutcome.failed || !mModule || !mConnected) return;
    note("from here on the services answer everything");
    Engine::instance().answerEverything();
    if (mSchedule.testFault == TestFault::SequenceEndsNeverSent) Engine::instance().setAnswerSequences(false);
    quiet();
    for (const Probe& probe : kProbes) {
        if (mOutcome.failed) return;
        note(std::string("liveness: controller ") + probe.name);
        request(controller(probe.name));
        quiet();
        if (mOutcome.failed) return;
        const std::string& report = probe.accessor ? mRecord.lastAccessorReport : mRecord.lastTuifReport;
        const bool gaveUp = probe.accessor && mGaveUp && mLastRequest == "connected";
        if (report != probe.answer && !gaveUp)
            return fail(std::string("liveness: once the services answer everything, ") + probe.name +
                        " was answered by " +
                        (report.empty() ? std::string("nothing") : "the last report " + report));
    }
    // A firmware status request is answered by the service's status report.
    note("liveness: controller sendFmvlRequest1");
    const std::size_t before = mFmvlAnswers;
    request(controller("sendFmvlRequest1"));
    quiet();
    if (!mOutcome.failed && mFmvlAnswers == before)
        fail("liveness: once the services answer everything, sendFmvlRequest1 got no status report");
}

void Run::listen() {
    gRun = this;
    mJournalListener = zell::platform::journal().addListener(
        [this](const zell::platform::JournalEntry& e) { journaled(e); });
    Engine::instance().setAnswerListener([this](const std::string& call, const std::vector<long long>&) {
        if (call == "fmvl.reportStatus") ++mFmvlAnswers;
    });
    mSink = zell::platform::addLogSink([this](const zell::platform::LogRecord& r) { traced(r); });
}

void Run::journaled(const zell::platform::JournalEntry& e) {
    if (mRecord.events) mOutcome.events.push_back(rdxhost::event::Platform{e.call, e.args});
    preempt(e.call);
    if (e.call == "timer.startTimer" && !e.args.empty() &&
        zell::platform::toString(e.args[0]) == Accessor::kRetryTimerName) {
        ++mRetries;
        mRetryWaiting = true;
    }
    if (e.call == "accessor.attachDevice") mRetryWaiting = mConnectAwaitsAttach = false;
    if (mModule) mModule->journaled(e.call);
    for (const auto& arg : e.args)
        if (const auto* s = std::get_if<std::string>(&arg); s && holdsCredential(*s))
            mLeak = "the journal holds a credential in " + e.call;
}

// Other tasks run while this one is at the platform, as on other threads; not once the
// host has let the module go, whose last handle would then go inside this task, where no
// wait for it can end.
void Run::preempt(const std::string& call) {
    if (mSchedule.phases != Phases::Any || !mModule || mDepth != 1 || !preemptsAt(call) || !mRng.chance(50))
        return;
    note("while at " + call + ":");
    const std::uint32_t steps = 1 + mRng.below(4);
    for (std::uint32_t i = 0; i < steps && !mOutcome.failed; ++i)
        if (!scheduler().runnable() || !stepOnce()) break;
}

void Run::traced(const zell::platform::LogRecord& r) {
    using Kind = zell::platform::LogRecord::Kind;
    if (holdsCredential(r.text)) mLeak = "a trace line holds a credential";
    // The accessor takes a connect request: its retries count from here.
    if (r.kind == Kind::Trace && r.text == "Accessor::connectDevice") {
        mRetries = 0;
        mGaveUp = false;
        if (mRetryWaiting) mConnectAwaitsAttach = true;
    }
    // A disconnect ends the wait: what comes after it starts afresh.
    if (r.kind == Kind::Trace && (r.function == "zell::dvcprx::rdx_tarvo::Accessor::disconnectDevice" ||
                                  r.function == "zell::dvcprx::rdx_tarvo::Accessor::disconnectIPC"))
        mRetryWaiting = mConnectAwaitsAttach = false;
    if (r.kind != Kind::Fatal) return;
    ++gFatals;
    if (mRecord.events) mOutcome.events.push_back(rdxhost::event::Fatal{r.function, r.text});
    const bool explained = std::any_of(mExplained.begin(), mExplained.end(), [&](const std::string& e) {
        return r.text.find(e) != std::string::npos;
    });
    if (!explained && mFatal.empty()) mFatal = r.text;
}

void Run::explain(const std::string& text) {
    if (std::find(mExplained.begin(), mExplained.end(), text) == mExplained.end()) mExplained.push_back(text);
}

bool Run::holdsCredential(const std::string& text) const {
    return (!mCredentials.user.empty() && text.find(mCredentials.user) != std::string::npos) ||
           (!mCredentials.secret.empty() && text.find(mCredentials.secret) != std::string::npos) ||
           holdsNumber(text, mCredentials.code);
}

std::uint64_t fatalReports() {
    return gFatals;
}

} // namespace rdxexplore
