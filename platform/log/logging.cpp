// The logging service: trace lines, fatal reports, system events and the system log.
#include "platform/core/internal.h"
#include "platform/core/listeners.h"
#include "platform/platform.h"
#include "interfaces/logging.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace {
constexpr std::size_t kFormatBufferSize = 8192;
}

// Plain data, so that each thread's own message needs neither a constructor nor a
// destructor: a thread_local with either is a hazard in a DLL that is unloaded.
struct dus_message {
    bool heap;  // else the thread's own, handed out again once written
    bool taken; // the thread's own, between dus_trc_msg and dus_trc_log
    int level;
    std::size_t size;
    char text[kFormatBufferSize];
};

struct dus_report {
    zell::platform::LogRecord::Kind kind = zell::platform::LogRecord::Kind::Fatal;
    int code = 0;
    std::string text;
};

#if defined(_WIN32)
#include <windows.h>
namespace {
// Writing a line must not change what the caller reads from GetLastError afterwards.
struct KeepLastError {
    DWORD code = GetLastError();
    ~KeepLastError() { SetLastError(code); }
};
} // namespace
#else
namespace {
struct KeepLastError {};
} // namespace
#endif

namespace zell::platform {
namespace {

constexpr int kDefaultTraceLevel = 1;

// Formats into `out` (kFormatBufferSize bytes); what does not fit becomes the overflow text.
std::size_t formatInto(char* out, const char* format, va_list args) {
    const int n = format != nullptr ? std::vsnprintf(out, kFormatBufferSize, format, args) : -1;
    if (n >= 0 && static_cast<std::size_t>(n) < kFormatBufferSize) return static_cast<std::size_t>(n);
    const std::size_t size = std::strlen(zell::log::kFormatOverflowText);
    std::memcpy(out, zell::log::kFormatOverflowText, size);
    return size;
}

std::string formatV(const char* format, va_list args) {
    char buffer[kFormatBufferSize];
    return std::string(buffer, formatInto(buffer, format, args));
}

} // namespace

// The whole text must be a number: "2x" and "" give the default 1, while "250" gives 100 and "-3"
// gives 0. The clamp is done on the long, before the cast, so a huge value cannot wrap.
int traceLevelFromText(const char* value) {
    if (value == nullptr || *value == '\0') return kDefaultTraceLevel;
    char* end = nullptr;
    const long level = std::strtol(value, &end, 10);
    if (end == value || *end != '\0') return kDefaultTraceLevel;
    return level < 0 ? 0 : static_cast<int>(level > 100 ? 100 : level);
}

namespace {

int levelFromEnvironment() {
    return traceLevelFromText(std::getenv("DUS_TRACE_LEVEL"));
}

struct LogState {
    std::atomic<int> level{-1}; // -1: not read from the environment yet
    std::atomic<bool> output{true};
    std::atomic<std::uint64_t> fatals{0};
    std::atomic<std::uint64_t> messages{0};

    // Lines are written under the sinks' lock, so output and sinks agree on the order.
    detail::Listeners<LogRecord> sinks;
    std::FILE* file = nullptr;
    bool fileOpened = false;
    // Filled again for every line under the sinks' lock: their strings keep their room, so
    // a line costs no allocation once the longest has been written.
    LogRecord record;
    std::string line;
};

LogState& state() {
    // Never destroyed: lines are written while static destructors run.
    static LogState* s = new LogState;
    return *s;
}

// The level asked of trace_enabled on this thread, carried into the next message: the
// calling convention always asks right before building the message.
thread_local int tLastLevel = 0;

// Each thread builds its messages here; a second one built before the first is written
// goes to the heap.
thread_local dus_message tMessage;

// Has no lock of its own for file and fileOpened: it relies on being called from the action write
// gives to publish. The flag is set before the attempt, so a path that cannot be opened is tried
// once and stderr is used from then on.
std::FILE* outputFile(LogState& s) {
    if (!s.fileOpened) {
        s.fileOpened = true;
        if (const char* path = std::getenv("DUS_TRACE_FILE"); path != nullptr && *path != '\0')
            s.file = std::fopen(path, "a");
    }
    return s.file != nullptr ? s.file : stderr;
}

void appendNumber(std::string& out, long long value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void appendTag(std::string& out, const LogRecord& record) {
    switch (record.kind) {
    case LogRecord::Kind::Trace:
        out += '[';
        appendNumber(out, record.level);
        out += ']';
        return;
    case LogRecord::Kind::Fatal:
        out += "[FATAL]";
        return;
    case LogRecord::Kind::Event:
        out += "[EVENT]";
        return;
    case LogRecord::Kind::Syslog:
        out += "[SYSLOG]";
        return;
    }
    out += "[?]";
}

// Control characters are written as escapes, so one record is one line and a terminal
// never receives an escape sequence from a message text. U+0080 ... U+009F are C1
// controls to some terminals, so their UTF-8 forms are escaped as well.
void appendEscaped(std::string& out, std::string_view text) {
    const auto needsEscape = [](unsigned char c) { return c < 0x20 || c == 0x7f || c == 0xc2; };
    if (std::none_of(text.begin(), text.end(),
                     [&](char c) { return needsEscape(static_cast<unsigned char>(c)); })) {
        out += text;
        return;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto hex = [&](unsigned char c) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            hex(c);
        } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
            hex(c);
            hex(static_cast<unsigned char>(text[++i]));
        } else {
            out += static_cast<char>(c);
        }
    }
}

// Set by the active object whose thread this is; a thread without a name gets a number.
thread_local const std::string* tThreadName = nullptr;
thread_local unsigned tThreadNumber = 0;
std::atomic<unsigned> gThreadNumbers{0};

void appendThreadName(std::string& out) {
    if (tThreadName != nullptr) {
        appendEscaped(out, *tThreadName);
        return;
    }
    if (tThreadNumber == 0) tThreadNumber = gThreadNumbers.fetch_add(1) + 1;
    out += "thread ";
    appendNumber(out, tThreadNumber);
}

// time SP "(" thread ")" SP tag [SP component SP file ":" line SP function ":"] [SP text]
void writeLine(std::string& line, const LogRecord& record) {
    char time[zell::log::kTraceTimeSize];
    zell::log::writeTraceTime(detail::clockTime().count(), time);
    line.assign(time, sizeof time);
    line += " (";
    appendThreadName(line);
    line += ") ";
    appendTag(line, record);
    if (record.kind != LogRecord::Kind::Syslog) {
        line += ' ';
        line += record.component;
        line += ' ';
        line += record.file;
        line += ':';
        appendNumber(line, record.line);
        line += ' ';
        line += record.function;
        line += ':';
    }
    if (!record.text.empty()) {
        line += ' ';
        line += record.text;
    }
    line += '\n';
}

// Building a std::string from a null pointer is undefined, so null texts from C callers become
// empty ones.
const char* orEmpty(const char* text) {
    return text != nullptr ? text : "";
}

// What a line is made of, as the caller has it.
struct Entry {
    LogRecord::Kind kind = LogRecord::Kind::Trace;
    int level = 0;
    const char* file = nullptr;
    int line = 0;
    const char* function = nullptr;
    const char* component = nullptr;
    std::string_view text;
};

void fill(LogRecord& record, const Entry& entry) {
    record.kind = entry.kind;
    record.level = entry.level;
    record.file.assign(orEmpty(entry.file));
    record.line = entry.line;
    record.function.assign(orEmpty(entry.function));
    record.component.assign(orEmpty(entry.component));
    // Sinks see the text as it is written.
    record.text.clear();
    appendEscaped(record.text, entry.text);
    record.thread = std::this_thread::get_id();
}

void output(LogState& s, const LogRecord& record) {
    if (!s.output.load()) return;
    std::FILE* out = outputFile(s);
    writeLine(s.line, record);
    std::fwrite(s.line.data(), 1, s.line.size(), out);
    std::fflush(out);
}

// Whether this thread is inside a sink's call: a line the sink writes then gets a record of
// its own, the shared one still being handed to the sinks.
thread_local bool tInSinks = false;

void write(const Entry& entry) {
    LogState& s = state();
    if (tInSinks) {
        LogRecord record;
        fill(record, entry);
        s.sinks.publish(record, [&] { output(s, record); });
        return;
    }
    struct InSinks {
        InSinks() { tInSinks = true; }
        ~InSinks() { tInSinks = false; }
        InSinks(const InSinks&) = delete;
        InSinks& operator=(const InSinks&) = delete;
    } const inSinks;
    // Filled once the lock is held: another thread's sinks may still be reading it.
    s.sinks.publish(s.record, [&] {
        fill(s.record, entry);
        output(s, s.record);
    });
}

Entry entryAt(LogRecord::Kind kind, const char* file, int line, const char* function, const char* component) {
    Entry entry;
    entry.kind = kind;
    entry.file = file;
    entry.line = line;
    entry.function = function;
    entry.component = component;
    return entry;
}

// Asked anew at each fatal report, through getSetting, so an override set by a test takes effect.
// Only the exact text "1" turns it on.
bool abortOnFatal() {
    const char* value = getSetting("DUS_FATAL_ABORT");
    return value != nullptr && std::string(value) == "1";
}

} // namespace

int addLogSink(LogSink sink) {
    return state().sinks.add(std::move(sink));
}

void removeLogSink(int id) {
    state().sinks.remove(id);
}

void setTraceLevel(int level) {
    // A negative level must not be stored, since -1 means unread and traceLevel would then go back
    // to the environment.
    state().level.store(level < 0 ? 0 : level);
}

int traceLevel() {
    LogState& s = state();
    int level = s.level.load();
    if (level < 0) {
        int unread = -1;
        // Stores the environment's level only if the field is still -1, so a setTraceLevel from
        // another thread in between wins. The second load returns whichever value was kept.
        s.level.compare_exchange_strong(unread, levelFromEnvironment());
        level = s.level.load();
    }
    return level;
}

void setTraceOutput(bool enabled) {
    state().output.store(enabled);
}

std::uint64_t fatalCount() {
    return state().fatals.load();
}

std::uint64_t traceMessageCount() {
    return state().messages.load();
}

namespace detail {

ThreadNameScope::ThreadNameScope(const std::string& name) : mPrevious(std::exchange(tThreadName, &name)) {}

ThreadNameScope::~ThreadNameScope() {
    tThreadName = mPrevious;
}

} // namespace detail

} // namespace zell::platform

namespace zell::log {

std::string formatMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = zell::platform::formatV(format, args);
    va_end(args);
    return text;
}

} // namespace zell::log

using zell::platform::LogRecord;

extern "C" {

int trace_enabled(int level) {
    // Declared first and so destroyed last, after the other locals are gone; the same holds in the
    // functions below.
    [[maybe_unused]] const KeepLastError keep;
    // A refused level leaves tLastLevel as it was.
    if (level < 1 || level > zell::platform::traceLevel()) return 0;
    zell::platform::tLastLevel = level;
    return 1;
}

dus_msg_t dus_trc_msg(const char* format, ...) {
    [[maybe_unused]] const KeepLastError keep;
    zell::platform::state().messages.fetch_add(1);
    dus_message* message = &zell::platform::tMessage;
    if (message->taken) {
        message = new dus_message;
        message->heap = true;
    } else {
        message->heap = false;
        message->taken = true;
    }
    message->level = zell::platform::tLastLevel;
    va_list args;
    va_start(args, format);
    message->size = zell::platform::formatInto(message->text, format, args);
    va_end(args);
    return message;
}

void dus_trc_log(const char* file, int line, const char* function, const char* component, dus_msg_t message) {
    [[maybe_unused]] const KeepLastError keep;
    if (message == nullptr) return;
    auto entry = zell::platform::entryAt(LogRecord::Kind::Trace, file, line, function, component);
    entry.level = message->level;
    entry.text = std::string_view(message->text, message->size);
    zell::platform::write(entry);
    if (message->heap)
        delete message;
    else
        message->taken = false;
}

dus_report_t dus_sds_fatal(int kind, int code, const char* format, ...) {
    [[maybe_unused]] const KeepLastError keep;
    (void)kind;
    auto* report = new dus_report;
    report->kind = LogRecord::Kind::Fatal;
    report->code = code;
    va_list args;
    va_start(args, format);
    report->text = zell::platform::formatV(format, args);
    va_end(args);
    return report;
}

// The text is taken as it is, not as a format, so percent signs need no doubling.
dus_report_t dus_sds_event(int kind, const char* text) {
    [[maybe_unused]] const KeepLastError keep;
    auto* report = new dus_report;
    report->kind = LogRecord::Kind::Event;
    report->code = kind;
    report->text = zell::platform::orEmpty(text);
    return report;
}

void dus_sds_log(const char* file, int line, const char* function, const char* component,
                 dus_report_t report) {
    [[maybe_unused]] const KeepLastError keep;
    if (report == nullptr) return;
    auto entry = zell::platform::entryAt(report->kind, file, line, function, component);
    entry.text = report->text;
    const bool fatal = entry.kind == LogRecord::Kind::Fatal;
    if (fatal) zell::platform::state().fatals.fetch_add(1);
    zell::platform::write(entry);
    delete report;
    if (fatal && zell::platform::abortOnFatal()) std::abort();
}

void dus_syslog(const char* text) {
    [[maybe_unused]] const KeepLastError keep;
    zell::platform::Entry entry;
    entry.kind = LogRecord::Kind::Syslog;
    entry.text = zell::platform::orEmpty(text);
    zell::platform::write(entry);
}

} // extern "C"
