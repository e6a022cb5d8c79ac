#include "rdx-trace/script.h"

#include "interfaces/accessor_steps.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace rdxtrace {
namespace {

std::string text(const Occurrence& o, std::string_view key) {
    for (std::size_t i = 0; i < o.count; ++i)
        if (o.fields[i].key == key) return std::string(o.fields[i].text);
    return {};
}

const Field* field(const Occurrence& o, std::string_view key) {
    for (std::size_t i = 0; i < o.count; ++i)
        if (o.fields[i].key == key) return &o.fields[i];
    return nullptr;
}

// The engine's step names, as "engine fail" takes them.
std::string engineStep(const std::string& step) {
    const auto& steps = zell::iface::accessori::kAccessorSteps;
    for (const auto& s : steps)
        if (s.word == step) return std::string(s.request);
    return std::string(steps.back().request);
}

// The administration step, the first of an attempt.
std::string firstStep() {
    return std::string(zell::iface::accessori::kAccessorSteps.front().request);
}

// The first try and the retries, all failed, before the accessor gives up.
constexpr long long kAttempts = 13;

// PowerLev of a reported state.
std::string powerLevel(const std::string& state) {
    if (state == "TuifStateSleep") return "0";
    if (state == "TuifStateLowPower") return "1";
    if (state == "TuifStateEnergySaver") return "2";
    if (state == "TuifStateStandby") return "3";
    return "4"; // WAIT
}

// The script line of a link occurrence's `what`; empty for none.
std::string linkCommand(const std::string& what) {
    if (what == "connect") return "controller connectTuifDevice";
    if (what == "disconnect") return "controller disconnectTuifDevice";
    if (what == "lost") return "engine link-down";
    return {};
}

// The script line of a controller's command; empty for one the script does not make.
std::string controllerCommand(const std::string& name) {
    if (name == "sendToStandby") return "printer sendToStandby";
    if (name == "printerReady") return "controller reportPrinterReady";
    if (name == "gotoNormalMode" || name == "getVersions" || name == "enableWatchdog" ||
        name == "disableWatchdog")
        return "controller " + name;
    return {};
}

} // namespace

void ScriptWriter::unseenRetries(long long time) {
    // Level 1: a request while the one before it settled nothing (no FAIL line, connection,
    // give-up or disconnect) came during its retries: each attempt of them was a request the
    // service failed, one every 10 s until this one.
    for (auto act = mActs.rbegin(); act != mActs.rend(); ++act) {
        if (act->attempt || act->mark) return;
        const std::string& c = act->command;
        if (c == "controller disconnectAccessorDevice" || c == "engine accessor-error" ||
            c.rfind("phase ", 0) == 0 || c == "unload")
            return;
        if (c != "controller connectAccessorDevice") continue;
        if (act->time < 0 || time <= act->time) return;
        Act lost;
        lost.time = act->time;
        lost.attempt = true;
        lost.failStep = firstStep();
        lost.failHow = "failed";
        lost.failCount =
            static_cast<int>(std::min<long long>((time - act->time + 9999) / 10000, kAttempts - 1));
        mActs.insert(act.base(), lost);
        mUnseenFailures = true;
        return;
    }
}

ScriptWriter::Act& ScriptWriter::attemptAct(long long time) {
    Act act;
    act.time = time;
    act.attempt = true;
    mActs.push_back(act);
    return mActs.back();
}

void ScriptWriter::command(long long time, std::string line) {
    Act act;
    act.time = time;
    act.command = std::move(line);
    mActs.push_back(std::move(act));
}

void ScriptWriter::add(const Occurrence& o) {
    const long long time = o.timed ? o.time : -1;
    switch (o.kind) {
    case Kind::Phase: {
        const std::string phase = text(o, "phase");
        if (phase == "register") mRegister = true;
        return command(time, phase == "unload" ? "unload" : "phase " + phase);
    }
    case Kind::Run:
        return loadAgain(time);
    case Kind::Link:
        if (const std::string line = linkCommand(text(o, "what")); !line.empty()) command(time, line);
        return;
    case Kind::ConnectRequested:
        if (!text(o, "note").empty()) return;
        if (o.attempt == 0 && time >= 0) unseenRetries(time);
        return command(time, "controller connectAccessorDevice");
    case Kind::ConnectSequence:
    case Kind::Connected: {
        Act mark;
        mark.time = time;
        mark.mark = true;
        mActs.push_back(mark);
        return;
    }
    case Kind::Attempt:
        attemptAct(time);
        mAttemptAct = static_cast<long long>(mActs.size()) - 1;
        return;
    case Kind::Step:
        return addFailedStep(o, time);
    case Kind::Hung:
        if (o.attempt > 0 && mAttemptAct >= 0) hungStep(o);
        return;
    case Kind::DisconnectRequested:
        return command(time, "controller disconnectAccessorDevice");
    case Kind::ConnectionError:
        return command(time, "engine accessor-error");
    case Kind::Power:
        return command(time, "engine power " + powerLevel(text(o, "state")));
    case Kind::Engine:
        if (text(o, "name") == "powerStatus") command(time, "engine power 4");
        return;
    case Kind::Command:
        if (const std::string line = controllerCommand(text(o, "name")); !line.empty()) command(time, line);
        return;
    case Kind::Ping:
        return addPing(o, time);
    case Kind::GaveUp:
        if (o.attempt == 0) unseenGiveUp();
        return;
    case Kind::Fatal:
        mFatals = true;
        return;
    default:
        return;
    }
}

void ScriptWriter::loadAgain(long long time) {
    // A load after an unload: the host loads the module again.
    for (auto act = mActs.rbegin(); act != mActs.rend(); ++act) {
        if (act->attempt) continue;
        if (act->command == "unload") command(time, "load");
        break;
    }
}

void ScriptWriter::hungStep(const Occurrence& o) {
    Act& act = mActs[static_cast<std::size_t>(mAttemptAct)];
    if (act.failStep.empty()) {
        act.failStep = engineStep(text(o, "step"));
        act.failHow = "silent";
    }
}

void ScriptWriter::addFailedStep(const Occurrence& o, long long time) {
    const Field* ok = field(o, "ok");
    if (ok == nullptr || ok->number != 0) return;
    const std::string how = text(o, "reply") == "none" ? "failed" : "result";
    if (const Field* result = field(o, "result"); result != nullptr && result->number != 0)
        mResultsNotZero = true;
    Act* act = nullptr;
    if (o.attempt > 0 && mAttemptAct >= 0) {
        act = &mActs[static_cast<std::size_t>(mAttemptAct)];
    } else {
        // Level 1: the failure is all there is of its attempt.
        act = &attemptAct(time);
    }
    if (act->failStep.empty()) {
        act->failStep = engineStep(text(o, "step"));
        act->failHow = how;
    }
}

void ScriptWriter::addPing(const Occurrence& o, long long time) {
    // An echo that failed otherwise than by its time-out was still under way when it was
    // ended (an unload closes its handle): it waits as long as it may.
    const std::string outcome = text(o, "outcome");
    Act icmp;
    icmp.time = time;
    icmp.command = std::string("engine icmp ") + (outcome == "reply"         ? "normal"
                                                  : outcome == "unreachable" ? "unreachable"
                                                                             : "silent");
    Act ping = icmp;
    ping.command = outcome == "failed" ? "controller ping 4294967295" : "controller ping 10";
    // A request comes before the terminate phase; only its outcome may come after it.
    auto at = mActs.end();
    for (auto act = mActs.rbegin(); act != mActs.rend(); ++act) {
        if (act->command == "phase register") break;
        if (act->command == "phase terminate") {
            at = std::prev(act.base());
            icmp.time = ping.time = at->time;
            break;
        }
    }
    at = mActs.insert(at, std::move(ping));
    mActs.insert(at, std::move(icmp));
}

void ScriptWriter::unseenGiveUp() {
    // Level 1: the attempts given up on left a FAIL line only where the step answered.
    long long seen = 0;
    for (auto act = mActs.rbegin(); act != mActs.rend(); ++act) {
        if (act->command == "controller connectAccessorDevice") break;
        seen += act->attempt ? act->failCount : 0;
    }
    for (; seen < kAttempts; ++seen) {
        Act& act = attemptAct(-1);
        act.failStep = firstStep();
        act.failHow = "failed";
        mUnseenFailures = true;
    }
}

std::string ScriptWriter::header(const Summary& summary, const std::string& traceName) const {
    std::string out = "# args: --clock manual\n# Made by rdx-trace from " + traceName + " (trace level " +
                      std::to_string(summary.traceLevel) + "): the engine does what the trace shows.\n";
    const auto assume = [&](const std::string& what) { out += "# Assumed: " + what + "\n"; };
    if (summary.traceLevel < 2)
        assume("at level 1 no attempt, request or answer is traced: every attempt without a FAIL line "
               "answered each step, and a failed step answered with a failing result");
    if (mResultsNotZero) assume("every failing result is 0 (the engine's failing answer)");
    if (mUnseenFailures)
        assume("attempts that left no line (before a give-up, or between two requests that settled "
               "nothing) failed at the administration step, the service failing the request, 10 s apart");
    if (mFatals) assume("the fatal reports are the module's own findings and are not made again");
    if (!summary.timed) assume("no time stamps: every line at once, retries 10 s apart");
    if (!mRegister) assume("the register phase before the first line");
    if (!mRegister) out += "phase register\n";
    return out;
}

std::string ScriptWriter::script(const Summary& summary, const std::string& traceName) const {
    std::string out = header(summary, traceName);

    std::vector<Act> acts = mActs;
    long long origin = -1;
    for (const Act& act : acts)
        if (act.time >= 0 && (origin < 0 || act.time < origin)) origin = act.time;
    long long now = 0;
    const auto moveTo = [&](long long time) {
        if (time < 0 || origin < 0) return;
        const long long at = time - origin;
        if (at > now) {
            out += "advance " + std::to_string(at - now) + "\nwait\n";
            now = at;
        }
    };
    const auto failLine = [&](const Act& act) {
        if (act.failStep.empty()) return;
        out += "engine fail " + act.failStep + " " + act.failHow;
        out += act.failCount > 1 ? " " + std::to_string(act.failCount) + "\n" : "\n";
    };
    for (std::size_t i = 0; i < acts.size(); ++i) {
        const Act& act = acts[i];
        if (act.mark) continue;
        if (act.attempt) {
            if (act.setUp) continue;
            // A retry: its failure set up before its timer fires, 10 s on where nothing says when.
            failLine(act);
            if (act.time < 0) {
                out += "advance 10000\nwait\n";
                now += 10000;
            }
            moveTo(act.time);
            continue;
        }
        moveTo(act.time);
        if (act.command == "controller connectAccessorDevice") {
            // The first attempt begins with the request: its failure is set up before it.
            for (std::size_t j = i + 1; j < acts.size(); ++j) {
                if (acts[j].attempt) {
                    failLine(acts[j]);
                    acts[j].setUp = true;
                    break;
                }
                if (acts[j].command == "controller connectAccessorDevice") break;
            }
        }
        out += act.command + "\nwait\n";
    }
    // On to the last line: an outage still going on lasts until then.
    if (summary.timed) moveTo(summary.last);
    return out;
}

} // namespace rdxtrace
