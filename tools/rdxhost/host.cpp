/*
 * Runs a script against the module library and writes what happens to the transcript. The
 * constructor hooks listeners into the journal, the log, the confirms and the simulated engine;
 * they write events and raise counters that the methods here wait on or judge by. load() has to
 * succeed before run(), which waits for the module's queued requests, writes the step and hands
 * each command to execute(). A command that fails stops the run, with its reason kept by
 * failure(). The exit status then combines that outcome with the fatal reports and refusals
 * counted on the way.
 */
#include "rdxhost/host.h"

#include "platform/controls.h"
#include "platform/sim/engine.h"
#include "interfaces/connector.h"
#include "interfaces/logging.h"
#include "interfaces/win32.h"

#include "harness/requests.h"
#include "harness/text.h"

#include "interfaces/fmvli.h"

#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>
#include <type_traits>
#include <utility>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

namespace rdxhost {
namespace {

using zell::dvcprx::rdx_tarvo::IConnector;
using zell::dvcprx::rdx_tarvo::IControllerStateProtocols;
using zell::dvcprx::rdx_tarvo::IPrinterStateProtocols;
using zell::platform::sim::Engine;

constexpr const char* kModuleName = "RDX_PROTOCOLS Module";
using GetVel2ModuleFunction = zell::iface::vel2::IModule* (*)(const std::string&);

// Keeps the type of the argument's alternative. One that Value cannot be built from fails to
// compile here.
Value valueOf(const zell::platform::JournalArg& arg) {
    return std::visit([](const auto& v) { return Value(v); }, arg);
}

// A null command stands for the host's own work after the last command.
std::string where(const Command* command) {
    return command == nullptr ? "at the end of the script" : "line " + std::to_string(command->line);
}

// Every name but the first three gives Terminate, so an unknown name has to be turned away before
// it gets here.
zell::platform::Phase phaseOf(const std::string& name) {
    using zell::platform::Phase;
    if (name == "register") return Phase::Register;
    if (name == "connect") return Phase::Connect;
    if (name == "disconnect") return Phase::Disconnect;
    return Phase::Terminate;
}

} // namespace

// The listeners capture this and the transcript by reference, so they must be removed before
// either goes; the destructor does that.
Host::Host(bool json, std::chrono::milliseconds timeout, bool manualClock)
    : mTranscript(new Transcript(json)), mModuleTasks(ModuleTasks::install()), mTimeout(timeout) {
    mController = std::make_shared<ControllerClient>(*mTranscript);
    mPrinter = std::make_shared<PrinterClient>(*mTranscript);
    Transcript& transcript = *mTranscript;
    mJournalListener =
        zell::platform::journal().addListener([this, &transcript](const zell::platform::JournalEntry& entry) {
            event::Platform call{entry.call, {}};
            for (const auto& arg : entry.args)
                call.args.push_back(valueOf(arg));
            // Written before the counter below is raised, so an await that wakes up finds its call
            // already in the transcript.
            transcript.write(call);
            // From here the module's tasks count as waiting for the engine, which quiet() accepts
            // instead of running into its time-out.
            if (entry.call == "icmp.IcmpSendEcho2Ex") mModuleTasks.waitsForTheEngine();
            if (isRefusal(entry.call)) noteRefusal(entry);
            std::lock_guard<std::mutex> lock(mCallsMutex);
            ++mCallsSeen[entry.call];
            mCallJournaled.notify_all();
        });
    // Other kinds of log record are dropped. Each fatal one is counted as well as written, and a
    // single one is enough to make run() return 1.
    mLogSink = zell::platform::addLogSink([this, &transcript](const zell::platform::LogRecord& record) {
        if (record.kind != zell::platform::LogRecord::Kind::Fatal) return;
        ++mFatalReports;
        transcript.write(event::Fatal{record.function, record.text});
    });
    mConfirmListener =
        zell::platform::addConfirmListener([this, &transcript](const zell::platform::ConfirmRecord& record) {
            // The order matters: phase() waits for the counter, so once it goes on the confirm is
            // already in the transcript.
            transcript.write(event::Host{record.call});
            std::lock_guard<std::mutex> lock(mConfirmMutex);
            ++mConfirmsWritten;
            mConfirmWritten.notify_all();
        });
    // The journal holds the module's calls only; these answers go beside it.
    Engine::instance().setAnswerListener(
        [&transcript](const std::string& call, const std::vector<long long>& args) {
            // The alternative is named explicitly so that the number is stored as a long long
            // whatever conversions Value offers.
            event::Engine answer{call, {}};
            for (const long long arg : args)
                answer.args.emplace_back(std::in_place_type<long long>, arg);
            // The status gets its printed name as an additional last argument; the number before
            // it stays.
            if (call == "fmvl.reportStatus" && !args.empty()) {
                std::ostringstream name;
                name << static_cast<zell::iface::fmvli::Status>(args.front());
                answer.args.emplace_back(std::in_place_type<std::string>, name.str());
            }
            transcript.write(answer);
        });
    // mClock is set in this branch alone, and the advance command works through it.
    if (manualClock) {
        mClock = zell::platform::makeManualTimeService();
        zell::platform::setTimeService(mClock);
    } else {
        // Counted, so that timers the module leaves pending are found once it is gone.
        zell::platform::setTimeService(
            zell::platform::makeCountingTimeService(zell::platform::makeRealTimeService()));
    }
}

// The callbacks are taken out before the flush, so that none of them is left pointing at members
// about to be destroyed.
Host::~Host() {
    ZELL_TRACE_EMPTY(2, kHostComponent, "rdxhost::Host::~Host");
    zell::platform::journal().removeListener(mJournalListener);
    zell::platform::removeLogSink(mLogSink);
    zell::platform::removeConfirmListener(mConfirmListener);
    Engine::instance().setAnswerListener({});
    mTranscript->flush();
}

bool Host::load(const std::string& path, std::string& error) {
    // This overload reports through the error code instead of throwing; a path that cannot be
    // examined is treated like one that does not exist.
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored)) {
        error = "the module library " + path + " does not exist (build it, or name it with --module)";
        return false;
    }
    HMODULE library = LoadLibraryA(path.c_str());
    if (library == nullptr) {
        error = "cannot load the module library " + path + " (error " + std::to_string(GetLastError()) + ")";
#if !defined(_WIN32)
        if (const char* reason = dlerror()) error += std::string(": ") + reason;
#endif
        return false;
    }
    // The step through void (*)() is the usual way to convert between function pointer types
    // without a compiler warning about mismatched signatures.
    auto entry = reinterpret_cast<GetVel2ModuleFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "GetVel2Module")));
    if (entry == nullptr) {
        error = "the library " + path + " does not export GetVel2Module";
        return false;
    }
    mModule = entry(kModuleName);
    if (mModule == nullptr) {
        error = "the library " + path + " holds no module named \"" + kModuleName + "\"";
        return false;
    }
    // Reached only when the module was found. reload() later loads from this same path.
    mLibrary = library;
    mModulePath = path;
    return true;
}

// Returns the exit status, 0 or 1. The first command that fails ends the loop, and the commands
// after it are not carried out.
int Host::run(const std::vector<Command>& commands) {
    bool completed = true;
    for (const Command& command : commands) {
        // The requests above this line have been carried out by the module before it acts
        // (their answers may still be on their way); a hasty unload waits for nothing.
        const auto* unloading = command.as<command::Unload>();
        const bool hasty = unloading != nullptr && unloading->now;
        // This comes before the step is written, so the calls made by earlier requests appear
        // above the new step in the transcript.
        if (!hasty && !mModuleTasks.waitDrained(mTimeout)) {
            failure(where(&command) + ": the module's requests were still queued after " +
                    std::to_string(mTimeout.count()) + " ms");
            completed = false;
            break;
        }
        // What a wait lets happen belongs to the commands before it.
        if (!command.is<command::Wait>() && !command.is<command::Await>())
            mTranscript->write(event::Step{command.line, command.source});
        // Whatever returned false has already passed its reason to failure().
        if (!execute(command)) {
            completed = false;
            break;
        }
    }
    // Let what the last commands started finish before the transcript ends.
    if (completed) completed = quiet(nullptr);
    // A run that stopped early may have left the module stuck (a release could wait for
    // it for ever): the process ends without releasing it. Otherwise the module is
    // released here, after the transcript.
    if (!completed) {
        mEndAtOnce = true;
    } else if (!mUnloaded) {
        // With the journal listener gone, calls made during this last release are neither written
        // nor checked for refusals. The log sink stays, so a fatal report made now still counts
        // below. An unload asked for by the script keeps both.
        zell::platform::journal().removeListener(mJournalListener);
        mJournalListener = 0;
        completed = unload(nullptr);
    }
    // Read after the release for that reason. failure() keeps the first message, so this one
    // becomes the result's reason only if nothing failed earlier.
    const int fatalReports = mFatalReports.load();
    if (fatalReports > 0) failure(std::to_string(fatalReports) + " fatal report(s) were made");
    std::size_t refusals = 0;
    {
        std::lock_guard<std::mutex> lock(mRefusalMutex);
        refusals = mRefusals;
        if (refusals > 0)
            failure(std::to_string(refusals) + " call(s) a real service would refuse, the first " +
                    mFirstRefusal);
    }
    // A script carried out to its end still gives 1 if there was one fatal report or one refused
    // call.
    const int status = completed && !mUnconfirmed && fatalReports == 0 && refusals == 0 ? 0 : 1;
    mTranscript->write(event::Result{
        status,
        status == 0 ? "every phase confirmed, no fatal report, nothing of the module held" : mFailure});
    return status;
}

// Every message goes to stderr, but only the first is kept, as the reason in the result: later
// failures are often consequences of it.
void Host::failure(const std::string& message) {
    std::cerr << "rdxhost: " << message << "\n";
    if (mFailure.empty()) mFailure = message;
}

bool Host::execute(const Command& command) {
    // A load is not among these, since it needs the opposite state and checks that in reload().
    // The remaining commands go ahead with the library unloaded.
    const bool asksTheModule =
        command.is<command::Phase>() || command.is<command::Request>() || command.is<command::Unload>();
    if (asksTheModule && mUnloaded) {
        error(command, command.is<command::Unload>() ? "the module library is already unloaded"
                                                     : "the module library is unloaded");
        return false;
    }
    // Each branch returns whether the run may go on. Engine controls, sleeps and advances return
    // true in every case.
    return std::visit(
        [&](const auto& action) {
            using T = std::decay_t<decltype(action)>;
            if constexpr (std::is_same_v<T, command::Phase>) {
                return phase(command, action);
            } else if constexpr (std::is_same_v<T, command::Request>) {
                return clientRequest(command, action);
            } else if constexpr (std::is_same_v<T, command::Engine>) {
                runEngineControl(action.control, Engine::instance());
                return true;
            } else if constexpr (std::is_same_v<T, command::Unload>) {
                return unload(&command);
            } else if constexpr (std::is_same_v<T, command::Load>) {
                return reload(command);
            } else if constexpr (std::is_same_v<T, command::Wait>) {
                return quiet(&command);
            } else if constexpr (std::is_same_v<T, command::Await>) {
                return await(command, action);
            } else if constexpr (std::is_same_v<T, command::Sleep>) {
                // Real time, even when the module runs on the manual clock.
                std::this_thread::sleep_for(std::chrono::milliseconds(action.ms));
                return true;
            } else {
                // A new kind of command without a branch of its own stops the build here instead
                // of being taken for an advance.
                static_assert(std::is_same_v<T, command::Advance>);
                mClock->advance(std::chrono::milliseconds(action.ms));
                return true;
            }
        },
        command.action);
}

bool Host::phase(const Command& command, const command::Phase& named) {
    const zell::platform::Phase phase = phaseOf(named.name);
    std::uint64_t before = 0;
    {
        // The count is taken before the phase starts, so a confirm written while runPhase() is
        // still running is not missed. With 2 before and 3 afterwards the wait below returns at
        // once.
        std::lock_guard<std::mutex> lock(mConfirmMutex);
        before = mConfirmsWritten;
    }
    bool confirmed = zell::platform::runPhase(*mModule, phase, mTimeout);
    if (confirmed) {
        // The confirm goes into the transcript before anything the host does next.
        std::unique_lock<std::mutex> lock(mConfirmMutex);
        // This wait has the full time-out again, so a phase may take up to twice mTimeout before
        // it is given up.
        confirmed = mConfirmWritten.wait_for(lock, mTimeout, [&] { return mConfirmsWritten > before; });
    }
    if (!confirmed) {
        failure(where(&command) + ": the " + named.name + " phase was not confirmed within " +
                std::to_string(mTimeout.count()) + " ms");
        mUnconfirmed = true;
        return false;
    }
    // Clients that find no module cannot go on: the step fails, as a request would.
    if (phase == zell::platform::Phase::Connect && !setClients(command)) return false;
    if (phase == zell::platform::Phase::Terminate) {
        // The module has withdrawn its interfaces; the clients let go of theirs.
        mControllerProtocols.reset();
        mPrinterProtocols.reset();
    }
    return true;
}

// As the real clients do once the module is connected.
bool Host::setClients(const Command& command) {
    auto connector = IConnector::getConnector();
    // Kept in members so that later requests use the same interfaces, until a terminate phase or
    // an unload lets go of them.
    mControllerProtocols = connector->getControllerStateProtocols();
    mPrinterProtocols = connector->getPrinterStateProtocols();
    // Each interface that exists gets its client even if the other is missing and the step fails.
    // If both are missing, the message names the controller's.
    if (mControllerProtocols) mControllerProtocols->setClient(mController);
    if (mPrinterProtocols) mPrinterProtocols->setClient(mPrinter);
    if (mControllerProtocols && mPrinterProtocols) return true;
    error(command, std::string("the connector offers no protocol interface to ") +
                       (mControllerProtocols ? "the printer-state client" : "the controller-state client") +
                       " (has the register phase run?)");
    return false;
}

bool Host::clientRequest(const Command& command, const command::Request& request) {
    RequestTargets targets;
    targets.controllerClient = mController;
    targets.printerClient = mPrinter;
    // Only the interface the request goes to is taken from the connector.
    bool offered = false;
    // These own the interface for the length of the call, as targets holds bare pointers. Before a
    // connect phase the members are empty and the connector is asked instead.
    std::shared_ptr<IControllerStateProtocols> controller;
    std::shared_ptr<IPrinterStateProtocols> printer;
    if (request.client == Client::Controller) {
        controller = mControllerProtocols ? mControllerProtocols
                                          : IConnector::getConnector()->getControllerStateProtocols();
        targets.controller = controller.get();
        offered = controller != nullptr;
    } else {
        printer =
            mPrinterProtocols ? mPrinterProtocols : IConnector::getConnector()->getPrinterStateProtocols();
        targets.printer = printer.get();
        offered = printer != nullptr;
    }
    if (!offered) {
        error(command, "the connector offers no " + std::string(requestSet(request.client).interfaceName) +
                           " (has the register phase run?)");
        return false;
    }
    // The result is used without a check, so the name must be one that findRequest() knows. What
    // the request leads to shows up in the transcript, not in the return value.
    findRequest(request.client, request.name)->invoke(targets, request);
    return true;
}

// Called with a command for the script's unload and with null for the release at the end of the
// run. The interfaces go first, because their code lives in the library about to be unloaded.
bool Host::unload(const Command* command) {
    // As the controller's clients do before their module goes.
    mControllerProtocols.reset();
    mPrinterProtocols.reset();
    const auto* unloading = command != nullptr ? command->as<command::Unload>() : nullptr;
    const bool hasty = unloading != nullptr && unloading->now;
    if (!hasty && !quiet(command)) return false;
    // The pointer leads into the library and must not outlive it.
    mModule = nullptr;
    mUnloaded = true;
    // The module is the library's static: unloading the library releases it.
#if defined(_WIN32)
    FreeLibrary(mLibrary);
#else
    dlclose(mLibrary);
#endif
    mLibrary = nullptr;
    // Written before the wait, so whatever still finishes afterwards stands below the unloading in
    // the transcript.
    if (command != nullptr) mTranscript->write(event::Host{"libraryUnloaded"});
    // A hasty unload waits here too. Work still going on could hold objects that would then be
    // reported as left behind.
    if (!quiet(command)) return false;
    const std::string held = zell::platform::describeHeld(zell::platform::heldModuleObjects(kModuleName));
    if (held.empty()) return true;
    mEndAtOnce = true;
    const std::string message = "the module was released and unloaded, but the platform still holds " + held;
    // At the end of the run there is no command to quote, so the message goes to failure() without
    // an error event.
    if (command != nullptr) {
        error(*command, message);
    } else {
        failure(where(command) + ": " + message);
    }
    return false;
}

// The simulated services journal what a real one would refuse as "<service>.fault".
bool Host::isRefusal(const std::string& call) {
    // "icmp.fault" matches, while ".fault" alone does not, as a service name has to come before
    // it.
    const std::string suffix = ".fault";
    return call.size() > suffix.size() &&
           call.compare(call.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void Host::noteRefusal(const zell::platform::JournalEntry& entry) {
    std::lock_guard<std::mutex> lock(mRefusalMutex);
    // The old value is tested: every refusal is counted, but only the first is described, with its
    // arguments in quotes.
    if (mRefusals++ > 0) return;
    mFirstRefusal = entry.call;
    for (const auto& arg : entry.args)
        mFirstRefusal += " \"" + rdxtext::printable(zell::platform::toString(arg)) + "\"";
}

bool Host::reload(const Command& command) {
    if (!mUnloaded) {
        error(command, "the module library is loaded");
        return false;
    }
    std::string message;
    // On failure mUnloaded stays true, so later requests are still turned away.
    if (!load(mModulePath, message)) {
        error(command, message);
        return false;
    }
    mUnloaded = false;
    mTranscript->write(event::Host{"libraryLoaded"});
    return true;
}

// Unlike failure() alone, this also puts an error event into the transcript, with the command's
// source text.
void Host::error(const Command& command, const std::string& message) {
    const std::string text = where(&command) + ": " + rdxtext::printable(command.source) + ": " + message;
    mTranscript->write(event::Error{text});
    failure(text);
}

// For work that a wait cannot see end, such as an echo that is never answered.
bool Host::await(const Command& command, const command::Await& awaited) {
    const std::string& call = awaited.call;
    std::unique_lock<std::mutex> lock(mCallsMutex);
    // Each await uses up one occurrence, and one journaled before the await began counts too. With
    // 2 seen and 1 taken it returns at once; the next await needs a third.
    const std::uint64_t taken = mCallsTaken[call];
    if (!mCallJournaled.wait_for(lock, mTimeout, [&] { return mCallsSeen[call] > taken; })) {
        // Released first, so the journal listener is not held up while the message is written.
        lock.unlock();
        failure(where(&command) + ": no " + call + " within " + std::to_string(mTimeout.count()) + " ms");
        return false;
    }
    ++mCallsTaken[call];
    return true;
}

bool Host::quiet(const Command* command) {
    // An echo the engine never answers, and the tasks queued behind it, are left waiting.
    const auto atTheEngine = [this] { return mModuleTasks.waitingForTheEngine(); };
    // The time-out is in real time and starts anew with each call.
    if (zell::platform::waitQuiescentExcept(atTheEngine, mTimeout)) return true;
    failure(where(command) + ": still busy after " + std::to_string(mTimeout.count()) + " ms");
    return false;
}

} // namespace rdxhost
