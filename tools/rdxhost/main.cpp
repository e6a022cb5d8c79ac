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

#include <csignal>

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

namespace {

constexpr const char* kUsage =
    R"(Usage: rdxhost [--module PATH] [--script FILE|-] [--json] [--diagram FILE.html]
               [--timeout-ms N] [--clock real|manual] [--trace-level N] [--quiet|-q]
               [--] [FILE|-]
       rdxhost --help|-h|--version

Loads the module library as the controller's module host does, fetches its module with
GetVel2Module("RDX_PROTOCOLS Module"), plays both of its clients and runs a script against
the simulated engine that stands behind every platform service. Without --script it runs
the built-in demo, which walks the whole system.

Options:
  --module PATH     the module library (default: the one built beside rdxhost,
                    <bin>/../lib/librdx_protocols.so or <bin>\rdx_protocols.dll)
  --script FILE     the script to run; "-" reads it from stdin (or name it last,
                    after "--" if it starts with "-")
  --json            the transcript as one JSON object a line
  --diagram FILE    also draw the run as a sequence diagram: one self-contained HTML
                    page holding the events as data and drawing the rows in view (as
                    SVG), an arrow per event with data-seq="N", N being the event's
                    line in the transcript; written whole even when interrupted
  --timeout-ms N    how long a phase's confirm or a wait may take, 0 to 86400000
                    (default 5000)
  --clock manual    timers run on a manual clock moved only by "advance" (default: real)
  --trace-level N   trace lines at level N (0 none, 1, 2), over DUS_TRACE_LEVEL
  --quiet, -q       no trace lines (unless --trace-level) and no notes on stderr;
                    errors are still written
  --help, -h        this text
  --version         the name and version (and the commit built from)
Options take their value as "--name value" or "--name=value"; "--" ends them;
--help and --version stand alone.

Order: a script reads top-down. Each line acts once the requests above it have
reached the platform (the module has carried out their tasks), without waiting for
the engine's answers: "engine pnp-status 2", a commit, "engine pnp-status 0", a
commit commits with 2 and then 0. What the engine does on its own threads (its
answers, the events "engine ..." injects) may still come after the next line; a
"wait" orders that too.

Script language: one command a line; a line or word starting with # is a comment (not
inside the texts that run to the end of the line). Numbers are decimal or 0x hex.
  phase register|connect|disconnect|terminate
                    run a host phase and wait for its confirm; after the connect phase
                    both clients take the module's interfaces from the connector and call
                    setClient
  controller <operation> [argument]
{controller requests}
  printer <operation>
{printer requests}
                    ("setClient" hands the client over again; "setClient empty" hands an
                    empty handle)
{engine controls}
  unload            the clients let go of the module's interfaces and the library is
                    unloaded, which releases the module; the engine goes on, and
                    later engine controls reach nothing of the module. Fails if the
                    platform still holds anything of the module (named on stderr and
                    in the transcript). A phase or client request after it is an error.
  unload now        the same at once, as a hasty host does: without waiting for the
                    requests above it or for the module to settle (what is held is
                    counted once it has)
  load              after "unload": loads the library again, which builds a fresh module
                    (the phases start over)
  wait              until every queue is idle and no service answer is due (timers,
                    answers withheld by "silent", an echo never answered and the
                    module's tasks queued behind it do not count)
  await <call>      until the module has made that platform call (a transcript
                    "platform" event, e.g. icmp.IcmpSendEcho2Ex) once more than the
                    earlier awaits of it took: for work a wait cannot see end, such as
                    a ping that is never answered
  advance <ms>      move the manual clock on (needs --clock manual)
  sleep <ms>        sleep for real

The reactive engine answers: standby (0x300) with YS_POWER level 3, low power (0x301,
level 2) with level 1, sleep (0x301, level 1) with level 0, and the start-up service's
reboot with the console line "EXT,+++ REBOOT +++". The engine link answers
connectDevice with onConnecting(1) then onConnected(1), and disconnectDevice with
onDisconnected, whether reactive or not.

Transcript, one line per event in the order they happened (--json form shown):
  {"kind":"step","line":7,"text":"controller sendFmvlRequest1"}
  {"kind":"client","to":"controller","call":"onTuifConnected","args":[1]}
  {"kind":"platform","call":"tuif.send","args":[256,768,4,"01000100"]}
  {"kind":"engine","call":"fmvl.reportStatus","args":[4,"Installed"]}
  {"kind":"fatal","function":"...","text":"..."}
  {"kind":"host","call":"confirmConnectModule"}
  {"kind":"error","text":"line 9: controller ping 10: the module library is unloaded"}
  {"kind":"result","exit":0,"reason":"every phase confirmed, ..."}
"step" is the script line about to run (the readable form shows "> command"; a wait
or await has none). "host" events are the phases' confirms, "libraryUnloaded" after
"unload" and "libraryLoaded" after "load". "platform" events are the journal of every
call the module makes into the platform; "engine" events are the firmware status and
transfer services' answers to the module (fmvl.reportStatus, transfer.disconnected). The last line is always the
result: the exit status and why. Credentials and the token never appear; the journal
holds their lengths only. Texts are written as they are when they are UTF-8; a text
that is not gets U+FFFD for each bad byte and its exact bytes in hex beside it
("textHex" beside "text", "argsHex" from argument index to hex).

Examples:
  A retry on a manual clock (rdxhost --clock manual --script FILE):
    phase register
    phase connect
    wait
    engine fail initAdminPort result
    controller connectAccessorDevice
    wait
    advance 10000     # the retry's timer fires; the ports are opened again
    wait
  A ping the engine never answers:
    engine icmp silent
    controller ping 1000
    await icmp.IcmpSendEcho2Ex
    engine icmp normal

Settings come from the environment. Unset credentials (RDX_ADMIN_USER, RDX_ADMIN_CODE,
RDX_DEVICE_SECRET) are replaced by throwaway ones for this run; unset RDX_ENGINE_ADDRESS
and RDX_CONTROLLER_ADDRESS become 127.0.0.1, and unset RDX_LOCAL_ENGINE becomes 1.
Trace lines go to stderr at DUS_TRACE_LEVEL (default 1).

After the last command, unless the script has unloaded it, the library is unloaded in
the same way (its calls then are left out of the transcript) and what the platform still
holds of the module is counted: clients held by the simulated services, the connector's
protocol handles, timers pending, ICMP handles and echoes.

SIGINT or SIGTERM stops the run as a failed step does: the module is left as it is, the
transcript ends with the result {"kind":"result","exit":130,"reason":"interrupted by
SIGINT at script line N"} (143 for SIGTERM), the diagram of what ran is written whole,
and the process ends with that status.

Exit status: 0 every phase confirmed, no fatal report, and nothing of the module held
once it was released; 1 a fatal report, a phase not confirmed, a wait not quiet within
the time-out, an await not met within it, anything held after the release, a call a
real service would refuse (the simulated one journals it as "accessor.fault"), a request
or a connect phase before the register phase, or a phase or request after "unload"
(each but a fatal report stops the script there); 2 a script that cannot be read or a
line of it that cannot (nothing runs then), wrong arguments, a transcript or diagram
that cannot be written (a full disk, a closed pipe: named on stderr), or a module that
does not load; 130 or 143 interrupted.
)";

// The help, with each client's requests and the engine controls from their tables.
std::string usage() {
    std::string text = kUsage;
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

std::filesystem::path executableFolder(const char* argv0) {
#if defined(_WIN32)
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) return std::filesystem::path(path).parent_path();
#else
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) return self.parent_path();
#endif
    return std::filesystem::absolute(argv0).parent_path();
}

std::string defaultModule(const char* argv0) {
#if defined(_WIN32)
    return (executableFolder(argv0) / "rdx_protocols.dll").string();
#else
    return (executableFolder(argv0) / ".." / "lib" / "librdx_protocols.so").lexically_normal().string();
#endif
}

// Settings the run needs and the environment left unset. Credentials made here are never
// printed; only their names are.
void completeSettings(bool quiet) {
    const zell::platform::sim::Credentials throwaway = zell::platform::sim::throwawayCredentials();
    const std::pair<const char*, const std::string*> credentials[] = {
        {"RDX_ADMIN_USER", &throwaway.user},
        {"RDX_ADMIN_CODE", &throwaway.code},
        {"RDX_DEVICE_SECRET", &throwaway.secret}};
    std::string made;
    for (const auto& [name, value] : credentials) {
        if (zell::platform::getSetting(name) != nullptr) continue;
        zell::platform::setSetting(name, *value);
        made += std::string(made.empty() ? "" : ", ") + name;
    }
    if (!made.empty() && !quiet)
        std::cerr << "rdxhost: " << made << " not set: using throwaway values for this run\n";
    for (const char* address : {"RDX_ENGINE_ADDRESS", "RDX_CONTROLLER_ADDRESS"})
        if (zell::platform::getSetting(address) == nullptr) zell::platform::setSetting(address, "127.0.0.1");
    if (zell::platform::getSetting("RDX_LOCAL_ENGINE") == nullptr) zell::platform::setLocalEngine(1);
}

bool readScript(const std::string& name, std::string& text, std::string& problem) {
    problem = "read error";
    try {
        if (name == "-") {
            text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
            return !std::cin.bad();
        }
        std::error_code error;
        if (std::filesystem::is_directory(name, error)) {
            problem = "it is a directory";
            return false;
        }
        std::ifstream file(name, std::ios::binary);
        if (!file) {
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
void stopRun(int signal, const char* name) {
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

#if defined(_WIN32)
BOOL WINAPI onConsoleControl(DWORD control) {
    if (control != CTRL_C_EVENT && control != CTRL_BREAK_EVENT && control != CTRL_CLOSE_EVENT) return FALSE;
    stopRun(control == CTRL_CLOSE_EVENT ? SIGTERM : SIGINT,
            control == CTRL_CLOSE_EVENT ? "SIGTERM" : "SIGINT");
    return TRUE;
}

void blockStopSignals() {}

void watchStopSignals() {
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
}
#else
sigset_t stopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Before any thread is made, so that every thread leaves them to the watcher.
void blockStopSignals() {
    const sigset_t set = stopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void watchStopSignals() {
    std::thread([] {
        const sigset_t set = stopSignals();
        for (;;) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0) continue;
            stopRun(signal, signal == SIGINT ? "SIGINT" : "SIGTERM");
        }
    }).detach();
}
#endif

// The result line of a run that ended before it began, unless a signal ends the process.
int endedBeforeRun(const Options& options, int status, const std::string& reason) {
    if (!gRunEnd.take()) endAtOnceLater();
    return endedBeforeRunAlone(options, status, reason);
}

} // namespace

int main(int argc, char** argv) {
    rdxtools::binaryStandardStreams();
    blockStopSignals();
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
    watchStopSignals();
    if (!moduleGiven) options.module = defaultModule(argv[0]);
    const bool levelGiven = options.traceLevel >= 0 || options.quiet;
    if (options.traceLevel >= 0) {
        zell::platform::setTraceLevel(static_cast<int>(options.traceLevel));
    } else if (options.quiet) {
        // Reports and syslog lines too: fatal reports still stand in the transcript.
        zell::platform::setTraceLevel(0);
        zell::platform::setTraceOutput(false);
    }
    if (!options.quiet) rdxtext::warnAboutTraceSettings("rdxhost", levelGiven, std::cerr);

    std::string text;
    std::string scriptName = "demo";
    if (options.script.empty()) {
        text = std::string(rdxhost::demoScript());
    } else {
        scriptName = options.script == "-" ? "stdin" : rdxtext::printable(options.script);
        std::string problem;
        if (!readScript(options.script, text, problem)) {
            const std::string message = "cannot read the script " + scriptName + ": " + problem;
            std::cerr << "rdxhost: " << message << "\n";
            return endedBeforeRun(options, 2, message);
        }
    }
    rdxhost::Script script = rdxhost::parseScript(text);
    if (!script.error) script.error = checkAgainstOptions(script, options);
    if (script.error) {
        const std::string message =
            scriptName + " line " + std::to_string(script.error->line) + ": " + script.error->message;
        std::cerr << "rdxhost: " << message << "\n";
        return endedBeforeRun(options, 2, message);
    }
    // Before the run: a diagram that cannot be written would waste it.
    if (!options.diagram.empty()) {
        std::ofstream probe(options.diagram, std::ios::binary | std::ios::app);
        if (!probe) {
            std::cerr << "rdxhost: cannot write the diagram " << rdxtext::printable(options.diagram) << "\n";
            return 2;
        }
    }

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
