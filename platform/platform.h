#pragma once
// What hosts and tests use of our platform beyond the interfaces the module calls:
// log capture, the journal, quiescence, the manual clock, the module host driver.
#include "interfaces/platform_api.h"

ZELL_PLATFORM_API_BEGIN

#include "interfaces/active_object.h"
#include "interfaces/timeservice.h"
#include "interfaces/vel2.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace zell::platform {

// ---- logging -------------------------------------------------------------------------

struct LogRecord {
    enum class Kind { Trace, Fatal, Event, Syslog };
    Kind kind = Kind::Trace;
    int level = 0; // trace level; 0 for reports
    std::string file;
    int line = 0;
    std::string function;
    std::string component;
    std::string text;
    std::thread::id thread;
};
using LogSink = std::function<void(const LogRecord&)>;

// Sinks see every written line and report, from any thread.
ZELL_PLATFORM_API int addLogSink(LogSink sink);
ZELL_PLATFORM_API void removeLogSink(int id);
// Level 0 none, 1, 2. Default from DUS_TRACE_LEVEL (read once), else 1.
ZELL_PLATFORM_API void setTraceLevel(int level);
ZELL_PLATFORM_API int traceLevel();
// The level a DUS_TRACE_LEVEL text gives: a decimal clamped to 0 ... 100, else the default.
ZELL_PLATFORM_API int traceLevelFromText(const char* text);
// Whether lines also go to stderr (or DUS_TRACE_FILE). Default true.
ZELL_PLATFORM_API void setTraceOutput(bool enabled);
ZELL_PLATFORM_API std::uint64_t fatalCount();
// How often dus_trc_msg was called: proves the gate.
ZELL_PLATFORM_API std::uint64_t traceMessageCount();

// ---- journal -------------------------------------------------------------------------

using JournalArg = std::variant<long long, bool, std::string>;
struct JournalEntry {
    std::uint64_t seq = 0;
    std::string call; // "<service>.<operation>"
    std::vector<JournalArg> args;
    std::thread::id thread;
};

class ZELL_PLATFORM_API Journal {
public:
    void record(std::string call, std::vector<JournalArg> args = {});
    // Whether an entry recorded now is kept or seen by a listener: callers on hot paths
    // ask first, and build nothing when it is not.
    bool recording() const;
    std::vector<JournalEntry> entries() const;
    std::vector<std::string> calls() const;
    void clear();
    // Bounded: oldest entries are dropped past the capacity (default 100000).
    void setCapacity(std::size_t capacity);
    void setEnabled(bool enabled);
    int addListener(std::function<void(const JournalEntry&)> listener);
    void removeListener(int id);
};
ZELL_PLATFORM_API Journal& journal();
ZELL_PLATFORM_API std::string toHex(const std::vector<std::uint8_t>& bytes);
ZELL_PLATFORM_API std::string toString(const JournalArg& arg); // numbers in decimal, strings as they are

// ---- quiescence ----------------------------------------------------------------------

// Work in flight: queued or running tasks, and service answers that are due.
ZELL_PLATFORM_API void beginWork();
ZELL_PLATFORM_API void endWork();
// Until nothing is in flight, checked repeatedly until stable. False on time-out.
ZELL_PLATFORM_API bool waitQuiescent(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
// The same, with as many pieces of work in flight as `excused` answers not counted: work the
// caller knows waits for the engine (an echo that is never answered, and what is queued
// behind it), which no wait could see end.
ZELL_PLATFORM_API bool waitQuiescentExcept(const std::function<std::size_t()>& excused,
                                           std::chrono::milliseconds timeout);

// ---- active objects ------------------------------------------------------------------

// A real active object (used by the default factory and by the simulated services).
ZELL_PLATFORM_API std::shared_ptr<zell::iface::ao::IActiveObject> makeActiveObject(const std::string& name);
ZELL_PLATFORM_API void
setObjectFactory(std::shared_ptr<zell::iface::ao::IObjectFactory> factory); // empty: default

// ---- time ----------------------------------------------------------------------------

// Callbacks come on the thread that calls cancelTimer, advance or a release, never inside
// the clock's lock. Held answers are not work in flight (waitQuiescent does not wait for
// them): the test releases them; those still held when the clock goes are dropped unsaid.
class ManualTimeService : public zell::proglibs::timeservice::ITimeService {
public:
    // Fires the timers due by now + delta in due order, those its callbacks start included.
    // A callback sees, and starts timers from, the time it is due at; every other thread
    // sees an advance under way as done (now() and new timers from its end), so what an
    // expiry's task starts is due from the same time however the threads meet.
    virtual void advance(std::chrono::milliseconds delta) = 0;
    virtual std::size_t pendingTimers() const = 0;
    virtual std::chrono::milliseconds now() const = 0;

    // How cancelTimer answers a timer it took out of the table: AtOnce calls timerCancelled
    // inside cancelTimer (the default); Held keeps it until releaseCancels; Never lets go of
    // the notification without a word.
    enum class CancelAnswer { AtOnce, Held, Never };
    virtual void setCancelAnswer(CancelAnswer answer) = 0;
    // Calls every held timerCancelled, in the order cancelled; returns how many.
    virtual std::size_t releaseCancels() = 0;
    virtual std::size_t heldCancels() const = 0;

    // While true, advance takes each due timer out of the table (cancelTimer then finds
    // nothing) but keeps its timerExpired until releaseExpiries. Default false; turning it
    // off releases nothing.
    virtual void setHoldExpiries(bool hold) = 0;
    // Calls every held timerExpired, in due order; timers those callbacks start fire on a
    // later advance. Returns how many.
    virtual std::size_t releaseExpiries() = 0;
    virtual std::size_t heldExpiries() const = 0;
};
ZELL_PLATFORM_API std::shared_ptr<ManualTimeService> makeManualTimeService();
ZELL_PLATFORM_API std::shared_ptr<zell::proglibs::timeservice::ITimeService> makeRealTimeService();
// What the connector's getTimeService answers; empty: the default real one.
ZELL_PLATFORM_API void setTimeService(std::shared_ptr<zell::proglibs::timeservice::ITimeService> service);

// ---- connector -----------------------------------------------------------------------

// Error codes reported through the connector's error reporter, in order: the last
// kReportedErrors of them.
inline constexpr std::size_t kReportedErrors = 1024;
ZELL_PLATFORM_API std::vector<int> reportedErrors();
// Overrides RDX_LOCAL_ENGINE; -1 restores the setting.
ZELL_PLATFORM_API void setLocalEngine(int mode);

// ---- module host ---------------------------------------------------------------------

enum class Phase { Register, Connect, Disconnect, Terminate };
ZELL_PLATFORM_API const char* toString(Phase phase);
struct ConfirmRecord {
    std::string call; // "confirmConnectModule"
    std::thread::id thread;
};
// Runs the phase operation and waits for its confirm. False on time-out.
ZELL_PLATFORM_API bool runPhase(zell::iface::vel2::IModule& module, Phase phase,
                                std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
// The last kConfirmRecords confirms, in order.
inline constexpr std::size_t kConfirmRecords = 1024;
ZELL_PLATFORM_API std::vector<ConfirmRecord> confirms();
ZELL_PLATFORM_API int addConfirmListener(std::function<void(const ConfirmRecord&)> listener);
ZELL_PLATFORM_API void removeConfirmListener(int id);

// ---- settings ------------------------------------------------------------------------

// The environment, read once per name. Tests override with setSetting/clearSettings.
ZELL_PLATFORM_API const char* getSetting(const char* name); // nullptr when unset
ZELL_PLATFORM_API void setSetting(const std::string& name, const std::string& value);
ZELL_PLATFORM_API void unsetSetting(const std::string& name);
ZELL_PLATFORM_API void clearSettingOverrides();
// Setting reports (zell::iface::settings::firstReport) are given again. Changing a setting
// does it for that setting; clearSettingOverrides for all.
ZELL_PLATFORM_API void forgetSettingReports();

// ---- whole platform ------------------------------------------------------------------

// Back to a fresh state between tests: simulated engine, journal, confirms, errors,
// connector handles, time service and overrides. Waits for quiescence first.
ZELL_PLATFORM_API void resetPlatform();

// At the end of a process: resets the platform, then lets its own threads go (the
// simulated services', the default timer's) and, on Windows, ends the pool's parked
// threads and waits for them. Wine can crash while it kills the threads of an exiting
// process. Threads still owned elsewhere (a module not released) stay. Used again, the
// platform makes new threads.
ZELL_PLATFORM_API void endPlatformThreads();

} // namespace zell::platform

ZELL_PLATFORM_API_END
