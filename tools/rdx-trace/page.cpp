/*
 * Collects the occurrences of a trace and draws them as a sequence-diagram page. DiagramPage::add
 * turns each occurrence into an rdxhost event, puts a band before it where the clock jumped, and
 * keeps only the beginning and the end of a long trace. DiagramPage::write then joins both parts,
 * adds a sentence on the outcome and passes everything to rdxhost::writeDiagramPage. Call add in
 * trace order and write once after it, because write moves the events out.
 */
#include "rdx-trace/page.h"

#include "harness/diagram.h"
#include "harness/format.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <vector>

namespace rdxtrace {

// What the page draws: each event with its trace line and time.
struct Drawn {
    rdxhost::Event event;
    // Stays 0 for the rows that the page adds itself, the gaps and the mark for what was left out.
    long long line = 0;
    // -1 when the occurrence carries no time, and for the rows added by the page.
    long long time = -1;
};

struct DiagramPage::Events {
    std::vector<Drawn> head;
    std::deque<Drawn> tail; // beyond the limit: the last ones
    long long leftOut = 0;
    // For the gap markers: the last time drawn and the wait a retry asked for.
    long long lastTime = -1;
    // In milliseconds; set by a retry and cleared by the next attempt.
    long long expectedWait = 0;
    // For the outcome.
    long long gaveUpAt = -1;
    long long hungAt = -1;
    std::string hungStep;
};

namespace {

using rdxhost::Event;

// Numbers come back as decimal text and flags as their stored number. A missing key gives an empty
// string, which callers use to test whether a field is there.
std::string text(const Occurrence& o, std::string_view key) {
    for (std::size_t i = 0; i < o.count; ++i)
        if (o.fields[i].key == key)
            return o.fields[i].type == Field::Type::Text ? std::string(o.fields[i].text)
                                                         : std::to_string(o.fields[i].number);
    return {};
}

// Gives 0 for a missing key and for a text field too, so a caller cannot tell these from a real 0.
long long number(const Occurrence& o, std::string_view key) {
    for (std::size_t i = 0; i < o.count; ++i)
        if (o.fields[i].key == key && o.fields[i].type != Field::Type::Text) return o.fields[i].number;
    return 0;
}

Event platform(std::string name, std::vector<rdxhost::Value> args = {}) {
    return rdxhost::event::Platform{std::move(name), std::move(args)};
}

Event engine(std::string name, std::vector<rdxhost::Value> args = {}) {
    return rdxhost::event::Engine{std::move(name), std::move(args)};
}

Event band(std::string label, long long line) {
    return rdxhost::event::Step{line, std::move(label)};
}

Event client(std::string name) {
    return rdxhost::event::Client{"controller", std::move(name), {}};
}

Event note(std::string label) {
    return rdxhost::event::Error{std::move(label)};
}

// Any value other than "connecting" and "connect" is drawn as a disconnect.
Event linkEvent(const Occurrence& o) {
    const std::string what = text(o, "what");
    if (what == "connecting") return client("onTuifConnecting");
    return platform(what == "connect" ? "tuif.connectDevice" : "tuif.disconnectDevice");
}

Event stepEvent(const Occurrence& o) {
    // Tested before ok, because a skipped step without an ok field would read as 0 there and be
    // drawn as failed.
    if (number(o, "skipped") != 0) return platform("accessor.skip", {text(o, "step")});
    // A failed step is drawn in red, with what the engine answered.
    if (number(o, "ok") == 0)
        return note("step " + text(o, "step") + " failed: " +
                    (text(o, "reply") == "none"  ? std::string("the request failed, no reply")
                     : text(o, "result").empty() ? std::string("result not traced at level 1")
                                                 : "result " + text(o, "result")));
    return engine("accessor." + text(o, "step"), {number(o, "result")});
}

Event hungEvent(const Occurrence& o) {
    return note("step " + text(o, "step") + " hung: asked " + text(o, "asked") + " (trace line " +
                text(o, "askedLine") + "), no answer" +
                (text(o, "noAnswerMs").empty() ? std::string() : " after " + text(o, "noAnswerMs") + " ms") +
                ", ended by " + text(o, "endedBy"));
}

// The event rdxhost's transcript has where the module wrote the line.
Event eventOf(const Occurrence& o) {
    // There is no default case, so a compiler that checks switches over enums can point out a new
    // kind. Problem and Unplaced leave the switch and share the note at the end.
    switch (o.kind) {
    case Kind::Phase:
        return band("phase " + text(o, "phase"), o.line);
    case Kind::Link:
        return linkEvent(o);
    case Kind::ConnectRequested:
        return band("connectDevice", o.line);
    case Kind::Attempt:
        return platform("accessor.attachDevice", {o.attempt});
    case Kind::Step:
        return stepEvent(o);
    case Kind::ConnectSequence:
        return platform("accessor.startConnectSequence");
    case Kind::Connected:
        return client("onAccessorConnected");
    case Kind::Retry:
        return platform("timer.startTimer", {number(o, "delayMs"), number(o, "left")});
    case Kind::RetryCancelled:
        return platform("timer.cancelTimer");
    case Kind::GaveUp:
        return note("gave up: connector.reportError(11520)");
    case Kind::ConnectionError:
        return engine("accessor.connectionError");
    case Kind::DisconnectRequested:
        return band("disconnectDevice", o.line);
    case Kind::Disconnected:
        return client("onAccessorDisconnected");
    case Kind::Stale:
        return engine("accessor.stale", {text(o, "text")});
    case Kind::Power:
        return engine("tuif.power", {text(o, "state")});
    case Kind::Command:
        return platform("tuif." + text(o, "name"));
    case Kind::Engine:
        return engine("tuif." + text(o, "name"));
    case Kind::Console:
        return engine("tuif.console", {text(o, "type")});
    case Kind::Ping:
        return platform("icmp.echo", {text(o, "outcome")});
    case Kind::Firmware:
        return engine("fmvl.reportStatus", {text(o, "status")});
    case Kind::PlugAndPlay:
        return platform("systemconfig.commit");
    case Kind::Fatal:
        return rdxhost::event::Fatal{text(o, "function"), text(o, "text")};
    case Kind::Hung:
        return hungEvent(o);
    case Kind::Run:
        return band("run " + std::to_string(o.run) + " (" + text(o, "reason") + ")", o.line);
    case Kind::Event:
    case Kind::Syslog:
    case Kind::Dropped:
        return rdxhost::event::Host{std::string(kindName(o.kind)) + ": " + text(o, "text")};
    case Kind::Problem:
    case Kind::Unplaced:
        break;
    }
    return note(std::string(kindName(o.kind)) + ": " + text(o, "text"));
}

// "1 h 2 min 3.004 s", "250 ms".
std::string lengthText(long long ms) {
    // From one second on the parts are split by division and remainder: 3723004 ms gives 1 h, then
    // 62 % 60 = 2 min, then 3723 % 60 = 3 s and 004. Once there are hours the minutes are printed
    // even when they are 0.
    if (ms < 1000) return std::to_string(ms) + " ms";
    std::string out;
    if (ms >= 3600000) out += std::to_string(ms / 3600000) + " h ";
    if (ms >= 60000) out += std::to_string(ms / 60000 % 60) + " min ";
    char seconds[16];
    std::snprintf(seconds, sizeof seconds, "%lld.%03lld s", ms / 1000 % 60, ms % 1000);
    return out + seconds;
}

std::string stampText(long long time) {
    char stamp[24];
    formatStamp(time, stamp);
    return std::string(stamp, sizeof stamp);
}

// How the trace ends, and whether that is well (else it is drawn in red).
// `gaveUpAt` the time of the give-up, `hungAt` the trace line of the step left hung.
std::string outcomeOf(const Summary& summary, long long gaveUpAt, long long hungAt,
                      const std::string& hungStep, bool& well) {
    const auto count = [&](long long value, Fact fact) {
        return summary.known(fact) ? std::to_string(value) : std::string("?");
    };
    std::string outcome;
    // The outcome is well only if there was no fatal report, no giving up and no hung step; the
    // end state can still turn it to false below.
    bool ok = summary.fatals == 0 && summary.gaveUp == 0;
    for (const long long hung : summary.hungSteps)
        ok = ok && hung == 0;
    // Asked first, since the stored end state means nothing when the trace level does not tell it.
    if (!summary.known(Fact::EndState)) {
        outcome = "state at the end not told at trace level 1";
    } else if (summary.endState == EndState::GaveUp) {
        outcome = "gave up" + (gaveUpAt >= 0 ? " at " + stampText(gaveUpAt) : std::string()) + " after " +
                  count(summary.attempts, Fact::Attempts) + " attempts";
    } else if (summary.endState == EndState::Hung) {
        outcome =
            "hung: the " + hungStep + " step was never answered (trace line " + std::to_string(hungAt) + ")";
    } else if (summary.endState != EndState::None) {
        outcome = "ended " + std::string(endStateName(summary.endState));
    } else {
        outcome = "no accessor activity";
    }
    // A trace that stops in the middle of something is not well, even if all the counts above are
    // 0.
    if (summary.endState == EndState::Cut || summary.endState == EndState::Connecting ||
        summary.endState == EndState::Retrying)
        ok = false;
    outcome += "; " + count(summary.attempts, Fact::Attempts) + " attempts, " +
               count(summary.connected, Fact::Connected) + " connected, " +
               count(summary.retries, Fact::Retries) + " retries, " + std::to_string(summary.gaveUp) +
               " gave up, " + std::to_string(summary.fatals) + " fatal reports";
    if (summary.unplaced > 0) outcome += ", " + std::to_string(summary.unplaced) + " unplaced lines";
    well = ok;
    return outcome;
}

} // namespace

DiagramPage::DiagramPage(std::size_t limit) : mEvents(std::make_unique<Events>()), mLimit(limit) {}
// Defined here, where Events is complete, because unique_ptr needs the full type to delete it.
DiagramPage::~DiagramPage() = default;

void DiagramPage::add(const Occurrence& o) {
    Events& e = *mEvents;
    // The first half of the limit fills head for good; after that tail slides along and each row
    // pushed out is counted. With a limit of 4 and seven rows, head holds 1 and 2, tail holds 6
    // and 7, and leftOut is 3. Gap bands come through here too and count as rows.
    const auto keep = [&](Drawn d) {
        if (e.head.size() < mLimit / 2) return e.head.push_back(std::move(d));
        e.tail.push_back(std::move(d));
        if (e.tail.size() > mLimit / 2) {
            e.tail.pop_front();
            ++e.leftOut;
        }
    };
    const long long time = o.timed ? o.time : -1;
    // A jump of the clock beyond what the trace waits for next: a gap, with its length.
    if (time >= 0 && e.lastTime >= 0 &&
        time - e.lastTime > std::max<long long>(e.expectedWait, 1000) + 1000) {
        // Without an expected wait the clock must jump by more than 2000 ms; after a retry with a
        // delay of 30000 ms, by more than 31000 ms.
        keep({band("gap of " + lengthText(time - e.lastTime) + ": nothing traced from " +
                       stampText(e.lastTime) + " to " + stampText(time),
                   o.line),
              0, -1});
    }
    // An occurrence without a time leaves the last known time in place, so the next gap is
    // measured across it.
    if (time >= 0) e.lastTime = time;
    if (o.kind == Kind::Retry) e.expectedWait = number(o, "delayMs");
    // Cleared after the gap test above, so the attempt that ends a retry's wait is still measured
    // against that wait.
    if (o.kind == Kind::Attempt) e.expectedWait = 0;
    // Time is not compared across this point: the first timed occurrence after a run's beginning
    // starts the measuring anew.
    if (o.kind == Kind::Run) e.lastTime = -1;
    if (o.kind == Kind::GaveUp) e.gaveUpAt = time;
    // Only a step still hung at the end of the trace is kept for the outcome; if there are
    // several, the last one wins.
    if (o.kind == Kind::Hung && text(o, "endedBy") == "end") {
        e.hungAt = o.line;
        e.hungStep = text(o, "step");
    }
    // Comes after the gap band, so the band stands above the occurrence that ended the gap.
    keep({eventOf(o), o.line, time});
}

void DiagramPage::write(std::ostream& out, const Summary& summary, const std::string& title) {
    Events& e = *mEvents;
    std::vector<rdxhost::Event> events;
    rdxhost::DiagramWords words;
    words.trace = true;
    // One more row is reserved for the mark between head and tail if anything was left out.
    const std::size_t rows = e.head.size() + e.tail.size() + (e.leftOut > 0 ? 1 : 0);
    events.reserve(rows);
    words.seqs.reserve(rows);
    words.times.reserve(rows);
    // The three lists run in parallel: entry i of seqs and times belongs to event i, so they must
    // grow together.
    const auto put = [&](Drawn& d) {
        events.push_back(std::move(d.event));
        words.seqs.push_back(d.line);
        words.times.push_back(d.time);
    };
    for (Drawn& d : e.head)
        put(d);
    e.head = {};
    // Goes in after head and before tail, at the place where the rows are missing.
    if (e.leftOut > 0) {
        Drawn leftOut{band(std::to_string(e.leftOut) +
                               " occurrences left out here: the page keeps the beginning and the end",
                           0),
                      0, -1};
        put(leftOut);
    }
    for (Drawn& d : e.tail)
        put(d);
    e.tail = {};

    // Also sets words.outcomeOk through its last parameter, so it has to run before the page is
    // written.
    words.outcome = outcomeOf(summary, e.gaveUpAt, e.hungAt, e.hungStep, words.outcomeOk);
    rdxhost::writeDiagramPage(out, events, title, words);
}

} // namespace rdxtrace
