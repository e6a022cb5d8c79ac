#pragma once
// What a trace says happened: occurrences (an attempt, a port step, a retry, a power
// state, a fatal report, ...) in the order of the lines, and summaries of each run and of
// the whole file. One Rebuilder reads one controller's trace (a file, or its rotated files
// joined); a run begins at each load of the module.

#include "rdx-trace/reader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace rdxtrace {

enum class Kind {
    Phase,
    Link,
    ConnectRequested,
    Attempt,
    Step,
    Hung,
    ConnectSequence,
    Connected,
    Retry,
    RetryCancelled,
    GaveUp,
    ConnectionError,
    DisconnectRequested,
    Disconnected,
    Stale,
    Power,
    Command,
    Engine,
    Console,
    Ping,
    Firmware,
    PlugAndPlay,
    Event,
    Syslog,
    Dropped,
    Problem,
    Fatal,
    Run,
    Unplaced,
};
std::string_view kindName(Kind kind);

struct Field {
    enum class Type { Text, Number, Flag };
    std::string_view key;
    Type type = Type::Text;
    long long number = 0; // numbers, and flags as 0 or 1
    std::string_view text;
};

// One occurrence; its views last until the next line is read.
struct Occurrence {
    Kind kind = Kind::Unplaced;
    bool timed = false;
    long long time = 0;
    std::string_view stamp;
    std::string_view thread;
    int input = 0; // which of the joined inputs (from 0)
    long long line = 0;
    long long run = 0;     // from 1, per file
    long long attempt = 0; // the attempt it belongs to, 0 for none
    std::array<Field, 6> fields{};
    std::size_t count = 0;

    void add(std::string_view key, long long number) {
        if (count < fields.size()) fields[count++] = Field{key, Field::Type::Number, number, {}};
    }
    void add(std::string_view key, std::string_view text) {
        if (count < fields.size()) fields[count++] = Field{key, Field::Type::Text, 0, text};
    }
    void flag(std::string_view key, bool value) {
        if (count < fields.size()) fields[count++] = Field{key, Field::Type::Flag, value ? 1 : 0, {}};
    }
};

enum class Step { Admin, Print, Trans, Scan, Events, None };
inline constexpr std::size_t kSteps = 5;
std::string_view stepName(Step step);

// Where a controller was when its trace (or run) ends.
enum class EndState { None, Connected, Connecting, Retrying, GaveUp, Hung, Disconnected, Unloaded, Cut };

// A time the accessor was wanted and not connected; both ends stamped.
struct Outage {
    long long run = 0;
    long long start = 0;
    long long end = 0;
    std::string_view cause; // "notYetConnected", "retry", "connectionError", "linkLoss", "gaveUp"
    std::string_view ended; // "connected", "disconnect", "unload", "restart", "end"
    bool open = false;      // still going when the trace (or run) ends
};

// The facts a trace may be unable to tell, at its level or in its layout.
enum class Fact : std::uint32_t {
    Attempts,
    Connected,
    Retries,
    Stale,
    Pings,
    PingFailures,
    PowerChanges,
    LostSteps,
    HungSteps,
    TimeToConnect,
    Outages,
    EndState,
    Times,
    Threads,
    Phases,
    LinkLosses,
    StandbyAndWake,
    PrinterReady,
};
inline constexpr std::size_t kFacts = static_cast<std::size_t>(Fact::PrinterReady) + 1;

struct Summary {
    long long run = 0;  // 0 for a file's summary
    long long runs = 0; // in a file's summary
    long long lines = 0;
    long long attempts = 0;
    long long connected = 0;
    long long retries = 0;
    long long gaveUp = 0;
    long long fatals = 0;
    long long connectionErrors = 0;
    long long linkLosses = 0;
    long long standbyRequests = 0;
    long long wakeRequests = 0;
    long long printerReady = 0; // the transfer service's answers to printer-ready
    long long stale = 0;
    long long pings = 0;
    long long pingFailures = 0;
    long long powerChanges = 0;
    long long unplaced = 0;
    long long cut = 0;
    long long unstamped = 0;
    long long parsed = 0; // lines of the platform's layout
    int traceLevel = 0;   // the highest level of any line
    // A step answered with a result other than 1, a request the service said failed (no
    // reply), and a request never answered before a disconnect, unload, restart or the end.
    std::array<long long, kSteps> failedSteps{};
    std::array<long long, kSteps> lostSteps{};
    std::array<long long, kSteps> hungSteps{};
    bool timed = false;
    long long first = 0;
    long long last = 0;
    long long timeToConnect = -1; // first connect request to the first connection
    long long longestOutage = -1;
    bool outageAtEnd = false; // down when the trace ends
    std::vector<Outage> outages;
    long long outagesLeftOut = 0; // beyond the list's bound (the longest still counts them)
    EndState endState = EndState::None;
    Step hungStep = Step::None; // with EndState::Hung
    std::uint32_t unknownFacts = 0;

    bool known(Fact f) const { return (unknownFacts & (1u << static_cast<unsigned>(f))) == 0; }
    void setUnknown(Fact f) { unknownFacts |= 1u << static_cast<unsigned>(f); }
    // The names of what the trace cannot tell, as the summaries list them.
    std::vector<std::string_view> unknown() const;
};
std::string_view endStateName(EndState state);

class Rebuilder {
public:
    using Emit = std::function<void(const Occurrence&)>;
    // Each run's summary as it ends; `last` for the file's last run.
    using RunEnded = std::function<void(const Summary& run, bool last)>;
    explicit Rebuilder(Emit emit, RunEnded runEnded = {});

    // One raw line of input `input`, its line number there; `cut` when the input ended
    // inside it, `tooLong` for a piece of a line beyond the reader's chunk, `more` when
    // that line has further pieces.
    void add(std::string_view raw, int input, long long number, bool cut = false, bool tooLong = false,
             bool more = false);
    // Ends the last run and gives the file's summary.
    const Summary& finish();

    // A file's outage list keeps at most this many; the rest are counted.
    static constexpr std::size_t kOutagesKept = 1000;

private:
    void addWhole(std::string_view raw, int input, long long number, bool cut, long long length);
    // The piece of a line cut short before `rest`, the next run's first line: it ends its run.
    void restartAfterCut(std::string_view piece, const Line& rest, int input, long long number);
    void addUnparsed(std::string_view raw, int input, long long number, bool cut, long long length);
    // Begins a run where `line` shows one begins.
    void runAt(const Line& line, const Occurrence& o);
    void countLine(const Line& line, long long number);
    void place(const Line& line, Occurrence& o);
    void placeAccessor(const Line& line, std::string_view name, Occurrence& o);
    // Each of the accessor's families of lines: true when the line is one of its own.
    bool accessorPorts(const Line& line, std::string_view name, Occurrence& o);
    bool accessorPhase(const Line& line, Occurrence& o);
    bool accessorAttempt(const Line& line, Occurrence& o);
    bool accessorStep(const Line& line, std::string_view name, Step repliedFailed, Occurrence& o);
    bool accessorConnected(const Line& line, Occurrence& o);
    bool accessorRetry(const Line& line, Occurrence& o);
    bool accessorDisconnect(const Line& line, std::string_view name, Occurrence& o);
    bool accessorProblem(const Line& line, std::string_view name, Occurrence& o);
    // Emits `o`; true, as its line is placed.
    bool placed(Occurrence& o);
    // A line of a known function that no family takes: unplaced, unless it says nothing.
    bool unknownText(const Line& line, Occurrence& o);
    void placeOther(const Line& line, std::string_view owner, std::string_view name, Occurrence& o);
    // The other components' families, alike.
    bool placeConsole(const Line& line, std::string_view owner, std::string_view name, Occurrence& o);
    bool placeLink(const Line& line, std::string_view owner, Occurrence& o);
    bool placeModule(const Line& line, std::string_view owner, std::string_view name, Occurrence& o);
    bool placeTuif(const Line& line, std::string_view owner, std::string_view name, Occurrence& o);
    bool placePing(const Line& line, std::string_view owner, Occurrence& o);
    bool placeEngine(const Line& line, std::string_view owner, std::string_view name, Occurrence& o);
    void emit(Occurrence& o);
    void unplaced(std::string_view raw, std::string_view reason, int input, long long number);
    void unplacedLine(Occurrence o, std::string_view reason, std::string_view function,
                      std::string_view text);
    void stepReply(const Line& line, Step step, std::string_view resultText, Occurrence& o);
    void stepEnded(const Occurrence& at, std::string_view ending);
    void moduleStopped(const Line& line);
    void flushConsole();
    void flushSyslog();
    void newRun();
    void endRun(std::string_view ended, bool last = false);
    void closeOpen(std::string_view ended);
    void markUnknown();
    void addRunToFile();
    void outageFrom(long long time, bool stamped, std::string_view cause);
    void outageTo(long long time, bool stamped, std::string_view ended);
    void keepOutage(const Outage& outage);

    Emit mEmit;
    RunEnded mRunEnded;
    Summary mRun;
    Summary mFile;
    bool mStarted = false;
    bool mLayoutStamped = false;
    long long mLastTime = 0;
    bool mLoaded = false; // this run has seen the module's constructor
    bool mActive = false; // this run has seen the accessor at work
    long long mLastLine = 0;

    // The accessor, as the lines tell it.
    long long mAttempt = 0;
    long long mAttemptStart = 0;
    Step mStep = Step::None;
    long long mStepStart = 0;
    bool mStepStamped = false;
    std::string mStepStamp;
    long long mStepLine = 0;
    bool mRetryPending = false;
    long long mRetryScheduledAt = 0;
    bool mConnected = false;
    bool mRequested = false;
    long long mFirstRequest = 0;
    int mPhase = 0;              // 0 none, 1 connect, 2 disconnect
    bool mNewPhases = false;     // the module traces its phases and the engine link
    bool mLoadedByPhase = false; // this run began at a register phase
    bool mCtorSeen = false;
    bool mStopping = false; // the module's disconnect phase has begun
    bool mLinkLost = false;
    bool mLinkLeaving = false; // a disconnect of the engine link asked for
    Outage mLinkOutage;
    EndState mState = EndState::None;
    // Level 1 alone: a "CONNECTED" whose connection the later lines confirm or deny.
    bool mLevelOneConnecting = false;
    long long mLevelOneConnected = 0;
    bool mLevelOneAmbiguous = false;

    bool mOutage = false;
    Outage mCurrent;

    // A line whose meaning depends on the next: kept, with copies of its texts, until then.
    struct Held {
        bool pending = false;
        Occurrence at;
        std::string stamp;
        std::string thread;
        std::string text;
        void hold(const Occurrence& o, std::string_view text);
        // The occurrence, its views on the copies.
        Occurrence view();
    };
    Held mConsole;
    Held mSyslog;
    Step mRepliedFailed = Step::None; // a result line said the failure the FAIL line repeats
    // A line longer than the reader's chunk: its first piece, until its last.
    std::string mLong;
    bool mInLong = false;
    long long mLongLength = 0;
    long long mLongNumber = 0;
    int mLongInput = 0;
};

} // namespace rdxtrace
