#pragma once
// What a trace says happened: occurrences (an attempt, a port step, a retry, a power
// state, a fatal report, ...) in the order of the lines, and a summary of the whole.

#include "rdx-trace/reader.h"

#include <array>
#include <cstddef>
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
    Dropped,
    Problem,
    Fatal,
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
    int input = 0; // which of the inputs (from 0)
    long long line = 0;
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

struct Summary {
    long long lines = 0;
    long long attempts = 0;
    long long connected = 0;
    long long retries = 0;
    long long gaveUp = 0;
    long long fatals = 0;
    long long connectionErrors = 0;
    long long stale = 0;
    long long pings = 0;
    long long pingFailures = 0;
    long long powerChanges = 0;
    long long unplaced = 0;
    long long cut = 0;
    long long unstamped = 0;
    int traceLevel = 0; // the highest level of any line
    std::array<long long, kSteps> failedSteps{};
    bool timed = false;
    long long first = 0;
    long long last = 0;
    long long timeToConnect = -1; // first connect request to the first connection
    long long longestOutage = -1; // a request or a loss until connected, or the end
    bool outageOpen = false;      // the longest is still going on at the end
    // What the trace cannot tell, at its level or in its layout.
    std::vector<std::string_view> unknown() const;
};

class Rebuilder {
public:
    using Emit = std::function<void(const Occurrence&)>;
    explicit Rebuilder(Emit emit) : mEmit(std::move(emit)) {}

    // One raw line of input `input`, its line number there; `cut` when the input ended
    // inside it, `tooLong` for a piece of a line beyond the reader's chunk.
    void add(std::string_view raw, int input, long long number, bool cut = false, bool tooLong = false);
    // Closes what is still open (an outage up to the last line).
    const Summary& finish();
    const Summary& summary() const { return mSummary; }

private:
    void place(const Line& line, Occurrence& o);
    void placeAccessor(const Line& line, std::string_view name, Occurrence& o);
    void emit(Occurrence& o);
    void unplaced(std::string_view raw, std::string_view reason, int input, long long number);
    void stepReply(const Line& line, Step step, std::string_view resultText, Occurrence& o);
    void outageFrom(long long time);
    void outageTo(long long time);

    Emit mEmit;
    Summary mSummary;
    const Line* mLine = nullptr;
    long long mAttempt = 0;
    long long mAttemptStart = 0;
    Step mStep = Step::None;
    long long mStepStart = 0;
    bool mRetryPending = false;
    long long mRetryScheduledAt = 0;
    bool mConnected = false;
    bool mOutage = false;
    long long mOutageStart = 0;
    bool mRequested = false;
    long long mFirstRequest = 0;
    int mPhase = 0; // 0 none, 1 connect, 2 disconnect
};

} // namespace rdxtrace
