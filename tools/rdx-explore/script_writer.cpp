// A schedule as the rdxhost script that runs it on real threads and replays it here.
#include "rdx-explore/explorer.h"
#include "rdx-explore/script_io.h"

#include "harness/requests.h"

namespace rdxexplore {
namespace {

namespace d = directive;
using namespace rdxhost::command;
using rdxhost::actionLine;

// What the host has of the module as the script goes, as the run keeps it.
struct HostState {
    bool loaded = true, registered = true, connected = true, components = true;
};

class Writer {
public:
    explicit Writer(std::string& out) : mOut(out) {}

    void step(const Step& s) {
        if (s.gap != 0) comment(d::kAfter + std::to_string(s.gap) + d::kSteps);
        if (std::holds_alternative<Release>(s.action)) return release();
        const rdxhost::Action& a = std::get<rdxhost::Action>(s.action);
        const char* why = leftOut(a);
        if (why != nullptr) return comment(d::kLeftOut + std::string(why) + d::kLeftOutEnd + actionLine(a));
        line(actionLine(a));
        follow(a);
    }
    void line(const std::string& text) { mOut += text + "\n"; }
    void comment(const std::string& text) { line("# " + text); }
    const HostState& host() const { return mHost; }

private:
    // Why rdxhost is not given the action: it would end the run there, or a host would not.
    const char* leftOut(const rdxhost::Action& a) const {
        if (const auto* e = std::get_if<Engine>(&a)) {
            const auto* power = std::get_if<rdxhost::control::Power>(&e->control);
            return power != nullptr && power->level > 4 ? "its fatal report would end the run" : nullptr;
        }
        if (const auto* r = std::get_if<rdxhost::command::Request>(&a)) {
            if (!mHost.loaded || !mHost.connected) return "not connected";
            const bool client =
                rdxhost::findRequest(r->client, r->name)->argument == rdxhost::RequestArgument::Client;
            return r->client == rdxhost::Client::Printer && !client
                       ? "its fatal report without an engine link would end the run"
                       : nullptr;
        }
        if (const auto* p = std::get_if<Phase>(&a)) return leftOutPhase(p->name);
        if (std::holds_alternative<Unload>(a) && !mHost.loaded) return "nothing loaded";
        if (std::holds_alternative<Load>(a) && mHost.loaded) return "loaded";
        return nullptr;
    }
    const char* leftOutPhase(const std::string& name) const {
        if (!mHost.loaded) return "nothing loaded";
        if (name == "connect" && (!mHost.registered || mHost.components))
            return "a host would not connect now";
        if (name == "disconnect" && !mHost.components) return "not connected";
        if (name == "terminate" && !mHost.registered) return "not registered";
        return nullptr;
    }
    void follow(const rdxhost::Action& a) {
        if (const auto* p = std::get_if<Phase>(&a)) {
            if (p->name == "register") mHost.registered = true;
            if (p->name == "connect") mHost.connected = mHost.components = true;
            if (p->name == "disconnect") mHost.connected = mHost.components = false;
            if (p->name == "terminate") mHost.registered = mHost.connected = false;
        }
        if (std::holds_alternative<Unload>(a)) mHost = HostState{false, false, false, false};
        if (std::holds_alternative<Load>(a)) mHost.loaded = true;
    }
    // The nearest rdxhost comes: the terminate phase waited for, then the unload.
    void release() {
        comment(d::kRelease);
        if (!mHost.loaded) return;
        if (mHost.registered) line(std::string("phase terminate") + d::kForRelease);
        line(std::string("unload now") + d::kForRelease);
        mHost = HostState{false, false, false, false};
    }

    std::string& mOut;
    HostState mHost;
};

// Once the services answer everything, a connect, a disconnect and a status request are
// answered (livenessOfTranscript reads what they got).
void livenessLines(Writer& w, const Schedule& s) {
    w.line(kLivenessMark);
    const bool ends = s.testFault != TestFault::SequenceEndsNeverSent;
    for (const char* probe :
         {ends ? "engine sequences answer" : "engine sequences never", "engine answer-held result",
          "engine fail none", "wait", "controller connectAccessorDevice", "wait",
          "controller disconnectAccessorDevice", "wait", "controller connectTuifDevice", "wait",
          "controller disconnectTuifDevice", "wait", "controller sendFmvlRequest1", "wait"})
        w.line(probe);
}

} // namespace

std::string hostScript(const Schedule& s) {
    std::string out;
    Writer w(out);
    w.comment(d::kSeed + std::to_string(s.seed));
    if (s.testFault != TestFault::None) w.comment(d::kTestFault + std::string(testFaultName(s.testFault)));
    if (s.phases == Phases::Any) w.comment(d::kWholeLife);
    if (!s.withDisconnectPhase) w.comment(d::kNoDisconnectPhase);
    w.line("phase register");
    w.line("phase connect");
    w.comment(d::kBegin);
    for (const Step& step : s.actions)
        w.step(step);
    w.comment(d::kEnd);
    w.line("wait");
    const HostState& host = w.host();
    if (host.loaded && host.connected) livenessLines(w, s);
    if (host.loaded) {
        if (host.components && s.withDisconnectPhase) w.line("phase disconnect");
        if (host.registered) w.line("phase terminate");
        w.line(s.phases == Phases::Any ? "unload now" : "unload");
    }
    return out;
}

std::string failureReport(const Schedule& failing, std::uint64_t schedulesRun, const Outcome& failure,
                          const Schedule& shrunk, const Outcome& shrunkFailure, std::uint32_t maxActions) {
    const std::string seed = std::to_string(failing.seed);
    std::string out = "# rdx-explore: seed " + seed + " failed after " + std::to_string(schedulesRun) +
                      " schedules: " + failure.invariant + "\n";
    out += "# shrunk to " + std::to_string(shrunk.actions.size()) + " of " +
           std::to_string(failing.actions.size()) + " actions, the script below\n";
    out += "# the shrunk schedule fails: " + shrunkFailure.invariant + "\n";
    out += "# replay: rdx-explore --seed " + seed + " --steps " + std::to_string(maxActions);
    if (failing.phases == Phases::Any) out += " --phases any";
    if (failing.testFault != TestFault::None)
        out += std::string(" --test-fault ") + testFaultName(failing.testFault);
    out +=
        " (the whole schedule),\n"
        "# or this text saved as FILE: rdx-explore --replay FILE (the shrunk one), or rdxhost --script FILE\n"
        "# (the shrunk one on real threads)\n";
    return out + hostScript(shrunk);
}

} // namespace rdxexplore
