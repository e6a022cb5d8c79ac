// Each line is placed by its function's name and its text, as the module writes them.
#include "rdx-trace/rebuild.h"

#include "interfaces/accessor_steps.h"

#include <charconv>
#include <utility>

namespace rdxtrace {
namespace {

// Follows the accessor's state through the lines of a trace and turns them into occurrences, with
// a summary for each run and one for the file. A line goes from add to addWhole, which parses it,
// lets runAt decide whether a new run begins, counts it and passes it to place, where the
// function's owner and the text choose the handler. Open steps, retries, outages and held lines
// carry over from line to line, so lines must come in file order. endRun closes what is open,
// marks what the trace could not show, reports the run and adds it to the file's sums. finish has
// to follow the last line, or the last run is neither reported nor summed.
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
    // from_chars stops at the first character that is no digit and leaves the value alone on
    // failure; callers that ignore the result rely on the 0 they started with.
    return std::from_chars(begin, end, value).ec == std::errc{};
}

// The text between `open` and the next `close` after it.
std::string_view between(std::string_view text, std::string_view open, char close) {
    const std::size_t at = text.find(open);
    if (at == std::string_view::npos) return {};
    const std::size_t begin = at + open.size();
    const std::size_t end = text.find(close, begin);
    // Without a closing character the rest of the text is taken, as when a line was cut.
    return end == std::string_view::npos ? text.substr(begin) : text.substr(begin, end - begin);
}

// "zell::dvcprx::rdx_tarvo::Accessor::openPort" → "Accessor", "openPort".
void splitFunction(std::string_view function, std::string_view& owner, std::string_view& name) {
    const std::size_t last = function.rfind("::");
    // A free function has no owner, and with a single "::" the owner is everything before it.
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

// Indexed by Kind, so a new kind needs its name at the same position.
constexpr std::string_view kKindNames[] = {
    "phase",
    "link",
    "connectRequested",
    "attempt",
    "step",
    "hung",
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
    "syslog",
    "dropped",
    "problem",
    "fatal",
    "run",
    "unplaced",
};
// Catches a missing or surplus name, but not two names in the wrong order.
static_assert(std::size(kKindNames) == static_cast<std::size_t>(Kind::Unplaced) + 1);

// Indexed by EndState, in the enum's order.
constexpr std::string_view kEndStates[] = {"",     "connected",    "connecting", "retrying", "gaveUp",
                                           "hung", "disconnected", "unloaded",   "cut"};

// The summary fields each fact stands for, as the summaries name them.
constexpr std::array<std::array<std::string_view, 5>, kFacts> kFactFields = {{
    {"attempts"},
    {"connected"},
    {"retries"},
    {"stale"},
    {"pings"},
    {"pingFailures"},
    {"powerChanges"},
    {"lostAdmin", "lostPrint", "lostTrans", "lostScan", "lostEvents"},
    {"hungAdmin", "hungPrint", "hungTrans", "hungScan", "hungEvents"},
    {"timeToConnectMs"},
    {"longestOutageMs", "outages", "outageAtEnd", "outagesLeftOut"},
    {"endState"},
    {"first", "last"},
    {"threads"},
    {"phases"},
    {"linkLosses"},
    {"standbyRequests"},
    {"printerReady"},
}};

// A text kept from a line whose buffer goes: bounded, as the outputs cut it anyway.
constexpr std::size_t kKeptText = 4096;

std::size_t index(Step step) {
    return static_cast<std::size_t>(step);
}

using zell::iface::accessori::kAccessorSteps;
static_assert(kAccessorSteps.size() == kSteps, "a step of the accessor's for each Step");

constexpr std::string_view kAccessorPrefix = "Accessor::";

// The step whose request `text` names ("Accessor::initAdminPort"), or None.
Step stepRequested(std::string_view text) {
    if (!starts(text, kAccessorPrefix)) return Step::None;
    text.remove_prefix(kAccessorPrefix.size());
    // The row's position is the Step's value, so the table and the enum must list the steps in the
    // same order. The whole text has to match here, while stepFailed below compares beginnings
    // because more text follows the name.
    for (std::size_t i = 0; i < kSteps; ++i)
        if (text == kAccessorSteps[i].request) return static_cast<Step>(i);
    return Step::None;
}

// The step whose reply operation is `name`, or None.
Step stepReplied(std::string_view name) {
    for (std::size_t i = 0; i < kSteps; ++i)
        if (name == kAccessorSteps[i].reply) return static_cast<Step>(i);
    return Step::None;
}

// The step a failure text begins with, as the module says it: the administration step's
// under its request's name, the others' under their reply's.
Step stepFailed(std::string_view text) {
    if (!starts(text, kAccessorPrefix)) return Step::None;
    text.remove_prefix(kAccessorPrefix.size());
    for (std::size_t i = 0; i < kSteps; ++i)
        if (starts(text, i == index(Step::Admin) ? kAccessorSteps[i].request : kAccessorSteps[i].reply))
            return static_cast<Step>(i);
    return Step::None;
}

} // namespace

std::string_view kindName(Kind kind) {
    return kKindNames[static_cast<std::size_t>(kind)];
}

// None has no row in the table and must be caught before indexing.
std::string_view stepName(Step step) {
    return step == Step::None ? "none" : kAccessorSteps[index(step)].word;
}

std::string_view endStateName(EndState state) {
    return kEndStates[static_cast<std::size_t>(state)];
}

// Lists the summary fields that must not be read as real zeros. Rows shorter than five are padded
// with empty names, which are skipped.
std::vector<std::string_view> Summary::unknown() const {
    std::vector<std::string_view> out;
    for (std::size_t f = 0; f < kFacts; ++f) {
        if (known(static_cast<Fact>(f))) continue;
        for (const std::string_view name : kFactFields[f])
            if (!name.empty()) out.push_back(name);
    }
    return out;
}

// Copies the stamp, the thread and the text, because the occurrence's own views point into a line
// that is gone by the time it is emitted.
void Rebuilder::Held::hold(const Occurrence& o, std::string_view kept) {
    pending = true;
    at = o;
    stamp.assign(o.stamp);
    thread.assign(o.thread);
    text.assign(kept.substr(0, kKeptText));
}

// Swaps the stale views for ones into the strings held here, so the result has to be emitted
// before the next hold overwrites them.
Occurrence Rebuilder::Held::view() {
    pending = false;
    Occurrence o = at;
    o.stamp = stamp;
    o.thread = thread;
    return o;
}

Rebuilder::Rebuilder(Emit emit, RunEnded runEnded) : mEmit(std::move(emit)), mRunEnded(std::move(runEnded)) {}

// Everything goes out through here and gets the number of the current run, so what belongs to an
// ending run must be emitted before newRun. Unplaced ones are counted here and nowhere else.
void Rebuilder::emit(Occurrence& o) {
    if (o.kind == Kind::Unplaced) ++mRun.unplaced;
    o.run = mRun.run;
    mEmit(o);
}

void Rebuilder::unplaced(std::string_view raw, std::string_view reason, int input, long long number) {
    Occurrence o;
    o.kind = Kind::Unplaced;
    o.input = input;
    o.line = number;
    o.add("reason", reason);
    o.add("text", raw.substr(0, kKeptText));
    if (raw.size() > kKeptText) o.add("length", static_cast<long long>(raw.size()));
    emit(o);
}

// Keeps the line's time and place but rebuilds its fields.
void Rebuilder::unplacedLine(Occurrence o, std::string_view reason, std::string_view function,
                             std::string_view text) {
    // The reason first, before what the occurrence already holds.
    Occurrence u = o;
    u.kind = Kind::Unplaced;
    u.count = 0;
    u.add("reason", reason);
    u.add("function", function);
    u.add("text", text);
    // The earlier fields, such as a length, come last and are dropped once the array is full.
    for (std::size_t i = 0; i < o.count; ++i)
        if (u.count < u.fields.size()) u.fields[u.count++] = o.fields[i];
    emit(u);
}

void Rebuilder::add(std::string_view raw, int input, long long number, bool cut, bool tooLong, bool more) {
    if (!tooLong) {
        mInLong = false;
        return addWhole(raw, input, number, cut, 0);
    }
    // A line beyond the reader's chunk: read as one record from its first piece, which
    // holds its header; its length said, its text cut.
    if (!mInLong) {
        mInLong = true;
        // A copy, since the reader reuses its buffer for the next piece.
        mLong.assign(raw);
        mLongLength = 0;
        mLongNumber = number;
        mLongInput = input;
    }
    // Adds up all pieces while only the first is kept: pieces of 4096, 4096 and 100 bytes give a
    // length of 8292.
    mLongLength += static_cast<long long>(raw.size());
    if (more && !cut) return;
    mInLong = false;
    addWhole(mLong, mLongInput, mLongNumber, cut, mLongLength);
}

// A length above 0 marks the kept first piece of a long line; for other lines it is 0.
void Rebuilder::addWhole(std::string_view raw, int input, long long number, bool cut, long long length) {
    Line line;
    // A cut line is not parsed even if its header is whole, as its text may be incomplete and
    // would be matched wrongly.
    const bool parsed = !cut && parseLine(raw, line);
    // A line cut short by a process that died, the next run's line right after it.
    if (const std::size_t next = length > 0 ? std::string_view::npos : nextStampAt(raw);
        next != std::string_view::npos) {
        Line rest;
        if (parseLine(raw.substr(next), rest)) {
            restartAfterCut(raw.substr(0, next), rest, input, number);
            // Handles the remainder like a line of its own, so several cut lines in a row are
            // split off one by one. The text gets shorter each time, which ends the recursion.
            return addWhole(raw.substr(next), input, number, cut, 0);
        }
    }
    if (!parsed) return addUnparsed(raw, input, number, cut, length);
    Occurrence o;
    o.timed = line.stamped;
    o.time = line.time;
    o.stamp = line.stamp;
    o.thread = line.thread;
    o.input = input;
    o.line = number;
    // Comes before countLine: a new run clears the summary, and the line that begins it belongs to
    // the new one.
    runAt(line, o);
    countLine(line, number);
    if (length > 0) {
        // Only the kept piece is read; its length is said.
        if (line.kind == Line::Kind::Fatal) {
            ++mRun.fatals;
            o.kind = Kind::Fatal;
            o.add("function", line.function);
            o.add("text", line.text.substr(0, kKeptText));
            o.add("length", length);
            return emit(o);
        }
        o.add("length", length);
        return unplacedLine(o, "too long", line.function, line.text.substr(0, kKeptText));
    }
    place(line, o);
}

// Closes the run the piece belongs to and opens the one the rest of the line starts. Both are
// reported under the same line number.
void Rebuilder::restartAfterCut(std::string_view piece, const Line& rest, int input, long long number) {
    // The piece counts as a line of its own, as it was one, and ends its run.
    if (!mStarted) newRun();
    ++mRun.lines;
    ++mRun.cut;
    unplaced(piece, "cut", input, number);
    // Set before endRun, which copies the state into the run's summary.
    mState = EndState::Cut;
    endRun("restart");
    newRun();
    mStarted = true;
    // Layout and time are taken from the rest in advance, so that runAt finds no change when the
    // rest is handled and does not begin a second run.
    mLayoutStamped = true;
    mLastTime = rest.time;
    Occurrence o;
    o.kind = Kind::Run;
    o.input = input;
    o.line = number;
    o.add("reason", "restart after a cut line");
    emit(o);
}

// Counts the line without counting it as parsed, so the summary can tell how much of the trace was
// understood. Such a line can be the first of a file and then starts the run itself.
void Rebuilder::addUnparsed(std::string_view raw, int input, long long number, bool cut, long long length) {
    if (!mStarted) {
        newRun();
        mStarted = true;
    }
    ++mRun.lines;
    mLastLine = number;
    if (cut) {
        ++mRun.cut;
        mState = EndState::Cut;
    }
    unplaced(raw, length > 0 ? "too long" : cut ? "cut" : "not a trace line", input, number);
}

// Ends the current run and begins another when one of three signs shows, tested in the order
// layout, clock, load. The first line of a file starts a run without a Run occurrence.
void Rebuilder::runAt(const Line& line, const Occurrence& o) {
    // Where a new run begins: a load of the module, the clock going back, another layout.
    const bool registering = line.kind == Line::Kind::Trace && line.text == "Protocols::registerModule";
    // Two lines mark a load: the module's registration and, from modules that do not trace it, the
    // constructor's line with its id.
    const bool load =
        registering || (line.kind == Line::Kind::Trace && ends(line.function, "AccessorW6K::AccessorW6K") &&
                        starts(line.text, "[ID="));
    // One load can trace both lines, the registration and then the constructor, and the first
    // constructor after a registration is therefore no new run. A second constructor is, and so is
    // either line once a connection was asked for or attempted. Equal times do not count as the
    // clock going back.
    std::string_view reason;
    if (mStarted && line.stamped != mLayoutStamped)
        reason = "layout";
    else if (mStarted && line.stamped && line.time < mLastTime)
        reason = "clock went back";
    else if (load && (mActive || (mLoaded && !(mLoadedByPhase && !registering && !mCtorSeen))))
        reason = "module loaded";
    if (!mStarted) {
        newRun();
    } else if (!reason.empty()) {
        // What is still open or held is closed under the old run's number before newRun clears it.
        endRun("restart");
        newRun();
        Occurrence r = o;
        r.kind = Kind::Run;
        r.add("reason", reason);
        emit(r);
    }
    mStarted = true;
    mLayoutStamped = line.stamped;
    // These follow newRun, which resets them, so they describe the run this line belongs to.
    if (load) mLoaded = true;
    if (registering) mLoadedByPhase = true;
    if (load && !registering) mCtorSeen = true;
}

void Rebuilder::countLine(const Line& line, long long number) {
    ++mRun.lines;
    ++mRun.parsed;
    mLastLine = number;
    // The highest level seen stands for the run's level, and markUnknown decides from it what
    // could not have been traced.
    if (line.level > mRun.traceLevel) mRun.traceLevel = line.level;
    if (!line.stamped) {
        ++mRun.unstamped;
        return;
    }
    // Tested before the flag is set, so the first stamped line gives the run's start.
    if (!mRun.timed) mRun.first = line.time;
    mRun.timed = true;
    if (line.time > mRun.last) mRun.last = line.time;
    // What runAt compares the next line's time with.
    mLastTime = line.time;
}

// Carries the run's number over the reset and adds one. Any member that describes a run has to be
// cleared here, or it leaks into the next; held console and syslog lines are emitted by endRun
// before this.
void Rebuilder::newRun() {
    const long long number = mRun.run + 1;
    mRun = Summary{};
    mRun.run = number;
    mLoaded = false;
    mLoadedByPhase = false;
    mCtorSeen = false;
    mActive = false;
    mLinkLost = false;
    mLinkLeaving = false;
    mStopping = false;
    mAttempt = 0;
    mStep = Step::None;
    mRetryPending = false;
    mConnected = false;
    mRequested = false;
    mPhase = 0;
    mNewPhases = false;
    mState = EndState::None;
    mLevelOneConnecting = false;
    mLevelOneConnected = 0;
    mLevelOneAmbiguous = false;
    mOutage = false;
    mRepliedFailed = Step::None;
}

// The longest is updated before the list's limit is tested, so an outage left out of the list
// still counts for it.
void Rebuilder::keepOutage(const Outage& outage) {
    if (outage.end - outage.start > mRun.longestOutage) mRun.longestOutage = outage.end - outage.start;
    if (mRun.outages.size() < kOutagesKept)
        mRun.outages.push_back(outage);
    else
        ++mRun.outagesLeftOut;
}

// The first cause opens an outage and later calls leave it alone. Nothing happens while connected,
// so a caller that reports a lost connection has to clear mConnected first.
void Rebuilder::outageFrom(long long time, bool stamped, std::string_view cause) {
    if (mConnected || mOutage) return;
    mOutage = true;
    mCurrent = Outage{};
    mCurrent.run = mRun.run;
    // -1 marks a start without a stamp; outageTo then closes the outage without keeping it.
    mCurrent.start = stamped ? time : -1;
    mCurrent.cause = cause;
}

void Rebuilder::outageTo(long long time, bool stamped, std::string_view ended) {
    if (!mOutage) return;
    mOutage = false;
    if (!stamped || mCurrent.start < 0) return; // durations only between stamped times
    mCurrent.end = time;
    mCurrent.ended = ended;
    keepOutage(mCurrent);
}

// Reports the open step as one that got no answer, and does nothing when none is open. A step
// asked at 1000 and ended at 31000 gets a noAnswerMs of 30000; without both stamps the duration is
// left out.
void Rebuilder::stepEnded(const Occurrence& at, std::string_view ending) {
    if (mStep == Step::None) return;
    Occurrence h = at;
    h.kind = Kind::Hung;
    // Drops fields of the line that ended the step, as this occurrence has its own.
    h.count = 0;
    h.attempt = mAttempt;
    h.add("step", stepName(mStep));
    if (mStepStamped) h.add("asked", mStepStamp);
    h.add("askedLine", mStepLine);
    if (mStepStamped && at.timed && at.time >= mStepStart) h.add("noAnswerMs", at.time - mStepStart);
    h.add("endedBy", ending);
    ++mRun.hungSteps[index(mStep)];
    const Step step = mStep;
    mStep = Step::None;
    emit(h);
    // The run's end state becomes Hung just when the file itself ends with the step open; after a
    // restart, an unload or a disconnect the earlier state stands.
    if (ending == "end") {
        mState = EndState::Hung;
        mRun.hungStep = step;
    }
}

// Can be reached twice in a run, at the disconnect and at the module's destruction; the second
// call finds no outage left to close.
void Rebuilder::moduleStopped(const Line& line) {
    // An answer already on its way may still be traced: a step still open ends with the
    // accessor, or the run.
    mStopping = true;
    // At level 1 "CONNECTED" does not show whether the sequence completed, and after a stop no
    // later line can settle it.
    if (mLevelOneConnecting) mLevelOneAmbiguous = true;
    mLevelOneConnecting = false;
    outageTo(line.time, line.stamped, "unload");
    if (mLinkLost && line.stamped && mLinkOutage.start >= 0) {
        mLinkOutage.end = line.time;
        mLinkOutage.ended = "unload";
        keepOutage(mLinkOutage);
    }
    mLinkLost = false;
    mConnected = false;
    mState = EndState::Unloaded;
}

// A console line still held had no type line after it and goes out as untyped.
void Rebuilder::flushConsole() {
    if (!mConsole.pending) return;
    Occurrence o = mConsole.view();
    o.add("type", "untyped");
    o.add("text", mConsole.text);
    emit(o);
}

void Rebuilder::flushSyslog() {
    if (!mSyslog.pending) return;
    Occurrence o = mSyslog.view();
    o.add("text", mSyslog.text);
    emit(o);
}

// The order matters: held lines and open steps are emitted under this run's number, closing them
// may still change the state, and the summary has to be complete before it is reported and added
// to the file's.
void Rebuilder::endRun(std::string_view ended, bool last) {
    flushConsole();
    flushSyslog();
    closeOpen(ended);
    mRun.endState = mState;
    markUnknown();
    if (mRunEnded) mRunEnded(mRun, last);
    addRunToFile();
}

void Rebuilder::closeOpen(std::string_view ended) {
    // What is still open ends with the run, at its last stamped time.
    Occurrence at;
    char stamp[24];
    at.timed = mRun.timed;
    at.time = mRun.last;
    if (mRun.timed) {
        // The text lives in this function's buffer, which is enough because stepEnded emits before
        // it returns.
        formatStamp(mRun.last, stamp);
        at.stamp = std::string_view(stamp, sizeof stamp);
    }
    at.line = mLastLine;
    // A step left open by a stopped module ends with "unload", so a file that ends there keeps the
    // state Unloaded instead of Hung.
    stepEnded(at, mStopping ? "unload" : ended);
    // Both kinds of outage still open: down at the end.
    for (const auto& [open, outage] : {std::pair{&mLinkLost, &mLinkOutage}, std::pair{&mOutage, &mCurrent}}) {
        if (!*open) continue;
        // Set even when the outage has no usable start; it is then missing from the list and from
        // the longest.
        mRun.outageAtEnd = true;
        if (outage->start >= 0 && mRun.timed) {
            outage->end = mRun.last;
            outage->ended = ended;
            // Marks that the end is the trace's last time and not a recovery.
            outage->open = true;
            keepOutage(*outage);
        }
        *open = false;
    }
}

// What the run's level and layout cannot tell.
void Rebuilder::markUnknown() {
    // A zero from a level-1 trace may mean that nothing happened or that it was not traced, so
    // these facts are marked instead of reported as 0.
    if (mRun.parsed > 0 && mRun.traceLevel < 2) {
        // Level 2 alone traces attaches, step requests, connections, retries, power states,
        // pings and stale answers.
        for (const Fact f :
             {Fact::Attempts, Fact::Retries, Fact::Stale, Fact::Pings, Fact::PingFailures, Fact::PowerChanges,
              Fact::LostSteps, Fact::HungSteps, Fact::TimeToConnect, Fact::Outages})
            mRun.setUnknown(f);
        // The trace ended after "CONNECTED" with nothing to tell whether the connection completed.
        if (mLevelOneConnecting) mLevelOneAmbiguous = true;
        // Completion itself is traced at level 2. At level 1 it is inferred from a later line that
        // presupposes it, an announced disconnect or a request that found the device connected,
        // and one undecided sequence makes the whole count unknown.
        if (mLevelOneAmbiguous)
            mRun.setUnknown(Fact::Connected);
        else
            mRun.connected = mLevelOneConnected;
        // A step that never answered, or a retry's attempt, leaves no level-1 line.
        if (mState != EndState::GaveUp && mState != EndState::Disconnected && mState != EndState::Unloaded &&
            mState != EndState::Cut)
            mRun.setUnknown(Fact::EndState);
    }
    if (mRun.parsed > 0 && !mRun.timed) {
        for (const Fact f : {Fact::Times, Fact::Threads, Fact::TimeToConnect, Fact::Outages})
            mRun.setUnknown(f);
    }
    // A module that traces its phases traces the engine link's connection and loss at level 1,
    // and standby requests and printer-ready's answers at level 2.
    if (!mNewPhases) {
        // mNewPhases is set by the first phase line of the module, so without one a count of 0
        // link losses says nothing.
        for (const Fact f : {Fact::Phases, Fact::LinkLosses, Fact::StandbyAndWake, Fact::PrinterReady})
            mRun.setUnknown(f);
    } else if (mRun.traceLevel < 2) {
        mRun.setUnknown(Fact::StandbyAndWake);
        mRun.setUnknown(Fact::PrinterReady);
    }
}

// The file's: sums, the first connection, every outage, and where the last run ended.
void Rebuilder::addRunToFile() {
    // Runs once for each ended run. A new counter in Summary has to join the list below, or the
    // file's total stays at its default.
    Summary& f = mFile;
    ++f.runs;
    for (const auto member :
         {&Summary::lines, &Summary::attempts, &Summary::connected, &Summary::retries, &Summary::gaveUp,
          &Summary::fatals, &Summary::connectionErrors, &Summary::linkLosses, &Summary::standbyRequests,
          &Summary::wakeRequests, &Summary::printerReady, &Summary::stale, &Summary::pings,
          &Summary::pingFailures, &Summary::powerChanges, &Summary::unplaced, &Summary::cut,
          &Summary::unstamped, &Summary::parsed})
        f.*member += mRun.*member;
    for (std::size_t i = 0; i < kSteps; ++i) {
        f.failedSteps[i] += mRun.failedSteps[i];
        f.lostSteps[i] += mRun.lostSteps[i];
        f.hungSteps[i] += mRun.hungSteps[i];
    }
    if (mRun.traceLevel > f.traceLevel) f.traceLevel = mRun.traceLevel;
    if (mRun.timed) {
        if (!f.timed) f.first = mRun.first;
        f.timed = true;
        f.last = mRun.last;
    }
    // Negative means not yet known, so the first run that connected gives the file's value.
    if (f.timeToConnect < 0) f.timeToConnect = mRun.timeToConnect;
    if (mRun.longestOutage > f.longestOutage) f.longestOutage = mRun.longestOutage;
    for (const Outage& o : mRun.outages) {
        if (f.outages.size() < kOutagesKept)
            f.outages.push_back(o);
        else
            ++f.outagesLeftOut;
    }
    // Adds those the run itself had left out to those that no longer fit here.
    f.outagesLeftOut += mRun.outagesLeftOut;
    // Where the file ends is where its last run ends; the rest holds if it holds in every run.
    const std::uint32_t endBit = 1u << static_cast<unsigned>(Fact::EndState);
    // A fact unknown in one run stays unknown for the file, while the EndState bit is replaced by
    // each run's. With both EndState and Pings unknown in run 1 and known in run 2, the file ends
    // with just Pings unknown.
    f.unknownFacts = ((f.unknownFacts | mRun.unknownFacts) & ~endBit) | (mRun.unknownFacts & endBit);
    f.outageAtEnd = mRun.outageAtEnd;
    f.endState = mRun.endState;
    f.hungStep = mRun.hungStep;
}

const Summary& Rebuilder::finish() {
    // A long line can still be open when the stream ends exactly at a piece's end or the read
    // fails, as no final piece comes then. It is handled as cut.
    if (mInLong) {
        mInLong = false;
        addWhole(mLong, mLongInput, mLongNumber, true, mLongLength);
    }
    if (mStarted) endRun("end", true);
    // Keeps a second call from ending the run again. Without any lines no run was started, and the
    // summary comes back with no runs.
    mStarted = false;
    return mFile;
}

// A result of 1 is success; another number or a missing one counts as a failure of the step.
void Rebuilder::stepReply(const Line& line, Step step, std::string_view resultText, Occurrence& o) {
    long long result = 0;
    const bool known = numberAfter(resultText, "[result=", result);
    o.kind = Kind::Step;
    o.attempt = mAttempt;
    o.add("step", stepName(step));
    if (known) o.add("result", result);
    o.flag("ok", known && result == 1);
    // The duration is given only when this very step was the one asked for and both lines had
    // stamps.
    if (line.stamped && mStep == step && mStepStamped && line.time >= mStepStart)
        o.add("ms", line.time - mStepStart);
    if (step == Step::Admin) o.add("hasScanner", between(resultText, "[hasScanner=", ']'));
    if (!known || result != 1) {
        ++mRun.failedSteps[index(step)];
        // Lets the failure line that may follow be recognised as the same failure, so it is not
        // counted twice.
        mRepliedFailed = step;
    }
    mStep = Step::None;
    emit(o);
}

// The accessor's lines, family by family in the order their texts are told apart: each family
// says whether the line was one of its own (placed, or left unknown).
void Rebuilder::placeAccessor(const Line& line, std::string_view name, Occurrence& o) {
    const std::string_view text = line.text;
    // Taken and cleared at once, so the remembered failure reaches no further than the next line
    // of the accessor, even if that line returns early.
    const Step repliedFailed = std::exchange(mRepliedFailed, Step::None);
    o.attempt = mAttempt;
    if (starts(text, "Accessor::attachDevice [")) return; // its attempt's first line says it
    if (name == "~Accessor" && text.empty()) return stepEnded(o, "unload");
    // The first family to return true ends the search. accessorProblem must stay last: it looks
    // for words such as "dropped" or "no " anywhere in the text and could claim lines that belong
    // to the others.
    if (accessorPorts(line, name, o) || accessorPhase(line, o) || accessorAttempt(line, o) ||
        accessorStep(line, name, repliedFailed, o) || accessorConnected(line, o) || accessorRetry(line, o) ||
        accessorDisconnect(line, name, o) || accessorProblem(line, name, o))
        return;
    unknownText(line, o);
}

bool Rebuilder::placed(Occurrence& o) {
    emit(o);
    return true;
}

// A line without text is passed over silently. The result is true so that a family can return it
// as its own answer.
bool Rebuilder::unknownText(const Line& line, Occurrence& o) {
    if (!line.text.empty()) unplacedLine(o, "unknown text", line.function, line.text);
    return true;
}

bool Rebuilder::accessorPorts(const Line& line, std::string_view name, Occurrence& o) {
    const std::string_view text = line.text;
    if (name != "openPort" && name != "closeAllPorts") return false;
    // A step whose request the service said failed: the ports close without a reply.
    if (name == "closeAllPorts" && text == "Accessor::closeAllPorts" && mStep != Step::None) {
        Occurrence lost = o;
        lost.kind = Kind::Step;
        lost.add("step", stepName(mStep));
        lost.flag("ok", false);
        lost.add("reply", "none");
        ++mRun.lostSteps[index(mStep)];
        mStep = Step::None;
        emit(lost);
    }
    if (starts(text, "Accessor::") || name == "closeAllPorts") return true; // ports: part of their step
    return unknownText(line, o);
}

bool Rebuilder::accessorPhase(const Line& line, Occurrence& o) {
    if (line.text != "Accessor::connectIPC" && line.text != "Accessor::disconnectIPC") return false;
    const int phase = line.text == "Accessor::connectIPC" ? 1 : 2;
    // The module lets go of every service: nothing of it works after this.
    if (phase == 2) moduleStopped(line);
    // One row for each phase, even when both the module and the accessor trace it.
    if (mPhase == phase) return true;
    mPhase = phase;
    o.kind = Kind::Phase;
    o.add("phase", phase == 1 ? "connect" : "disconnect");
    return placed(o);
}

bool Rebuilder::accessorAttempt(const Line& line, Occurrence& o) {
    const std::string_view text = line.text;
    if (starts(text, "Accessor::connectDevice")) {
        mActive = true;
        o.kind = Kind::ConnectRequested;
        // The request's name has 23 characters; the note starts after the two that follow it.
        if (text.size() > 25) o.add("note", text.substr(25));
        // Later requests of the run do not move this, so the time to connect covers all attempts
        // and waits since the first.
        if (!mRequested) mFirstRequest = line.time;
        mRequested = true;
        if (text == "Accessor::connectDevice") {
            mState = EndState::Connecting;
        } else if (ends(text, "already Connected; nothing attached") && mLevelOneConnecting) {
            // Being connected already proves that the earlier "CONNECTED" sequence completed,
            // which level 1 does not say by itself.
            ++mLevelOneConnected;
            mLevelOneConnecting = false;
        }
        outageFrom(line.time, line.stamped, "notYetConnected");
        return placed(o);
    }
    if (text != "Accessor::openPorts") return false;
    mActive = true;
    ++mRun.attempts;
    o.attempt = ++mAttempt;
    mAttemptStart = line.time;
    // A new attempt starts without an open step; one left from the attempt before is not reported
    // as hung.
    mStep = Step::None;
    mState = EndState::Connecting;
    o.kind = Kind::Attempt;
    o.flag("retry", mRetryPending);
    // Counted from the line that scheduled the retry, so it can be compared with the delay
    // announced there.
    if (mRetryPending && line.stamped) o.add("waitedMs", line.time - mRetryScheduledAt);
    mRetryPending = false;
    return placed(o);
}

bool Rebuilder::accessorStep(const Line& line, std::string_view name, Step repliedFailed, Occurrence& o) {
    const std::string_view text = line.text;
    if (const Step requested = stepRequested(text); requested != Step::None) {
        // The request emits nothing. It is remembered until a reply, closed ports or an ending
        // shows what became of it, and its stamp is copied because the line is gone by then.
        mStep = requested;
        mStepStart = line.time;
        mStepStamped = line.stamped;
        mStepStamp.assign(line.stamp);
        mStepLine = o.line;
        return true;
    }
    if (contains(text, "[result=")) {
        // The reply is told by the function that traced it, not by its text.
        const Step step = stepReplied(name);
        if (step == Step::None) return unknownText(line, o);
        stepReply(line, step, text, o);
        return true;
    }
    // The final failure of the retries has the same ending and is left for accessorRetry.
    if (ends(text, " FAIL") && text != "Accessor::retry FAIL") {
        const Step step = stepFailed(text);
        mActive = true;
        mState = EndState::Retrying;
        if (step == Step::None) return unknownText(line, o);
        if (step == repliedFailed) return true; // its result line said it
        // Level 1: the failure is the step's only line.
        ++mRun.failedSteps[index(step)];
        mStep = Step::None;
        o.kind = Kind::Step;
        o.add("step", stepName(step));
        o.flag("ok", false);
        return placed(o);
    }
    if (text != "No scanner present. Skipping SJOB port.") return false;
    o.kind = Kind::Step;
    o.add("step", "scan");
    o.flag("skipped", true);
    o.add("reason", "no scanner");
    return placed(o);
}

bool Rebuilder::accessorConnected(const Line& line, Occurrence& o) {
    // The sequence has reached its end but is not counted as a connection yet;
    // "connectSequenceComplete" does that below.
    if (line.text == "CONNECTED") {
        mLevelOneConnecting = true;
        o.kind = Kind::ConnectSequence;
        if (line.stamped && mAttempt > 0) o.add("attemptMs", line.time - mAttemptStart);
        return placed(o);
    }
    if (line.text != "connectSequenceComplete") return false;
    ++mRun.connected;
    o.kind = Kind::Connected;
    if (line.stamped && mAttempt > 0) o.add("attemptMs", line.time - mAttemptStart);
    // Set once in a run: asked at 10000 and connected at 12500 gives 2500, and later reconnections
    // leave it alone.
    if (line.stamped && mRequested && mRun.timeToConnect < 0) mRun.timeToConnect = line.time - mFirstRequest;
    // A completion traced while the module is stopping is still counted and shown, but must not
    // turn the state from Unloaded back to Connected.
    if (!mStopping) {
        outageTo(line.time, line.stamped, "connected");
        mConnected = true;
        mState = EndState::Connected;
    }
    return placed(o);
}

bool Rebuilder::accessorRetry(const Line& line, Occurrence& o) {
    const std::string_view text = line.text;
    // Has to come before the general "Accessor: " test below, which would take this line as one
    // that says nothing.
    if (starts(text, "Accessor: scheduleRetry() Retrying in ")) {
        long long delay = 0;
        long long count = 0;
        numberAfter(text, "Retrying in ", delay);
        numberAfter(text, "mConnectionRetryCount ", count);
        ++mRun.retries;
        mRetryPending = true;
        mRetryScheduledAt = line.time;
        mState = EndState::Retrying;
        // A start that needs retries is renamed, while an outage that began with a connection
        // error keeps its cause.
        if (mOutage && mCurrent.cause == "notYetConnected") mCurrent.cause = "retry";
        o.kind = Kind::Retry;
        o.add("delayMs", delay);
        // The traced count still includes the retry being scheduled: 3 gives 2 left.
        o.add("left", count - 1);
        return placed(o);
    }
    // scheduleRetry(), startRetry(), cancelRetry(): the retry and its attempt say it
    if (starts(text, "Accessor: ")) return true;
    if (text == "Canceling retry timer.") {
        o.kind = Kind::RetryCancelled;
        mRetryPending = false;
        return placed(o);
    }
    if (text != "Accessor::retry FAIL") return false;
    ++mRun.gaveUp;
    mState = EndState::GaveUp;
    mRetryPending = false;
    // Giving up replaces whatever cause the open outage had; the outage itself goes on.
    if (mOutage) mCurrent.cause = "gaveUp";
    o.kind = Kind::GaveUp;
    o.add("code", 11520);
    return placed(o);
}

// The connection's ends: an error, a disconnect asked for, its completion.
bool Rebuilder::accessorDisconnect(const Line& line, std::string_view name, Occurrence& o) {
    const std::string_view text = line.text;
    if (text == "Accessor::connectionError") {
        ++mRun.connectionErrors;
        stepEnded(o, "connectionError");
        // The error does not tell whether the sequence had completed before it.
        if (mLevelOneConnecting) mLevelOneAmbiguous = true;
        mLevelOneConnecting = false;
        o.kind = Kind::ConnectionError;
        mState = EndState::Disconnected; // reconnecting is the client's decision
        // Must precede outageFrom, which ignores calls while connected.
        mConnected = false;
        outageFrom(line.time, line.stamped, "connectionError");
        return placed(o);
    }
    if (starts(text, "Accessor::disconnectDevice [")) {
        const bool inform = starts(text, "Accessor::disconnectDevice [Inform");
        // Only a completed connection is announced to the clients.
        if (inform && mLevelOneConnecting) ++mLevelOneConnected;
        mLevelOneConnecting = false;
        // A step still waiting ends here as hung, before the state becomes Disconnected.
        stepEnded(o, "disconnect");
        mRetryPending = false;
        mState = EndState::Disconnected;
        o.kind = Kind::DisconnectRequested;
        o.flag("informClients", inform);
        outageTo(line.time, line.stamped, "disconnect"); // what follows is asked for, not an outage
        return placed(o);
    }
    if (name != "disconnectSequenceComplete" || !text.empty()) return false;
    o.kind = Kind::Disconnected;
    // A requested disconnect leaves mConnected set until its completion is traced.
    mConnected = false;
    return placed(o);
}

bool Rebuilder::accessorProblem(const Line& line, std::string_view name, Occurrence& o) {
    const std::string_view text = line.text;
    if (contains(text, "dropped")) {
        ++mRun.stale;
        o.kind = Kind::Stale;
        o.add("text", text);
        return placed(o);
    }
    if (!contains(text, "skipped") && !contains(text, "no ") && !contains(text, "gave no")) return false;
    // A request that could not be sent waits for no answer.
    if (starts(name, "init") || name == kAccessorSteps[index(Step::Events)].request) mStep = Step::None;
    o.kind = Kind::Problem;
    o.add("text", text);
    return placed(o);
}

void Rebuilder::place(const Line& line, Occurrence& o) {
    const std::string_view text = line.text;
    // A held syslog line is dropped when the next line is an event with the same text, and emitted
    // first in any other case, which keeps the order of the trace.
    if (mSyslog.pending && !(line.kind == Line::Kind::Event && text == mSyslog.text)) flushSyslog();
    mSyslog.pending = false;
    switch (line.kind) {
    case Line::Kind::Fatal:
        ++mRun.fatals;
        o.kind = Kind::Fatal;
        o.add("function", line.function);
        o.add("text", text);
        return emit(o);
    case Line::Kind::Event:
        o.kind = starts(text, "Plug and play finished") ? Kind::PlugAndPlay : Kind::Event;
        o.add("text", text);
        return emit(o);
    case Line::Kind::Syslog: {
        // Said by the system event that follows it, if one does.
        Occurrence s = o;
        s.kind = Kind::Syslog;
        // Kept until the next placed line or the end of the run decides whether it is shown.
        mSyslog.hold(s, text);
        return;
    }
    case Line::Kind::Trace:
        break;
    }
    std::string_view owner;
    std::string_view name;
    splitFunction(line.function, owner, name);
    if (owner == "Accessor") return placeAccessor(line, name, o);
    if (owner == "AccessorW6K") return; // the variant's constructor: its device id and address
    placeOther(line, owner, name, o);
}

void Rebuilder::placeOther(const Line& line, std::string_view owner, std::string_view name, Occurrence& o) {
    // The order decides who gets a line: placeLink and placeTuif both take lines of "Protocols",
    // and placeConsole and placePing claim whatever their owner traces. What passes all of them is
    // sorted below by "dropped" and by level.
    if (placeConsole(line, owner, name, o) || placeLink(line, owner, o) ||
        placeModule(line, owner, name, o) || placeTuif(line, owner, name, o) || placePing(line, owner, o) ||
        placeEngine(line, owner, name, o))
        return;
    if (contains(line.text, "dropped")) {
        // A connection the controller-state client never heard of (its report came after the
        // client had gone) is not counted as one.
        if (owner == "Protocols" && name == "onAccessorConnected" && mRun.connected > 0) --mRun.connected;
        o.kind = Kind::Dropped;
        o.add("function", line.function);
        o.add("text", line.text);
        return emit(o);
    }
    if (line.level == 1) {
        // Level 1 without a place of its own: a failed service call or a missing setting.
        o.kind = Kind::Problem;
        o.add("function", line.function);
        o.add("text", line.text);
        return emit(o);
    }
    unknownText(line, o);
}

bool Rebuilder::placeConsole(const Line& line, std::string_view owner, std::string_view name, Occurrence& o) {
    const std::string_view text = line.text;
    if (owner != "Bootrom") return false;
    // Each console line: its text, then its type when the classifier knows one.
    if (name == "parse" && starts(text, "[message=")) {
        // A message line still held got no type, and holding the new one would overwrite it.
        flushConsole();
        Occurrence c = o;
        c.kind = Kind::Console;
        const std::string_view message = text.substr(9);
        // Removes just the last bracket, so a message may hold brackets itself: "[message=a [b]]"
        // gives "a [b]".
        mConsole.hold(c, message.empty() || message.back() != ']' ? message
                                                                  : message.substr(0, message.size() - 1));
        return true;
    }
    if (name == "parse" && starts(text, "[MessageType=")) {
        const std::string_view type = between(text, "[MessageType=", ']');
        // A type without a held message is still shown, without text.
        if (!mConsole.pending) {
            o.kind = Kind::Console;
            o.add("type", type);
            return placed(o);
        }
        // The row carries the time and line number of the message, not those of its type.
        Occurrence c = mConsole.view();
        c.add("type", type);
        c.add("text", mConsole.text);
        return placed(c);
    }
    return true; // the classifier's details of each console line
}

// The phases and the engine link, as a module that traces them writes them.
bool Rebuilder::placeLink(const Line& line, std::string_view owner, Occurrence& o) {
    const std::string_view text = line.text;
    if (owner != "Protocols") return false;
    constexpr std::pair<std::string_view, std::string_view> kPhases[] = {
        {"Protocols::registerModule", "register"},
        {"Protocols::connectModule", "connect"},
        {"Protocols::disconnectModule", "disconnect"},
        {"Protocols::terminateModule", "terminate"}};
    for (const auto& [phaseText, phase] : kPhases) {
        if (text != phaseText) continue;
        mNewPhases = true;
        // Registering and terminating leave the phase as it was. For the other two it matches
        // accessorPhase's 1 and 2, which keeps the accessor's line from adding a second row.
        mPhase = phase == "connect" ? 1 : phase == "disconnect" ? 2 : mPhase;
        // The components stop at their own disconnect: the accessor's says it.
        if (phase == "disconnect") mLinkLeaving = true;
        o.kind = Kind::Phase;
        o.add("phase", phase);
        return placed(o);
    }
    if (starts(text, "RDX connected [value=")) {
        long long value = 0;
        numberAfter(text, "[value=", value);
        // The outage is kept only with a stamp at both ends; the link counts as back either way.
        if (mLinkLost && line.stamped && mLinkOutage.start >= 0) {
            mLinkOutage.end = line.time;
            mLinkOutage.ended = "connected";
            keepOutage(mLinkOutage);
        }
        mLinkLost = false;
        o.kind = Kind::Link;
        o.add("what", "connected");
        o.add("value", value);
        return placed(o);
    }
    if (text != "RDX disconnected") return false;
    // Lost, unless a disconnect was asked for.
    o.kind = Kind::Link;
    o.add("what", mLinkLeaving ? "disconnected" : "lost");
    // A repeated loss while the link is down is shown, but neither counted again nor allowed to
    // move the outage's start.
    if (!mLinkLeaving && !mLinkLost) {
        ++mRun.linkLosses;
        mLinkLost = true;
        mLinkOutage = Outage{};
        mLinkOutage.run = mRun.run;
        mLinkOutage.start = line.stamped ? line.time : -1;
        mLinkOutage.cause = "linkLoss";
    }
    return placed(o);
}

// Printer-ready's answer, the module's end, and the lines that say nothing of their own.
bool Rebuilder::placeModule(const Line& line, std::string_view owner, std::string_view name, Occurrence& o) {
    const std::string_view text = line.text;
    if (owner == "BoardW6K" && starts(text, "setPrinterReady [result=")) {
        long long result = 0;
        numberAfter(text, "[result=", result);
        // Counts each answer, whatever its result.
        ++mRun.printerReady;
        o.kind = Kind::Command;
        o.add("name", "printerReady");
        o.add("result", result);
        return placed(o);
    }
    if (name == "~Protocols" && text.empty()) {
        moduleStopped(line);
        // The last chance for an open step: after the module's destruction no answer can come.
        stepEnded(o, "unload");
        o.kind = Kind::Phase;
        o.add("phase", "unload");
        return placed(o);
    }
    // Returns true without emitting, so these lines are not reported as unknown.
    if (text.empty() || text == "(ignored)" || starts(text, "[IP=") || starts(text, "[ID=")) return true;
    // "Fmvl::connectIPC" and the like: the accessor's own lines give the phase.
    return (name == "connectIPC" || name == "disconnectIPC") && ends(text, name) && starts(text, owner);
}

bool Rebuilder::placeTuif(const Line& line, std::string_view owner, std::string_view name, Occurrence& o) {
    const std::string_view text = line.text;
    if (owner != "Tuif" && owner != "Protocols") return false;
    if (text == "Tuif::connectIPC" || text == "Tuif::disconnectIPC") return true;
    if (name == "onDevicePowerStateChanged" && owner == "Tuif") {
        ++mRun.powerChanges;
        o.kind = Kind::Power;
        o.add("state", between(text, "[state=", ']'));
        return placed(o);
    }
    // Records who ended the link: after a requested disconnect, "RDX disconnected" is no loss, and
    // a connect request makes it one again.
    if (text == "Tuif::connectDevice" || text == "Tuif::disconnectDevice")
        mLinkLeaving = text != "Tuif::connectDevice";
    // Counted here and still shown, as the test for a single "Tuif::" name below makes both
    // requests a Command.
    if (text == "Tuif::sendToStandby") ++mRun.standbyRequests;
    if (text == "Tuif::gotoNormalMode") ++mRun.wakeRequests;
    if (text == "Tuif::connectDevice" || text == "RDX connecting" || text == "Tuif::disconnectDevice") {
        o.kind = Kind::Link;
        o.add("what", text == "Tuif::connectDevice" ? "connect"
                      : text == "RDX connecting"    ? "connecting"
                                                    : "disconnect");
        return placed(o);
    }
    if (starts(text, "Tuif::") && !contains(text, " ")) {
        // Names that begin with "on" are shown as the engine's side, the others as commands sent
        // to it.
        o.kind = starts(text, "Tuif::on") ? Kind::Engine : Kind::Command;
        o.add("name", text.substr(6));
        return placed(o);
    }
    return starts(text, "Plug and play finished"); // its system event says it
}

bool Rebuilder::placePing(const Line& line, std::string_view owner, Occurrence& o) {
    const std::string_view text = line.text;
    if (owner != "Ping") return false;
    // A default for the whole family; the last case below replaces it.
    o.kind = Kind::Ping;
    if (starts(text, "Sent Icmp message to [")) {
        // One echo: its first reply's status says how it went.
        long long rtt = 0;
        long long status = 0;
        numberAfter(text, "Roundtrip time [", rtt);
        numberAfter(text, "Status [", status);
        ++mRun.pings;
        // A status of 11010 counts as one ping and one failure and is shown with its status
        // instead of a round-trip time.
        const std::string_view outcome = status == 11002 || status == 11003 ? "unreachable"
                                         : status == 11010                  ? "timedOut"
                                                                            : "reply";
        if (outcome != "reply") ++mRun.pingFailures;
        o.add("outcome", outcome);
        o.add("address", between(text, "Sent Icmp message to [", ']'));
        if (outcome == "reply") o.add("roundTripMs", rtt);
        if (outcome != "reply") o.add("status", status);
        return placed(o);
    }
    // Emitting these as well would show the same echo twice.
    if (text == "Destination network unreachable" || text == "Destination host unreachable" ||
        text == "Request timed out")
        return true; // the status of the echo just traced
    if (starts(text, "IcmpSendEcho2Ex failed: [") || starts(text, "Could not create Icmp file") ||
        starts(text, "Could not allocate ReplyBuffer")) {
        long long code = 0;
        // The two other texts carry no code, so it stays 0 and the outcome is "failed". An echo
        // that could not be sent counts as a ping too, which keeps the failures from exceeding the
        // pings.
        numberAfter(text, "IcmpSendEcho2Ex failed: [", code);
        ++mRun.pings;
        ++mRun.pingFailures;
        o.add("outcome", code == 11010 ? "timedOut" : "failed");
        o.add("text", text);
        return placed(o);
    }
    // A closed handle's failure, a dropped check or outcome: no echo of its own.
    o.kind = contains(text, "dropped") ? Kind::Dropped : Kind::Problem;
    o.add("function", line.function);
    o.add("text", text);
    return placed(o);
}

// Firmware status and the engine's power and shutdown reports.
bool Rebuilder::placeEngine(const Line& line, std::string_view owner, std::string_view name, Occurrence& o) {
    const std::string_view text = line.text;
    if (owner == "StatusReplySink" && name == "reportStatus") {
        o.kind = Kind::Firmware;
        o.add("status", text);
        return placed(o);
    }
    // From here on the function's name alone decides, whoever the owner is.
    if (name == "receivedPowerStatus" && starts(text, "Engine power state: ")) {
        o.kind = Kind::Engine;
        o.add("name", "powerStatus");
        // Skips the 20 characters of "Engine power state: ".
        o.add("state", text.substr(20));
        return placed(o);
    }
    if (name != "receivedShutdownStatus") return false;
    o.kind = Kind::Engine;
    o.add("name", "shutdownStatus");
    o.add("text", text);
    return placed(o);
}

} // namespace rdxtrace
