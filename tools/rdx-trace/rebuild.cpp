// Each line is placed by its function's name and its text, as the module writes them.
#include "rdx-trace/rebuild.h"

#include <charconv>

namespace rdxtrace {
namespace {

bool starts(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}
bool ends(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The number after `key` in `text` ("[result=" → 1); false when there is none.
bool numberAfter(std::string_view text, std::string_view key, long long& value) {
    const std::size_t at = text.find(key);
    if (at == std::string_view::npos) return false;
    const char* begin = text.data() + at + key.size();
    const char* end = text.data() + text.size();
    return std::from_chars(begin, end, value).ec == std::errc{};
}

// The text between `open` and the next `close` after it.
std::string_view between(std::string_view text, std::string_view open, char close) {
    const std::size_t at = text.find(open);
    if (at == std::string_view::npos) return {};
    const std::size_t begin = at + open.size();
    const std::size_t end = text.find(close, begin);
    return end == std::string_view::npos ? text.substr(begin) : text.substr(begin, end - begin);
}

// "zell::dvcprx::rdx_tarvo::Accessor::openPort" → "Accessor", "openPort".
void splitFunction(std::string_view function, std::string_view& owner, std::string_view& name) {
    const std::size_t last = function.rfind("::");
    if (last == std::string_view::npos) {
        owner = {};
        name = function;
        return;
    }
    name = function.substr(last + 2);
    const std::string_view before = function.substr(0, last);
    const std::size_t previous = before.rfind("::");
    owner = previous == std::string_view::npos ? before : before.substr(previous + 2);
}

constexpr std::string_view kKindNames[] = {
    "phase",
    "link",
    "connectRequested",
    "attempt",
    "step",
    "connectSequence",
    "connected",
    "retry",
    "retryCancelled",
    "gaveUp",
    "connectionError",
    "disconnectRequested",
    "disconnected",
    "stale",
    "power",
    "command",
    "engine",
    "console",
    "ping",
    "firmwareStatus",
    "plugAndPlay",
    "event",
    "dropped",
    "problem",
    "fatal",
    "unplaced",
};
static_assert(std::size(kKindNames) == static_cast<std::size_t>(Kind::Unplaced) + 1);

constexpr std::string_view kStepNames[] = {"admin", "print", "trans", "scan", "events"};

} // namespace

std::string_view kindName(Kind kind) {
    return kKindNames[static_cast<std::size_t>(kind)];
}

std::string_view stepName(Step step) {
    return step == Step::None ? "none" : kStepNames[static_cast<std::size_t>(step)];
}

std::vector<std::string_view> Summary::unknown() const {
    std::vector<std::string_view> out;
    if (lines > 0 && traceLevel < 2) {
        // Level 2 alone traces attaches, step requests, connections and retries.
        out.insert(out.end(), {"attempts", "connected", "retries", "stepResults", "power", "pings"});
    }
    if (lines > 0 && !timed) out.insert(out.end(), {"times", "threads"});
    out.insert(out.end(),
               {"registerAndTerminatePhases", "linkLosses", "standbyAndWakeRequests", "printerReady"});
    return out;
}

void Rebuilder::emit(Occurrence& o) {
    if (o.kind == Kind::Unplaced) ++mSummary.unplaced;
    mEmit(o);
}

void Rebuilder::unplaced(std::string_view raw, std::string_view reason, int input, long long number) {
    Occurrence o;
    o.kind = Kind::Unplaced;
    o.input = input;
    o.line = number;
    o.add("reason", reason);
    o.add("text", raw);
    emit(o);
}

void Rebuilder::add(std::string_view raw, int input, long long number, bool cut, bool tooLong) {
    ++mSummary.lines;
    if (cut) ++mSummary.cut;
    Line line;
    const bool parsed = !tooLong && !cut && parseLine(raw, line);
    // A line cut short by a process that died, the next run's line right after it.
    if (const std::size_t next = tooLong ? std::string_view::npos : nextStampAt(raw);
        next != std::string_view::npos) {
        Line rest;
        if (parseLine(raw.substr(next), rest)) {
            // The piece counts as a line of its own, as it was one.
            unplaced(raw.substr(0, next), "cut", input, number);
            ++mSummary.cut;
            add(raw.substr(next), input, number, cut, false);
            return;
        }
    }
    if (!parsed) {
        unplaced(raw, tooLong ? "too long" : cut ? "cut" : "not a trace line", input, number);
        return;
    }
    if (line.level > mSummary.traceLevel) mSummary.traceLevel = line.level;
    if (line.stamped) {
        if (!mSummary.timed) mSummary.first = line.time;
        mSummary.timed = true;
        if (line.time > mSummary.last) mSummary.last = line.time;
    } else {
        ++mSummary.unstamped;
    }
    Occurrence o;
    o.timed = line.stamped;
    o.time = line.time;
    o.stamp = line.stamp;
    o.thread = line.thread;
    o.input = input;
    o.line = number;
    mLine = &line;
    place(line, o);
    mLine = nullptr;
}

void Rebuilder::outageFrom(long long time) {
    if (mConnected || mOutage) return;
    mOutage = true;
    mOutageStart = time;
}

void Rebuilder::outageTo(long long time) {
    if (!mOutage) return;
    mOutage = false;
    // A clock that went back (another run's lines appended) measures nothing.
    if (time >= mOutageStart && time - mOutageStart > mSummary.longestOutage) {
        mSummary.longestOutage = time - mOutageStart;
        mSummary.outageOpen = false;
    }
}

const Summary& Rebuilder::finish() {
    if (mOutage && mSummary.timed && mSummary.last - mOutageStart > mSummary.longestOutage) {
        mSummary.longestOutage = mSummary.last - mOutageStart;
        mSummary.outageOpen = true;
    }
    mOutage = false;
    return mSummary;
}

void Rebuilder::stepReply(const Line& line, Step step, std::string_view resultText, Occurrence& o) {
    long long result = 0;
    const bool known = numberAfter(resultText, "[result=", result);
    o.kind = Kind::Step;
    o.attempt = mAttempt;
    o.add("step", stepName(step));
    if (known) o.add("result", result);
    o.flag("ok", known && result == 1);
    if (line.stamped && mStep == step && line.time >= mStepStart) o.add("ms", line.time - mStepStart);
    if (step == Step::Admin) o.add("hasScanner", between(resultText, "[hasScanner=", ']'));
    if (!known || result != 1) ++mSummary.failedSteps[static_cast<std::size_t>(step)];
    mStep = Step::None;
    emit(o);
}

void Rebuilder::placeAccessor(const Line& line, std::string_view name, Occurrence& o) {
    const std::string_view text = line.text;
    const auto stepRequest = [&](Step step) {
        mStep = step;
        mStepStart = line.time;
    };
    o.attempt = mAttempt;
    if (name == "openPort" || name == "closeAllPorts") {
        // A step asked for whose answer never came ("failed" retries without a line).
        if (name == "closeAllPorts" && text == "Accessor::closeAllPorts" && mStep != Step::None) {
            Occurrence lost = o;
            lost.kind = Kind::Step;
            lost.add("step", stepName(mStep));
            lost.flag("ok", false);
            lost.add("reply", "none");
            ++mSummary.failedSteps[static_cast<std::size_t>(mStep)];
            mStep = Step::None;
            emit(lost);
        }
        if (starts(text, "Accessor::") || name == "closeAllPorts") return; // ports: part of their step
    } else if (text == "Accessor::connectIPC" || text == "Accessor::disconnectIPC") {
        const int phase = text == "Accessor::connectIPC" ? 1 : 2;
        if (mPhase != phase) {
            mPhase = phase;
            o.kind = Kind::Phase;
            o.add("phase", phase == 1 ? "connect" : "disconnect");
            emit(o);
        }
        return;
    } else if (starts(text, "Accessor::connectDevice")) {
        o.kind = Kind::ConnectRequested;
        if (text.size() > 25) o.add("note", text.substr(25));
        if (!mRequested) mFirstRequest = line.time;
        mRequested = true;
        outageFrom(line.time);
        emit(o);
        return;
    } else if (text == "Accessor::openPorts") {
        ++mSummary.attempts;
        o.attempt = ++mAttempt;
        mAttemptStart = line.time;
        mStep = Step::None;
        o.kind = Kind::Attempt;
        o.flag("retry", mRetryPending);
        if (mRetryPending && line.stamped) o.add("waitedMs", line.time - mRetryScheduledAt);
        mRetryPending = false;
        emit(o);
        return;
    } else if (text == "Accessor::initAdminPort") {
        return stepRequest(Step::Admin);
    } else if (text == "Accessor::initPrintPort") {
        return stepRequest(Step::Print);
    } else if (text == "Accessor::initTransPort") {
        return stepRequest(Step::Trans);
    } else if (text == "Accessor::initScanPort") {
        return stepRequest(Step::Scan);
    } else if (text == "Accessor::setEventNotifications") {
        return stepRequest(Step::Events);
    } else if (contains(text, "[result=")) {
        const Step step = name == "initAdminReply"               ? Step::Admin
                          : name == "initPrintReply"             ? Step::Print
                          : name == "initTransReply"             ? Step::Trans
                          : name == "initScanReply"              ? Step::Scan
                          : name == "setEventNotificationsReply" ? Step::Events
                                                                 : Step::None;
        if (step != Step::None) return stepReply(line, step, text, o);
    } else if (ends(text, " FAIL") && text != "Accessor::retry FAIL") {
        return; // the step's result says it
    } else if (text == "No scanner present. Skipping SJOB port.") {
        o.kind = Kind::Step;
        o.add("step", "scan");
        o.flag("skipped", true);
        o.add("reason", "no scanner");
        return emit(o);
    } else if (text == "CONNECTED") {
        o.kind = Kind::ConnectSequence;
        if (line.stamped) o.add("attemptMs", line.time - mAttemptStart);
        return emit(o);
    } else if (text == "connectSequenceComplete") {
        ++mSummary.connected;
        o.kind = Kind::Connected;
        if (line.stamped) o.add("attemptMs", line.time - mAttemptStart);
        if (line.stamped && mRequested && mSummary.timeToConnect < 0)
            mSummary.timeToConnect = line.time - mFirstRequest;
        outageTo(line.time);
        mConnected = true;
        return emit(o);
    } else if (starts(text, "Accessor: scheduleRetry() Retrying in ")) {
        long long delay = 0;
        long long count = 0;
        numberAfter(text, "Retrying in ", delay);
        numberAfter(text, "mConnectionRetryCount ", count);
        ++mSummary.retries;
        mRetryPending = true;
        mRetryScheduledAt = line.time;
        o.kind = Kind::Retry;
        o.add("delayMs", delay);
        o.add("left", count - 1);
        return emit(o);
    } else if (starts(text, "Accessor: ")) {
        return; // scheduleRetry(), startRetry(), cancelRetry(): the retry and its attempt say it
    } else if (text == "Canceling retry timer.") {
        o.kind = Kind::RetryCancelled;
        mRetryPending = false;
        return emit(o);
    } else if (text == "Accessor::retry FAIL") {
        ++mSummary.gaveUp;
        o.kind = Kind::GaveUp;
        o.add("code", 11520);
        return emit(o);
    } else if (text == "Accessor::connectionError") {
        ++mSummary.connectionErrors;
        o.kind = Kind::ConnectionError;
        mConnected = false;
        outageFrom(line.time);
        return emit(o);
    } else if (starts(text, "Accessor::disconnectDevice [")) {
        mStep = Step::None; // given up, not failed
        o.kind = Kind::DisconnectRequested;
        o.flag("informClients", starts(text, "Accessor::disconnectDevice [Inform"));
        outageTo(line.time); // what follows is asked for, not an outage
        return emit(o);
    } else if (name == "disconnectSequenceComplete" && text.empty()) {
        o.kind = Kind::Disconnected;
        mConnected = false;
        return emit(o);
    } else if (contains(text, "dropped")) {
        ++mSummary.stale;
        o.kind = Kind::Stale;
        o.add("text", text);
        return emit(o);
    } else if (contains(text, "skipped") || contains(text, "no ") || contains(text, "gave no")) {
        o.kind = Kind::Problem;
        o.add("text", text);
        return emit(o);
    }
    if (text.empty()) return;
    o.kind = Kind::Unplaced;
    o.add("reason", "unknown text");
    o.add("function", line.function);
    o.add("text", text);
    emit(o);
}

void Rebuilder::place(const Line& line, Occurrence& o) {
    const std::string_view text = line.text;
    switch (line.kind) {
    case Line::Kind::Fatal:
        ++mSummary.fatals;
        o.kind = Kind::Fatal;
        o.add("function", line.function);
        o.add("text", text);
        return emit(o);
    case Line::Kind::Event:
        o.kind = starts(text, "Plug and play finished") ? Kind::PlugAndPlay : Kind::Event;
        o.add("text", text);
        return emit(o);
    case Line::Kind::Syslog:
        return; // each goes with the event that follows it
    case Line::Kind::Trace:
        break;
    }
    std::string_view owner;
    std::string_view name;
    splitFunction(line.function, owner, name);
    if (owner == "Accessor" || owner == "AccessorW6K") {
        if (owner == "Accessor") return placeAccessor(line, name, o);
        return; // the variant's constructor: its device id and address
    }
    if (text.empty() || text == "(ignored)" || starts(text, "[IP=") || starts(text, "[ID=")) return;
    // "Fmvl::connectIPC" and the like: the accessor's own lines give the phase.
    if ((name == "connectIPC" || name == "disconnectIPC") && ends(text, name) && starts(text, owner)) return;
    if (owner == "Tuif" || owner == "Protocols") {
        if (text == "Tuif::connectIPC" || text == "Tuif::disconnectIPC") return;
        if (name == "onDevicePowerStateChanged" && owner == "Tuif") {
            ++mSummary.powerChanges;
            o.kind = Kind::Power;
            o.add("state", between(text, "[state=", ']'));
            return emit(o);
        }
        if (text == "Tuif::connectDevice" || text == "RDX connecting" || text == "Tuif::disconnectDevice") {
            o.kind = Kind::Link;
            o.add("what", text == "Tuif::connectDevice" ? "connect"
                          : text == "RDX connecting"    ? "connecting"
                                                        : "disconnect");
            return emit(o);
        }
        if (starts(text, "Tuif::") && !contains(text, " ")) {
            o.kind = starts(text, "Tuif::on") ? Kind::Engine : Kind::Command;
            o.add("name", text.substr(6));
            return emit(o);
        }
        if (starts(text, "Plug and play finished")) return; // its system event says it
    }
    if (owner == "Ping") {
        ++mSummary.pings;
        o.kind = Kind::Ping;
        if (starts(text, "Sent Icmp message to [")) {
            long long rtt = 0;
            numberAfter(text, "Roundtrip time [", rtt);
            o.add("outcome", "reply");
            o.add("address", between(text, "Sent Icmp message to [", ']'));
            o.add("roundTripMs", rtt);
            return emit(o);
        }
        ++mSummary.pingFailures;
        o.add("outcome", contains(text, "unreachable") ? "unreachable"
                         : text == "Request timed out" ? "timedOut"
                         : contains(text, "dropped")   ? "dropped"
                                                       : "failed");
        o.add("text", text);
        return emit(o);
    }
    if (owner == "StatusReplySink" && name == "reportStatus") {
        o.kind = Kind::Firmware;
        o.add("status", text);
        return emit(o);
    }
    if (owner == "Bootrom") {
        if (name == "parse" && starts(text, "[MessageType=")) {
            o.kind = Kind::Console;
            o.add("type", between(text, "[MessageType=", ']'));
            return emit(o);
        }
        return; // the classifier's details of each console line
    }
    if (name == "receivedPowerStatus" && text == "Engine power state: WAIT") return;
    if (name == "receivedShutdownStatus") {
        o.kind = Kind::Engine;
        o.add("name", "shutdownStatus");
        o.add("text", text);
        return emit(o);
    }
    if (contains(text, "dropped")) {
        // A connection the controller-state client never heard of (its report came after the
        // client had gone) is not counted as one.
        if (owner == "Protocols" && name == "onAccessorConnected" && mSummary.connected > 0)
            --mSummary.connected;
        o.kind = Kind::Dropped;
        o.add("function", line.function);
        o.add("text", text);
        return emit(o);
    }
    if (line.level == 1) {
        // Level 1 without a place of its own: a failed service call or a missing setting.
        o.kind = Kind::Problem;
        o.add("function", line.function);
        o.add("text", text);
        return emit(o);
    }
    Occurrence u = o;
    u.kind = Kind::Unplaced;
    u.add("reason", "unknown text");
    u.add("function", line.function);
    u.add("text", text);
    emit(u);
}

} // namespace rdxtrace
