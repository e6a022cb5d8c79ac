#pragma once
// The host: installs the transcript's listeners, loads the module library, and carries out
// a script's commands against the module, its clients and the simulated engine.

#include "rdxhost/module_tasks.h"
#include "harness/script.h"
#include "rdxhost/transcript.h"

#include "platform/platform.h"
#include "interfaces/vel2.h"
#include "interfaces/win32.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

namespace rdxhost {

class Host {
public:
    Host(bool json, std::chrono::milliseconds timeout, bool manualClock);
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // False with a message naming the library when it does not load or holds no module.
    bool load(const std::string& path, std::string& error);
    // Runs the commands in order, then unloads the library if the script has not; the
    // exit status. The transcript ends with the result event.
    int run(const std::vector<Command>& commands);
    // The events of the run, for its diagram.
    std::vector<Event> events() const { return mTranscript->events(); }
    // For a run ended from outside (a signal), from any thread.
    Transcript& transcript() { return *mTranscript; }
    // Whether the process must end without its static destructors: the platform still
    // holds objects of the unloaded library, which those destructors would release, or
    // the run stopped early with the module perhaps stuck.
    bool mustEndAtOnce() const { return mEndAtOnce; }

private:
    // False when the run cannot go on (the message is written).
    bool execute(const Command& command);
    bool phase(const Command& command, const command::Phase& phase);
    // False, with the step failed, when the connector lacks either interface.
    bool setClients(const Command& command);
    // A controller or printer request, carried out through the requests' table.
    bool clientRequest(const Command& command, const command::Request& request);
    bool quiet(const Command* command);
    bool await(const Command& command, const command::Await& awaited);
    // Releases the module by unloading its library, and counts what the platform still
    // holds of it. Without a command (at the end) nothing goes into the transcript.
    bool unload(const Command* command);
    // Loads the library again after an unload: a fresh module, as at the start.
    bool reload(const Command& command);
    static bool isRefusal(const std::string& call);
    void noteRefusal(const zell::platform::JournalEntry& entry);
    // An error of a script line: in the transcript and on stderr.
    void error(const Command& command, const std::string& message);
    // Why the run failed, on stderr; the first one is the result's reason.
    void failure(const std::string& message);

    // Outlives every thread that may still write into it at exit.
    Transcript* mTranscript;
    ModuleTasks& mModuleTasks;
    std::chrono::milliseconds mTimeout;
    std::string mFailure;
    std::shared_ptr<zell::platform::ManualTimeService> mClock;
    std::string mModulePath;
    HMODULE mLibrary = nullptr;
    zell::iface::vel2::IModule* mModule = nullptr;
    bool mUnloaded = false;
    bool mEndAtOnce = false;
    std::shared_ptr<ControllerClient> mController;
    std::shared_ptr<PrinterClient> mPrinter;
    // What the clients took from the connector after the connect phase.
    std::shared_ptr<zell::dvcprx::rdx_tarvo::IControllerStateProtocols> mControllerProtocols;
    std::shared_ptr<zell::dvcprx::rdx_tarvo::IPrinterStateProtocols> mPrinterProtocols;
    int mJournalListener = 0;
    int mLogSink = 0;
    int mConfirmListener = 0;
    std::atomic<int> mFatalReports{0};
    // Confirms the transcript has written: runPhase may return before the listener ran.
    std::mutex mConfirmMutex;
    std::condition_variable mConfirmWritten;
    std::uint64_t mConfirmsWritten = 0;
    bool mUnconfirmed = false;
    // Platform calls journaled, and how many of each earlier awaits took.
    std::mutex mCallsMutex;
    std::condition_variable mCallJournaled;
    std::map<std::string, std::uint64_t> mCallsSeen;
    std::map<std::string, std::uint64_t> mCallsTaken;
    // Calls a real service would refuse, and the first of them as the failure names it.
    std::mutex mRefusalMutex;
    std::size_t mRefusals = 0;
    std::string mFirstRefusal;
};

} // namespace rdxhost
