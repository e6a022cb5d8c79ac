// rdxhost: plays the controller's module host and both clients, loads the module library
// as the host does, and runs a script (or the built-in demo) against the simulated engine.
// stdout carries only the transcript; trace lines and messages go to stderr.
#include "harness/diagram.h"
#include "rdxhost/host.h"
#include "harness/requests.h"
#include "harness/script.h"
#include "harness/text.h"
#include "harness/trace_settings.h"
#include "rdxhost/transcript.h"

#include "platform/platform.h"
#include "platform/sim/engine.h"
#include "interfaces/win32.h"
#include "rdx/version.h"
#include "common/options.h"
#include "common/stop_signals.h"
#include "rdxhost/help.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <thread>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The help (help.txt), with each client's requests and the engine controls from their tables.
std::string usage() {
    std::string text(rdxhost::kHelp);
    const auto put = [&text](const std::string& name, const std::string& lines) {
        const std::string marker = "{" + name + "}\n";
        const std::size_t at = text.find(marker);
        if (at != std::string::npos) text.replace(at, marker.size(), lines);
    };
    for (const rdxhost::RequestSet& set : rdxhost::requestSets())
        put(std::string(set.word) + " requests", rdxhost::requestsHelp(set.client));
    put("engine controls", rdxhost::engineControlsHelp());
    return text;
}

// A day: longer is a mistake, and the clock's conversion of it stays far from overflow.
constexpr long long kMaxTimeoutMs = 24LL * 3600 * 1000;

struct Options {
    std::string module;
    std::string script; // empty: the demo
    std::string diagram;
    bool json = false;
    bool manualClock = false;
    bool quiet = false;
    long long timeoutMs = 5000;
    long long traceLevel = -1; // -1: from DUS_TRACE_LEVEL
};

// Always 2, the status of wrong arguments.
int usageError(const std::string& message) {
    return rdxtools::usageError("rdxhost", message);
}

// Asks the system for the program's real path first, because argv0 may be a bare name found
// through PATH and would then say nothing about the folder.
std::filesystem::path executableFolder(const char* argv0) {
#if defined(_WIN32)
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A path that does not fit is cut and reported with a length of MAX_PATH, so only a shorter
    // length means a complete path.
    if (length > 0 && length < MAX_PATH) return std::filesystem::path(path).parent_path();
#else
    std::error_code error;
    // The link leads to the file that is running, even when the program was started through a
    // symbolic link. Without /proc the call reports an error and the fallback below is used.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) return self.parent_path();
#endif
    // Last resort: a relative argv0 is resolved against the current folder, which is right only if
    // the program was started by path.
    return std::filesystem::absolute(argv0).parent_path();
}

std::string defaultModule(const char* argv0) {
#if defined(_WIN32)
    return (executableFolder(argv0) / "rdx_protocols.dll").string();
#else
    // A program in /opt/x/bin gives /opt/x/lib/librdx_protocols.so. The ".." is folded as text
    // only, so the disk is not consulted and links in the path are not followed.
    return (executableFolder(argv0) / ".." / "lib" / "librdx_protocols.so").lexically_normal().string();
#endif
}

// Settings the run needs and the environment left unset. Credentials made here are never
// printed; only their names are.
void completeSettings(bool quiet) {
    const zell::platform::sim::Credentials throwaway = zell::platform::sim::throwawayCredentials();
    // The table points into throwaway, which therefore has to stay alive until the loop is done.
    const std::pair<const char*, const std::string*> credentials[] = {
        {"RDX_ADMIN_USER", &throwaway.user},
        {"RDX_ADMIN_CODE", &throwaway.code},
        {"RDX_DEVICE_SECRET", &throwaway.secret}};
    std::string made;
    for (const auto& [name, value] : credentials) {
        // A value from the environment wins; each credential is decided by itself, so a run may
        // mix given and made ones.
        if (zell::platform::getSetting(name) != nullptr) continue;
        zell::platform::setSetting(name, *value);
        // Builds a list of names such as "RDX_ADMIN_USER, RDX_DEVICE_SECRET"; the values are kept
        // out of it because it is printed.
        made += std::string(made.empty() ? "" : ", ") + name;
    }
    if (!made.empty() && !quiet)
        std::cerr << "rdxhost: " << made << " not set: using throwaway values for this run\n";
    for (const char* address : {"RDX_ENGINE_ADDRESS", "RDX_CONTROLLER_ADDRESS"})
        if (zell::platform::getSetting(address) == nullptr) zell::platform::setSetting(address, "127.0.0.1");
    // This one goes through setLocalEngine() and not setSetting(), unlike the addresses above.
    if (zell::platform::getSetting("RDX_LOCAL_ENGINE") == nullptr) zell::platform::setLocalEngine(1);
}

bool readScript(const std::string& name, std::string& text, std::string& problem) {
    // The default reason, for the returns below that report only a bad stream. The other failures
    // replace it, and it means nothing when the result is true.
    problem = "read error";
    try {
        if (name == "-") {
            text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
            // Reaching the end of the input is the normal way to finish, so only the bad bit
            // counts as a failure. An empty input is read successfully as an empty script.
            return !std::cin.bad();
        }
        std::error_code error;
        // On Linux a directory can be opened as a file and fails only when read, so it is ruled
        // out first to give a clear message.
        if (std::filesystem::is_directory(name, error)) {
            problem = "it is a directory";
            return false;
        }
        // Binary mode hands the parser the file's bytes as they are, with no translation of line
        // ends on Windows.
        std::ifstream file(name, std::ios::binary);
        if (!file) {
            // The failed open does not say why, so a second look tells a missing file from one
            // that exists but cannot be opened.
            problem = std::filesystem::exists(name, error) ? "cannot open it" : "no such file";
            return false;
        }
        text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        return !file.bad();
    } catch (const std::exception& exception) {
        // Whatever the stream library throws on an odd file is still a file not read.
        problem = exception.what();
        return false;
    }
}

// Commands the options rule out are refused with the script's other errors, before
// anything runs.
std::optional<rdxhost::ScriptError> checkAgainstOptions(const rdxhost::Script& script,
                                                        const Options& options) {
    for (const rdxhost::Command& command : script.commands)
        if (command.is<rdxhost::command::Advance>() && !options.manualClock)
            return rdxhost::ScriptError{command.line, "expected --clock manual for \"advance\""};
    return std::nullopt;
}

constexpr rdxtools::KnownOption kOptions[] = {
    {"--module", 0, true},     {"--script", 0, true}, {"--json", 0, false},       {"--diagram", 0, true},
    {"--timeout-ms", 0, true}, {"--clock", 0, true},  {"--trace-level", 0, true}, {"--quiet", 'q', false}};

// The arguments as options; false (after the message) on wrong ones.
bool readOptions(const rdxtools::CommandLine& line, Options& options, bool& moduleGiven) {
    const auto wrong = [](const std::string& message) { return usageError(message) == 0; };
    if (line.operands.size() > 1) return wrong("the script is given twice");
    if (!line.operands.empty()) {
        if (line.operands.front().empty()) return wrong("an empty argument");
        options.script = line.operands.front();
    }
    for (const rdxtools::GivenOption& option : line.options) {
        const std::string_view name = option.name;
        const std::string& text = option.value;
        if (name == "--json") {
            options.json = true;
        } else if (name == "--quiet") {
            options.quiet = true;
        } else if (name == "--module") {
            options.module = text;
            moduleGiven = true;
        } else if (name == "--script") {
            if (!options.script.empty() || !line.operands.empty()) return wrong("the script is given twice");
            if (text.empty()) return wrong("--script needs a file name or -");
            options.script = text;
        } else if (name == "--diagram") {
            if (text.empty()) return wrong("--diagram needs a file name");
            options.diagram = text;
        } else if (name == "--timeout-ms" || name == "--trace-level") {
            const bool timeout = name == "--timeout-ms";
            const long long max = timeout ? kMaxTimeoutMs : 2;
            errno = 0;
            char* end = nullptr;
            const long long number = std::strtoll(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || errno != 0 || number < 0 || number > max)
                return wrong(std::string(name) + " needs a number from 0 to " + std::to_string(max) +
                             ", found \"" + rdxtext::printable(text, 40) + "\"");
            (timeout ? options.timeoutMs : options.traceLevel) = number;
        } else if (name == "--clock") {
            if (text != "real" && text != "manual") return wrong("--clock needs real or manual");
            options.manualClock = text == "manual";
        }
    }
    return true;
}

// The result line of a run that ended before it began, as the transcript would end.
int endedBeforeRunAlone(const Options& options, int status, const std::string& reason) {
    const rdxhost::Event result = rdxhost::event::Result{status, reason};
    const std::string line = (options.json ? rdxhost::toJson(result) : rdxhost::toReadable(result)) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return rdxtools::finishOutput("rdxhost", "the transcript", status);
}

// The diagram of what the transcript holds; false (after the message) when it could not
// be written whole.
bool writeDiagram(const std::string& path, const std::vector<rdxhost::Event>& events,
                  const std::string& title) {
    std::ofstream page(path, std::ios::binary | std::ios::trunc);
    rdxhost::writeDiagramPage(page, events, title);
    page.close();
    if (page) return true;
    std::cerr << "rdxhost: cannot write the diagram " << rdxtext::printable(path) << "\n";
    return false;
}

// The process's end, taken once: by main or by a signal that stops it.
struct RunEnd {
    std::mutex mutex;
    bool taken = false;
    const Options* options = nullptr; // set before signals are watched
    rdxhost::Host* host = nullptr;
    std::string title;

    void attach(rdxhost::Host& running, std::string name) {
        const std::lock_guard<std::mutex> lock(mutex);
        host = &running;
        title = std::move(name);
    }
    // False when the other side took it (and ends the process).
    bool take(rdxhost::Host** running = nullptr) {
        const std::lock_guard<std::mutex> lock(mutex);
        if (taken) return false;
        taken = true;
        if (running != nullptr) *running = host;
        return true;
    }
};

RunEnd gRunEnd;

// The status the transcript's loss overrides.
int withTranscript(rdxhost::Host& host, int status) {
    if (const int error = host.transcript().lostError(); error != 0) {
        std::cerr << "rdxhost: cannot write the transcript: " << std::strerror(error) << "\n";
        return rdxtools::kLostOutputStatus;
    }
    return rdxtools::finishOutput("rdxhost", "the transcript", status);
}

// The end another thread has taken: it ends the process.
[[noreturn]] void endAtOnceLater() {
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

[[noreturn]] void endAtOnce(int status) {
    std::cout.flush();
    std::cerr.flush();
    // Not every stream: stdin's lock may be held by a read that never returns.
    std::fflush(stdout);
    std::fflush(stderr);
#if defined(_WIN32)
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status)); // ExitProcess runs them
#endif
    std::_Exit(status);
}

// A signal stops the run as a failed step does: the transcript ends with the result, the
// diagram of what ran is written, and the process ends at once, the module left as it is
// (a release could wait for it for ever).
void stopRun(int signal) {
    const char* const name = rdxtools::stopSignalName(signal);
    rdxhost::Host* running = nullptr;
    if (!gRunEnd.take(&running)) return;
    if (running == nullptr) {
        // Before the run (reading its script): nothing of the module is loaded.
        std::cerr << "rdxhost: interrupted by " << name << " before the run\n";
        endAtOnce(endedBeforeRunAlone(*gRunEnd.options, 128 + signal,
                                      std::string("interrupted by ") + name + " before the run"));
    }
    rdxhost::Host& host = *running;
    std::string reason = std::string("interrupted by ") + name;
    for (const rdxhost::Event& event : host.events())
        if (const auto* step = std::get_if<rdxhost::event::Step>(&event))
            reason = std::string("interrupted by ") + name + " at script line " + std::to_string(step->line);
    const int status = 128 + signal;
    std::cerr << "rdxhost: " << reason << "\n";
    host.transcript().end(rdxhost::event::Result{status, reason});
    bool written = true;
    if (!gRunEnd.options->diagram.empty())
        written = writeDiagram(gRunEnd.options->diagram, host.events(), gRunEnd.title);
    endAtOnce(withTranscript(host, written ? status : 2));
}

// The result line of a run that ended before it began, unless a signal ends the process.
int endedBeforeRun(const Options& options, int status, const std::string& reason) {
    if (!gRunEnd.take()) endAtOnceLater();
    return endedBeforeRunAlone(options, status, reason);
}

// The trace level and output the options ask for, over the settings.
void applyTraceOptions(const Options& options) {
    const bool levelGiven = options.traceLevel >= 0 || options.quiet;
    if (options.traceLevel >= 0) {
        zell::platform::setTraceLevel(static_cast<int>(options.traceLevel));
    } else if (options.quiet) {
        // Reports and syslog lines too: fatal reports still stand in the transcript.
        zell::platform::setTraceLevel(0);
        zell::platform::setTraceOutput(false);
    }
    if (!options.quiet) rdxtext::warnAboutTraceSettings("rdxhost", levelGiven, std::cerr);
}

// The script to run, read and checked; the error's text when there is none to run.
std::optional<std::string> takeScript(const Options& options, std::string& scriptName,
                                      rdxhost::Script& script) {
    std::string text;
    if (options.script.empty()) {
        text = std::string(rdxhost::demoScript());
    } else {
        scriptName = options.script == "-" ? "stdin" : rdxtext::printable(options.script);
        std::string problem;
        if (!readScript(options.script, text, problem))
            return "cannot read the script " + scriptName + ": " + problem;
    }
    script = rdxhost::parseScript(text);
    if (!script.error) script.error = checkAgainstOptions(script, options);
    if (script.error)
        return scriptName + " line " + std::to_string(script.error->line) + ": " + script.error->message;
    return std::nullopt;
}

bool diagramWritable(const std::string& diagram) {
    std::ofstream probe(diagram, std::ios::binary | std::ios::app);
    if (!probe) std::cerr << "rdxhost: cannot write the diagram " << rdxtext::printable(diagram) << "\n";
    return static_cast<bool>(probe);
}

} // namespace

int main(int argc, char** argv) {
    rdxtools::binaryStandardStreams();
    rdxtools::blockStopSignals();
    rdxtools::reportClosedPipes();
    const rdxtools::CommandLine line = rdxtools::parseCommandLine(argc, argv, kOptions);
    using Outcome = rdxtools::CommandLine::Outcome;
    if (line.outcome == Outcome::Wrong) return usageError(line.error);
    if (line.outcome == Outcome::Help) {
        std::cout << usage();
        return rdxtools::finishOutput("rdxhost", "the help", 0);
    }
    if (line.outcome == Outcome::Version) {
        rdx::printVersion("rdxhost");
        return rdxtools::finishOutput("rdxhost", "the version", 0);
    }
    Options options;
    bool moduleGiven = false;
    if (!readOptions(line, options, moduleGiven)) return rdxtools::kUsageStatus;
    gRunEnd.options = &options;
    rdxtools::watchStopSignals(stopRun);
    if (!moduleGiven) options.module = defaultModule(argv[0]);
    applyTraceOptions(options);

    std::string scriptName = "demo";
    rdxhost::Script script;
    if (const std::optional<std::string> message = takeScript(options, scriptName, script)) {
        std::cerr << "rdxhost: " << *message << "\n";
        return endedBeforeRun(options, 2, *message);
    }
    // Before the run: a diagram that cannot be written would waste it.
    if (!options.diagram.empty() && !diagramWritable(options.diagram)) return 2;

    completeSettings(options.quiet);
    rdxhost::Host host(options.json, std::chrono::milliseconds(options.timeoutMs), options.manualClock);
    gRunEnd.attach(host, "rdxhost: " + scriptName);
    std::string error;
    if (!host.load(options.module, error)) {
        if (!gRunEnd.take()) endAtOnceLater();
        std::cerr << "rdxhost: " << error << "\n";
        host.transcript().end(rdxhost::event::Result{2, error});
        return withTranscript(host, 2);
    }
    int status = host.run(script.commands);
    // A signal that came first ends the process itself.
    if (!gRunEnd.take()) endAtOnceLater();
    if (!options.diagram.empty() && !writeDiagram(options.diagram, host.events(), gRunEnd.title)) status = 2;
    status = withTranscript(host, status);
    // Static destructors would release what the platform holds of the unloaded library
    // (into code no longer there), or a module stuck mid-phase.
    if (host.mustEndAtOnce()) endAtOnce(status);
    return status;
}
