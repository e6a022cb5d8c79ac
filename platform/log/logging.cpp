// The logging service: trace lines, fatal reports, system events and the system log.
#include "platform/core/internal.h"
#include "platform/core/listeners.h"
#include "platform/platform.h"
#include "interfaces/logging.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

struct dus_message {
    int level = 0;
    std::string text;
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

constexpr std::size_t kFormatBufferSize = 8192;
constexpr int kDefaultTraceLevel = 1;

std::string formatV(const char* format, va_list args) {
    if (format == nullptr) return zell::log::kFormatOverflowText;
    char buffer[kFormatBufferSize];
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof buffer) return zell::log::kFormatOverflowText;
    return std::string(buffer, static_cast<std::size_t>(n));
}

} // namespace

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
};

LogState& state() {
    // Never destroyed: lines are written while static destructors run.
    static LogState* s = new LogState;
    return *s;
}

// The level asked of trace_enabled on this thread, carried into the next message: the
// calling convention always asks right before building the message.
thread_local int tLastLevel = 0;

std::FILE* outputFile(LogState& s) {
    if (!s.fileOpened) {
        s.fileOpened = true;
        if (const char* path = std::getenv("DUS_TRACE_FILE"); path != nullptr && *path != '\0')
            s.file = std::fopen(path, "a");
    }
    return s.file != nullptr ? s.file : stderr;
}

std::string tag(const LogRecord& record) {
    switch (record.kind) {
    case LogRecord::Kind::Trace:
        return "[" + std::to_string(record.level) + "]";
    case LogRecord::Kind::Fatal:
        return "[FATAL]";
    case LogRecord::Kind::Event:
        return "[EVENT]";
    case LogRecord::Kind::Syslog:
        return "[SYSLOG]";
    }
    return "[?]";
}

// Control characters are written as escapes, so one record is one line and a terminal
// never receives an escape sequence from a message text. U+0080 ... U+009F are C1
// controls to some terminals, so their UTF-8 forms are escaped as well.
std::string escapedControls(std::string text) {
    const auto needsEscape = [](unsigned char c) { return c < 0x20 || c == 0x7f || c == 0xc2; };
    if (std::none_of(text.begin(), text.end(),
                     [&](char c) { return needsEscape(static_cast<unsigned char>(c)); }))
        return text;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() + 16);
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
    return out;
}

// Set by the active object whose thread this is; a thread without a name gets a number.
thread_local const std::string* tThreadName = nullptr;
thread_local unsigned tThreadNumber = 0;
std::atomic<unsigned> gThreadNumbers{0};

std::string threadName() {
    if (tThreadName != nullptr) return escapedControls(*tThreadName);
    if (tThreadNumber == 0) tThreadNumber = gThreadNumbers.fetch_add(1) + 1;
    return "thread " + std::to_string(tThreadNumber);
}

std::string isoTime(std::chrono::milliseconds sinceEpoch) {
    char out[zell::log::kTraceTimeSize];
    zell::log::writeTraceTime(sinceEpoch.count(), out);
    return std::string(out, sizeof out);
}

// time SP "(" thread ")" SP tag [SP component SP file ":" line SP function ":"] [SP text]
std::string lineOf(const LogRecord& record) {
    std::string line = isoTime(detail::clockTime()) + " (" + threadName() + ") " + tag(record);
    if (record.kind != LogRecord::Kind::Syslog) {
        line += " " + record.component + " " + record.file + ":" + std::to_string(record.line) + " " +
                record.function + ":";
    }
    if (!record.text.empty()) line += " " + record.text;
    line += "\n";
    return line;
}

void write(LogRecord record) {
    record.thread = std::this_thread::get_id();
    // Sinks see the text as it is written.
    record.text = escapedControls(std::move(record.text));
    LogState& s = state();
    s.sinks.publish(record, [&] {
        if (!s.output.load()) return;
        std::FILE* out = outputFile(s);
        const std::string line = lineOf(record);
        std::fwrite(line.data(), 1, line.size(), out);
        std::fflush(out);
    });
}

const char* orEmpty(const char* text) {
    return text != nullptr ? text : "";
}

LogRecord recordAt(LogRecord::Kind kind, const char* file, int line, const char* function,
                   const char* component) {
    LogRecord record;
    record.kind = kind;
    record.file = orEmpty(file);
    record.line = line;
    record.function = orEmpty(function);
    record.component = orEmpty(component);
    return record;
}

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
    state().level.store(level < 0 ? 0 : level);
}

int traceLevel() {
    LogState& s = state();
    int level = s.level.load();
    if (level < 0) {
        int unread = -1;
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
    [[maybe_unused]] const KeepLastError keep;
    if (level < 1 || level > zell::platform::traceLevel()) return 0;
    zell::platform::tLastLevel = level;
    return 1;
}

dus_msg_t dus_trc_msg(const char* format, ...) {
    [[maybe_unused]] const KeepLastError keep;
    zell::platform::state().messages.fetch_add(1);
    auto* message = new dus_message;
    message->level = zell::platform::tLastLevel;
    va_list args;
    va_start(args, format);
    message->text = zell::platform::formatV(format, args);
    va_end(args);
    return message;
}

void dus_trc_log(const char* file, int line, const char* function, const char* component, dus_msg_t message) {
    [[maybe_unused]] const KeepLastError keep;
    if (message == nullptr) return;
    LogRecord record = zell::platform::recordAt(LogRecord::Kind::Trace, file, line, function, component);
    record.level = message->level;
    record.text = std::move(message->text);
    delete message;
    zell::platform::write(std::move(record));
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
    LogRecord record = zell::platform::recordAt(report->kind, file, line, function, component);
    record.text = std::move(report->text);
    delete report;
    const bool fatal = record.kind == LogRecord::Kind::Fatal;
    if (fatal) zell::platform::state().fatals.fetch_add(1);
    zell::platform::write(std::move(record));
    if (fatal && zell::platform::abortOnFatal()) std::abort();
}

void dus_syslog(const char* text) {
    [[maybe_unused]] const KeepLastError keep;
    LogRecord record;
    record.kind = LogRecord::Kind::Syslog;
    record.text = zell::platform::orEmpty(text);
    zell::platform::write(std::move(record));
}

} // extern "C"
