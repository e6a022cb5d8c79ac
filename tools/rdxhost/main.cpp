// rdxhost: plays the controller's module host and both clients, loads the module library
// as the host does, and runs a script (or the built-in demo) against the simulated engine.
// stdout carries only the transcript; trace lines and messages go to stderr.
#include "host.h"
#include "script.h"
#include "transcript.h"

#include "platform/platform.h"
#include "platform/sim/engine.h"
#include "proglibs/interfaces/win32.h"
#include "rdx/version.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

namespace {

constexpr const char* kUsage = R"(Usage: rdxhost [--module PATH] [--script FILE|-] [--json] [--timeout-ms N]
               [--clock real|manual]

Loads the module library as the controller's module host does, fetches its module with
GetVel2Module("RDX_PROTOCOLS Module"), plays both of its clients and runs a script against
the simulated engine that stands behind every platform service. Without --script it runs
the built-in demo, which walks the whole system.

Options:
  --module PATH     the module library (default: the one built beside rdxhost,
                    <bin>/../lib/librdx_protocols.so or <bin>\rdx_protocols.dll)
  --script FILE     the script to run; "-" reads it from stdin
  --json            the transcript as one JSON object a line
  --timeout-ms N    how long a phase's confirm or a wait may take (default 5000)
  --clock manual    timers run on a manual clock moved only by "advance" (default: real)
  --help            this text
  --version         the name and version (and the commit built from)

Script language: one command a line; a line or word starting with # is a comment (not
inside the texts that run to the end of the line). Numbers are decimal or 0x hex.
  phase register|connect|disconnect|terminate
                    run a host phase and wait for its confirm; after the connect phase
                    both clients take the module's interfaces from the connector and call
                    setClient
  controller <operation> [argument]
                    an IControllerStateProtocols request: setClient [empty], ping <ms>,
                    connectTuifDevice, disconnectTuifDevice, gotoNormalMode, getVersions,
                    enableWatchdog, disableWatchdog, connectAccessorDevice,
                    disconnectAccessorDevice, triggerPlugAndPlayCommit,
                    reportPrinterReady, sendFmvlRequest1, sendFmvlRequest2
  printer <operation>
                    an IPrinterStateProtocols request: setClient [empty], sendToStandby,
                    sendToLowPower, sendToSleep, sendShutdown, sendForcedShutdown,
                    sendReboot
                    ("setClient" hands the client over again; "setClient empty" hands an
                    empty handle)
  engine power <PowerLev>          the engine sends YS_POWER (0x241) with that level
  engine event <suid> <hex bytes>  the engine sends any event: engine event 0x241 01000000
  engine console <text>            a boot-ROM console event (0x5700) with the text to the
                                   end of the line
  engine startup <n> [arguments]   the start-up service reports event n (1..8): 1 and 8
                                   a bool as 0 or 1; 2..5 a number; 6 a number then the
                                   text to the end of the line; 7 nothing
  engine link-down                 the engine link session is lost
  engine accessor-error            the accessor service reports connectionError
  engine fail <step> result|failed|silent [n]
                                   the next n answers (default 1) to that accessor step
                                   fail: a failure result, a failed call, or no answer;
                                   steps: initAdminPort, initPrintPort, initTransPort,
                                   initScanPort, setEventNotifications
  engine pnp-status <n>            the plug-and-play commit returns n
  engine fmvl-status <n>           the firmware status service answers with n
  engine reactive on|off           whether the engine answers commands (default on)
  engine icmp normal|silent|unreachable
                                   how the engine answers pings: normal (echoes on the
                                   loop-back), silent (never: a ping waits out its
                                   time-out), unreachable (at once, host unreachable);
                                   Linux only, where the platform stands in for the
                                   system's ICMP functions (default normal)
  unload            the clients let go of the module's interfaces and the library is
                    unloaded, which releases the module; the engine goes on, and
                    later engine controls reach nothing of the module. Fails if the
                    platform still holds anything of the module (named on stderr and
                    in the transcript). A phase or client request after it is an error.
  wait              until every queue is idle and no service answer is due (timers and
                    answers withheld by "silent" do not count)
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
  {"kind":"client","to":"controller","call":"onTuifConnected","args":[1]}
  {"kind":"platform","call":"tuif.send","args":[256,768,4,"01000100"]}
  {"kind":"fatal","function":"...","text":"..."}
  {"kind":"host","call":"confirmConnectModule"}
  {"kind":"error","text":"line 9: controller ping 10: the module library is unloaded"}
"host" events are the phases' confirms, and "libraryUnloaded" after "unload".
"platform" events are the journal of every call the module makes into the platform.
Credentials and the token never appear; the journal holds their lengths only.

Settings come from the environment. Unset credentials (RDX_ADMIN_USER, RDX_ADMIN_CODE,
RDX_DEVICE_SECRET) are replaced by throwaway ones for this run; unset RDX_ENGINE_ADDRESS
and RDX_CONTROLLER_ADDRESS become 127.0.0.1, and unset RDX_LOCAL_ENGINE becomes 1.
Trace lines go to stderr at DUS_TRACE_LEVEL (default 1).

After the last command, unless the script has unloaded it, the library is unloaded in
the same way (its calls then are left out of the transcript) and what the platform still
holds of the module is counted: clients held by the simulated services, the connector's
protocol handles, timers pending, ICMP handles and echoes.

Exit status: 0 every phase confirmed, no fatal report, and nothing of the module held
once it was released; 1 a fatal report, a phase not confirmed, a wait not quiet within
the time-out, an await not met within it, anything held after the release, or a phase or request after "unload"
(each but a fatal report stops the script there); 2 a script line that cannot be read
(nothing runs then), wrong arguments, or a module that does not load.
)";

struct Options {
    std::string module;
    std::string script; // empty: the demo
    bool json = false;
    bool manualClock = false;
    long long timeoutMs = 5000;
};

int usageError(const std::string& message) {
    std::cerr << "rdxhost: " << message << "\nTry rdxhost --help.\n";
    return 2;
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
void completeSettings() {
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
    if (!made.empty()) std::cerr << "rdxhost: " << made << " not set: using throwaway values for this run\n";
    for (const char* address : {"RDX_ENGINE_ADDRESS", "RDX_CONTROLLER_ADDRESS"})
        if (zell::platform::getSetting(address) == nullptr) zell::platform::setSetting(address, "127.0.0.1");
    if (zell::platform::getSetting("RDX_LOCAL_ENGINE") == nullptr) zell::platform::setLocalEngine(1);
}

bool readScript(const std::string& name, std::string& text) {
    if (name == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
        return !std::cin.bad();
    }
    std::ifstream file(name, std::ios::binary);
    if (!file) return false;
    text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

// Commands the options rule out are refused with the script's other errors, before
// anything runs.
std::optional<rdxhost::ScriptError> checkAgainstOptions(const rdxhost::Script& script,
                                                        const Options& options) {
    for (const rdxhost::Command& command : script.commands)
        if (command.kind == rdxhost::CommandKind::Advance && !options.manualClock)
            return rdxhost::ScriptError{command.line, "expected --clock manual for \"advance\""};
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    Options options;
    bool moduleGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--version") {
            rdx::printVersion("rdxhost");
            return 0;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--module") {
            if (!value(options.module)) return usageError("--module needs a path");
            moduleGiven = true;
        } else if (arg == "--script") {
            if (!value(options.script)) return usageError("--script needs a file name or -");
        } else if (arg == "--timeout-ms") {
            char* end = nullptr;
            if (!value(text)) return usageError("--timeout-ms needs a number");
            options.timeoutMs = std::strtoll(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || options.timeoutMs < 0)
                return usageError("--timeout-ms needs a number of milliseconds, found \"" + text + "\"");
        } else if (arg == "--clock") {
            if (!value(text) || (text != "real" && text != "manual"))
                return usageError("--clock needs real or manual");
            options.manualClock = text == "manual";
        } else {
            return usageError("unknown argument " + arg);
        }
    }
    if (!moduleGiven) options.module = defaultModule(argv[0]);

    std::string text;
    std::string scriptName = "demo";
    if (options.script.empty()) {
        text = std::string(rdxhost::demoScript());
    } else {
        scriptName = options.script == "-" ? "stdin" : options.script;
        if (!readScript(options.script, text)) {
            std::cerr << "rdxhost: cannot read the script " << scriptName << "\n";
            return 2;
        }
    }
    rdxhost::Script script = rdxhost::parseScript(text);
    if (!script.error) script.error = checkAgainstOptions(script, options);
    if (script.error) {
        std::cerr << "rdxhost: " << scriptName << " line " << script.error->line << ": "
                  << script.error->message << "\n";
        return 2;
    }

    completeSettings();
    rdxhost::Host host(options.json, std::chrono::milliseconds(options.timeoutMs), options.manualClock);
    std::string error;
    if (!host.load(options.module, error)) {
        std::cerr << "rdxhost: " << error << "\n";
        return 2;
    }
    const int status = host.run(script.commands);
#if !defined(_WIN32) // Windows ends through TerminateProcess below in any case
    if (host.mustEndAtOnce()) {
        // Static destructors would release what the platform holds of the unloaded
        // library (into code no longer there), or a module stuck mid-phase.
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        std::_Exit(status);
    }
#endif
#if defined(_WIN32)
    // Under Wine a process that ends while threads are still starting or ending now and
    // then crashes inside Wine itself; the transcript is complete, so wait for the threads
    // let go to end, flush, and end here.
    zell::platform::waitReleasedThreadsEnded();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
#endif
    return status;
}
