/*
 * Formats occurrences and summaries as text, either as timeline lines or as JSON objects of one
 * line each. The append functions only add to the end of a string they are given, so their order
 * of calls is the order of the output; Writer offers such a string as its buffer and sends it to a
 * stream. A count that the trace level cannot tell is looked up through Summary::known and written
 * as a question mark in the timeline and as null in JSON. Both formats share the code that writes
 * an outage, steered by a table of texts.
 */
#include "rdx-trace/output.h"

#include "harness/text.h"

#include <array>
#include <charconv>
#include <cerrno>
#include <utility>

namespace rdxtrace {

// After the first failure nothing more is written, but the buffer is still emptied, so a broken
// stream cannot make it grow without end. A short write that leaves errno at 0 is recorded as EIO,
// because an mError of 0 means success.
void Writer::flush() {
    if (!mBuffer.empty() && mError == 0) {
        if (std::fwrite(mBuffer.data(), 1, mBuffer.size(), mOut) != mBuffer.size())
            mError = errno != 0 ? errno : EIO;
    }
    mBuffer.clear();
}

// The fflush is needed because fwrite may leave data in the stream's own buffer, where a full disk
// shows only when it is pushed out. An earlier error is kept and returned instead of a later one.
int Writer::finish() {
    flush();
    if (mError == 0 && std::fflush(mOut) != 0) mError = errno != 0 ? errno : EIO;
    return mError;
}

namespace {

// The longest 64-bit value, -9223372036854775808, has 20 characters, so to_chars cannot run out of
// room. It writes no terminator, hence the append up to the pointer it returns.
void appendNumber(std::string& out, long long value) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void appendField(std::string& out, const Field& f) {
    switch (f.type) {
    case Field::Type::Number:
        return appendNumber(out, f.number);
    case Field::Type::Flag:
        out += f.number != 0 ? "yes" : "no";
        return;
    case Field::Type::Text:
        out += rdxtext::printable(f.text, 400);
        return;
    }
}

// Kinds whose first field names what they are ("step admin", "power TuifStateStandby").
bool headed(const Occurrence& o) {
    // The type is checked as well as the kind: without a leading text field the line falls back to
    // listing every field with its key.
    switch (o.kind) {
    case Kind::Phase:
    case Kind::Link:
    case Kind::Step:
    case Kind::Power:
    case Kind::Command:
    case Kind::Engine:
    case Kind::Console:
    case Kind::Ping:
    case Kind::Firmware:
    case Kind::Hung:
        return o.count > 0 && o.fields[0].type == Field::Type::Text;
    default:
        return false;
    }
}

// Kinds that appendTimeline indents by two spaces when they carry an attempt number, so that they
// stand under their attempt's line.
bool grouped(Kind kind) {
    switch (kind) {
    case Kind::Step:
    case Kind::ConnectSequence:
    case Kind::Connected:
    case Kind::Retry:
    case Kind::GaveUp:
    case Kind::Stale:
    case Kind::Hung:
        return true;
    default:
        return false;
    }
}

// Gives the first field with this key, or null when there is none. The pointer leads into the
// occurrence and lasts no longer than it does.
const Field* find(const Occurrence& o, std::string_view key) {
    for (std::size_t i = 0; i < o.count; ++i)
        if (o.fields[i].key == key) return &o.fields[i];
    return nullptr;
}

} // namespace

void appendTimeline(std::string& out, const Occurrence& o, const std::vector<std::string>& names) {
    if (o.timed)
        out += o.stamp;
    else
        out += "------------------------"; // the older layout has no time
    out += ' ';
    // With a single input the name would be the same on every line, so file and line number are
    // printed only from two inputs on. The input number of the occurrence must be a valid index
    // into names.
    if (names.size() > 1) {
        out += rdxtext::printable(names[static_cast<std::size_t>(o.input)], 200);
        out += ':';
        appendNumber(out, o.line);
        out += ' ';
    }
    if (o.kind == Kind::Attempt) {
        out += "attempt ";
        appendNumber(out, o.attempt);
        // A missing retry field counts as a first try. Attempt 3 with retry set and waitedMs 5000
        // reads "attempt 3 (retry, waited 5000 ms)".
        const Field* retry = find(o, "retry");
        out += retry != nullptr && retry->number != 0 ? " (retry" : " (first try";
        if (const Field* waited = find(o, "waitedMs")) {
            out += ", waited ";
            appendNumber(out, waited->number);
            out += " ms";
        }
        out += ')';
    } else if (o.kind == Kind::Run) {
        out += "run ";
        appendNumber(out, o.run);
        out += " begins";
        if (const Field* reason = find(o, "reason")) {
            out += " (";
            appendField(out, *reason);
            out += ')';
        }
    } else {
        if (grouped(o.kind) && o.attempt > 0) out += "  ";
        out += kindName(o.kind);
        // A headed kind prints its first field without the key, and the loop then starts at the
        // second. A step with the fields step "admin" and ok true ends in "admin: ok yes"; a kind
        // without a head that has delayMs 5000 and left 3 ends in ": delayMs 5000, left 3".
        const std::size_t first = headed(o) ? 1 : 0;
        if (first == 1) {
            out += ' ';
            appendField(out, o.fields[0]);
        }
        for (std::size_t i = first; i < o.count; ++i) {
            out += i == first ? ": " : ", ";
            out += o.fields[i].key;
            out += ' ';
            appendField(out, o.fields[i]);
        }
    }
    if (!o.thread.empty()) {
        out += "  [";
        out += rdxtext::printable(o.thread, 60);
        out += ']';
    }
    out += '\n';
}

namespace {

// These three lists are indexed like the step arrays of Summary and must keep the same order. If
// kSteps grows, each needs a new name: missing entries would be null pointers, which
// JsonRow::number cannot take as a string_view.
constexpr const char* kFailed[kSteps] = {"failedAdmin", "failedPrint", "failedTrans", "failedScan",
                                         "failedEvents"};
constexpr const char* kLost[kSteps] = {"lostAdmin", "lostPrint", "lostTrans", "lostScan", "lostEvents"};
constexpr const char* kHung[kSteps] = {"hungAdmin", "hungPrint", "hungTrans", "hungScan", "hungEvents"};

void appendStamp(std::string& out, long long time) {
    char stamp[24];
    // The stamp is appended by its fixed length of 24 characters, so no terminator is relied on.
    formatStamp(time, stamp);
    out.append(stamp, sizeof stamp);
}

// How a form writes an outage: the text before each of its parts (none: the part is left
// out), the last two by whether it is still going.
struct OutageForm {
    // Null here and in end means that the part is skipped; the other texts are appended without a
    // check and must not be null.
    const char* run;
    const char* start;
    const char* end;
    const char* ms;
    const char* cause;
    std::array<const char*, 2> ended; // ended, still going
    std::array<const char*, 2> close;
};

// The timeline form leaves out the run and the end time. An outage from 4500 to 12000 reads
// "outage", its start stamp, "for 7500 ms" and then the cause and what ended it in brackets.
constexpr OutageForm kOutageLine{
    nullptr, "outage ", nullptr, " for ", " ms (", {"; ended by ", "; still going at the "}, {")\n", ")\n"}};
// Both ended texts are the same here, since in JSON the difference is told by the open flag that
// closes the object.
constexpr OutageForm kOutageJson{"{\"run\":",
                                 ",\"start\":\"",
                                 "\",\"end\":\"",
                                 "\",\"ms\":",
                                 ",\"cause\":\"",
                                 {"\",\"ended\":\"", "\",\"ended\":\""},
                                 {"\",\"open\":false}", "\",\"open\":true}"}};

void appendOutage(std::string& out, const Outage& o, const OutageForm& form) {
    if (form.run != nullptr) {
        out += form.run;
        appendNumber(out, o.run);
    }
    out += form.start;
    appendStamp(out, o.start);
    if (form.end != nullptr) {
        out += form.end;
        appendStamp(out, o.end);
    }
    out += form.ms;
    // The length is taken from end even when the outage is still going, so end has to hold a time
    // in that case too.
    appendNumber(out, o.end - o.start);
    out += form.cause;
    out += o.cause;
    out += form.ended[o.open ? 1 : 0];
    out += o.ended;
    out += form.close[o.open ? 1 : 0];
}

std::string endStateText(const Summary& s) {
    std::string text(endStateName(s.endState));
    // hungStep is read only in this state, and the step follows the state name after a colon.
    if (s.endState == EndState::Hung) {
        text += ':';
        text += stepName(s.hungStep);
    }
    return text;
}

} // namespace

namespace {

// "summary of run 2: attempts 3, connected 1, …".
void appendSummaryHeadline(std::string& out, const Summary& s, const std::string& file) {
    // A run number above 0 marks the summary of one run; otherwise it covers the whole file, so
    // the file name and the number of runs are added.
    const bool run = s.run > 0;
    out += run ? "summary of run " : "summary";
    if (run) appendNumber(out, s.run);
    if (!run && !file.empty()) {
        out += " of ";
        out += rdxtext::printable(file, 200);
    }
    out += ':';
    // Prints a question mark instead of the stored number when the trace level does not tell the
    // fact, so that a 0 is not mistaken for a real count.
    const auto count = [&](const char* name, long long value, Fact fact) {
        out += name;
        out += ' ';
        if (s.known(fact))
            appendNumber(out, value);
        else
            out += '?';
    };
    // These counts are printed without asking Summary::known, unlike the three that go through
    // count.
    const std::pair<const char*, long long> exact[] = {{"gave up", s.gaveUp},
                                                       {"fatal reports", s.fatals},
                                                       {"unplaced lines", s.unplaced},
                                                       {"lines", s.lines}};
    out += ' ';
    count("attempts", s.attempts, Fact::Attempts);
    out += ", ";
    count("connected", s.connected, Fact::Connected);
    out += ", ";
    count("retries", s.retries, Fact::Retries);
    for (const auto& [name, value] : exact) {
        out += ", ";
        out += name;
        out += ' ';
        appendNumber(out, value);
    }
    if (!run) {
        out += ", runs ";
        appendNumber(out, s.runs);
    }
    out += '\n';
}

void appendStepCounts(std::string& out, const Summary& s) {
    // The outer loop runs over the steps, so the lines of one step stand together. Zero counts
    // print nothing: 2 failed and 0 lost requests give a single line for that step.
    for (std::size_t i = 0; i < kSteps; ++i) {
        const std::pair<const std::array<long long, kSteps>*, const char*> counts[] = {
            {&s.failedSteps, " steps failed: "},
            {&s.lostSteps, " requests failed: "},
            {&s.hungSteps, " steps hung: "}};
        for (const auto& [list, what] : counts) {
            if ((*list)[i] == 0) continue;
            out += stepName(static_cast<Step>(i));
            out += what;
            appendNumber(out, (*list)[i]);
            out += '\n';
        }
    }
}

} // namespace

void appendTimelineSummary(std::string& out, const Summary& s, const std::string& file) {
    appendSummaryHeadline(out, s, file);
    // The line is left out only when the state is known to be None; an unknown state is said in
    // words.
    if (s.endState != EndState::None || !s.known(Fact::EndState)) {
        out += "state at the end: ";
        out += s.known(Fact::EndState) ? endStateText(s) : "not told at this trace level";
        out += '\n';
    }
    // A negative time means that there is none to show, while 0 ms is a real value and is printed.
    if (s.known(Fact::TimeToConnect) && s.timeToConnect >= 0) {
        out += "time to connect: ";
        appendNumber(out, s.timeToConnect);
        out += " ms\n";
    }
    if (s.known(Fact::Outages)) {
        for (const Outage& o : s.outages)
            appendOutage(out, o, kOutageLine);
        if (s.outagesLeftOut > 0) {
            appendNumber(out, s.outagesLeftOut);
            out += " more outages not listed\n";
        }
    }
    appendStepCounts(out, s);
    // The hint needs at least one parsed line, so an input from which nothing was parsed gets no
    // remark about its level.
    if (s.traceLevel < 2 && s.parsed > 0)
        out +=
            "trace level 1: attaches, step requests, connections, retries, power states and pings are traced "
            "at level 2 only; what this trace cannot tell is shown as ?\n";
    if (s.unstamped > 0) {
        appendNumber(out, s.unstamped);
        out += " lines without a time stamp (the older layout): no times or durations for them\n";
    }
    if (s.cut > 0) {
        appendNumber(out, s.cut);
        out += " lines cut short (shown as unplaced)\n";
    }
}

void appendJson(std::string& out, const Occurrence& o, const std::vector<std::string>& names) {
    out += "{\"file\":";
    rdxtext::appendJsonString(out, names[static_cast<std::size_t>(o.input)]);
    out += ",\"kind\":\"";
    out += kindName(o.kind);
    out += "\",\"line\":";
    appendNumber(out, o.line);
    out += ",\"run\":";
    appendNumber(out, o.run);
    // Time, thread and attempt are left out when the occurrence has none, instead of being written
    // as null as in a summary.
    if (o.timed) {
        out += ",\"time\":\"";
        out += o.stamp;
        out += "\",\"t\":";
        appendNumber(out, o.time);
    }
    if (!o.thread.empty()) {
        out += ",\"thread\":";
        rdxtext::appendJsonString(out, o.thread);
    }
    if (o.attempt > 0) {
        out += ",\"attempt\":";
        appendNumber(out, o.attempt);
    }
    for (std::size_t i = 0; i < o.count; ++i) {
        // Keys are written without escaping, so a field key must hold no quote, backslash or
        // control character. A field "text" whose bytes are not valid UTF-8 is followed by
        // "textHex".
        const Field& f = o.fields[i];
        out += ",\"";
        out += f.key;
        out += "\":";
        if (f.type == Field::Type::Number)
            appendNumber(out, f.number);
        else if (f.type == Field::Type::Flag)
            out += f.number != 0 ? "true" : "false";
        else if (!rdxtext::appendJsonString(out, f.text)) {
            // Not valid UTF-8: its exact bytes beside it.
            out += ",\"";
            out += f.key;
            out += "Hex\":\"";
            out += rdxtext::hexOf(f.text);
            out += '"';
        }
    }
    out += "}\n";
}

namespace {

// A summary's JSON row as it is written: every value a number (or text, or a flag) or null, the
// same type in every row.
struct JsonRow {
    // A reference, so what the row appends and what the caller appends directly land in one string
    // in the order of the calls.
    std::string& out;
    // Null when the file could not be read; then number writes null whatever its known argument
    // says.
    const Summary* s;
    // Starts with a comma, so the object must already hold a member; appendJsonSummary writes
    // "file" first for this reason.
    void key(std::string_view name) {
        out += ",\"";
        out += name;
        out += "\":";
    }
    void number(std::string_view name, long long value, bool known) {
        key(name);
        if (s != nullptr && known)
            appendNumber(out, value);
        else
            out += "null";
    }
    // Tests the pointer before asking the summary, so the row writers can call it without a
    // summary.
    bool fact(Fact f) const { return s != nullptr && s->known(f); }
};

void appendJsonCounts(JsonRow& row, const Summary& v) {
    // No key is skipped under a condition: what is not known becomes null, which keeps the columns
    // alike in every row.
    row.number("attempts", v.attempts, row.fact(Fact::Attempts));
    row.number("connected", v.connected, row.fact(Fact::Connected));
    row.number("retries", v.retries, row.fact(Fact::Retries));
    row.number("gaveUp", v.gaveUp, true);
    row.number("fatals", v.fatals, true);
    row.number("connectionErrors", v.connectionErrors, true);
    row.number("linkLosses", v.linkLosses, row.fact(Fact::LinkLosses));
    row.number("standbyRequests", v.standbyRequests, row.fact(Fact::StandbyAndWake));
    row.number("wakeRequests", v.wakeRequests, row.s != nullptr);
    row.number("printerReady", v.printerReady, row.fact(Fact::PrinterReady));
    row.number("stale", v.stale, row.fact(Fact::Stale));
    row.number("pings", v.pings, row.fact(Fact::Pings));
    row.number("pingFailures", v.pingFailures, row.fact(Fact::PingFailures));
    row.number("powerChanges", v.powerChanges, row.fact(Fact::PowerChanges));
    for (std::size_t i = 0; i < kSteps; ++i)
        row.number(kFailed[i], v.failedSteps[i], true);
    for (std::size_t i = 0; i < kSteps; ++i)
        row.number(kLost[i], v.lostSteps[i], row.fact(Fact::LostSteps));
    for (std::size_t i = 0; i < kSteps; ++i)
        row.number(kHung[i], v.hungSteps[i], row.fact(Fact::HungSteps));
}

void appendJsonOutages(JsonRow& row, const Summary& v) {
    std::string& out = row.out;
    // A negative duration stands for none and becomes null, just like one that the level does not
    // tell.
    row.number("timeToConnectMs", v.timeToConnect, row.fact(Fact::TimeToConnect) && v.timeToConnect >= 0);
    row.number("longestOutageMs", v.longestOutage, row.fact(Fact::Outages) && v.longestOutage >= 0);
    row.key("outageAtEnd");
    out += !row.fact(Fact::Outages) ? "null" : v.outageAtEnd ? "true" : "false";
    row.key("endState");
    // Null covers two cases here: a state that the trace cannot tell and a state of None.
    if (row.fact(Fact::EndState) && v.endState != EndState::None)
        rdxtext::appendJsonString(out, endStateText(v));
    else
        out += "null";
    row.key("outages");
    // Null means that the outages are not known, while an empty list means that they are known and
    // there were none.
    if (!row.fact(Fact::Outages)) {
        out += "null";
    } else {
        out += '[';
        for (std::size_t i = 0; i < v.outages.size(); ++i) {
            if (i > 0) out += ',';
            appendOutage(out, v.outages[i], kOutageJson);
        }
        out += ']';
    }
    row.number("outagesLeftOut", v.outagesLeftOut, row.fact(Fact::Outages));
}

void appendJsonLines(JsonRow& row, const Summary& v) {
    // One loop writes both ends of the trace; they become null when the summary is not timed, so
    // that a default number is not formatted as a date.
    for (const auto& [name, time] : {std::pair{"first", v.first}, std::pair{"last", v.last}}) {
        row.key(name);
        if (row.s != nullptr && v.timed) {
            row.out += '"';
            appendStamp(row.out, time);
            row.out += '"';
        } else {
            row.out += "null";
        }
    }
    // A level is given only if some line was parsed, otherwise the stored value would rest on
    // nothing.
    row.number("traceLevel", v.traceLevel, row.s != nullptr && v.parsed > 0);
    row.number("lines", v.lines, true);
    row.number("unplaced", v.unplaced, true);
    row.number("cut", v.cut, true);
    row.number("unstamped", v.unstamped, true);
}

} // namespace

// The shape decides the opening keys: Row has no "kind", and Run has "run" in place of "error" and
// "runs", so error is not used for it. Everything after that is the same for the three shapes.
void appendJsonSummary(std::string& out, const Summary* s, const std::string& file, std::string_view error,
                       SummaryShape shape) {
    out += "{\"file\":";
    rdxtext::appendJsonString(out, file);
    if (shape != SummaryShape::Row)
        out += shape == SummaryShape::Run ? ",\"kind\":\"runSummary\"" : ",\"kind\":\"summary\"";
    JsonRow row{out, s};
    if (shape != SummaryShape::Run) {
        row.key("error");
        if (error.empty())
            out += "null";
        else
            rdxtext::appendJsonString(out, error);
        row.number("runs", s != nullptr ? s->runs : 0, true);
    } else {
        row.number("run", s != nullptr ? s->run : 0, true);
    }
    // An empty summary stands in for a missing one, so the helpers can read v freely; the null
    // pointer kept in the row still turns their values into null.
    const Summary empty;
    const Summary& v = s != nullptr ? *s : empty;
    appendJsonCounts(row, v);
    appendJsonOutages(row, v);
    appendJsonLines(row, v);
    row.key("unknown");
    // The object has to be closed here, since the list below needs a real summary.
    if (s == nullptr) {
        out += "null}\n";
        return;
    }
    out += '[';
    const std::vector<std::string_view> unknown = v.unknown();
    for (std::size_t i = 0; i < unknown.size(); ++i) {
        if (i > 0) out += ',';
        out += '"';
        out += unknown[i];
        out += '"';
    }
    out += "]}\n";
}

} // namespace rdxtrace
