// A module host's lives, each walked N times in one process: the module library loaded by
// path as an integrator's host loads it, a piece of work left in flight, the module taken
// down (often hastily) and unloaded. Each life checks what must hold after the unload: it
// returned within its bound, nothing of the module runs or is held any longer, and the
// process lives on. Exits 0 when every life held; 1 naming the first that did not; 3 when an
// unload did not return at all; 4 on an unhandled exception (Windows).
//
//   rdx_host_lives LIFE [--count N] [--module PATH] [--echo-ms MS] [--hang-ms MS]
//
// Only what an integrator has: the installed headers and the stand-in's engine controls.
#include <rdx/interfaces/connector.h>
#include <rdx/interfaces/module_entry.h>
#include <rdx/interfaces/rdx_protocols.h>
#include <rdx/interfaces/vel2.h>
#include <rdx/platform/controls.h>
#include <rdx/platform/engine.h>
#include <rdx/platform/platform.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
// windows.h first.
#include <tlhelp32.h>
#else
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>
#endif

namespace {

namespace rdx = zell::dvcprx::rdx_tarvo;
namespace sim = zell::platform::sim;
using zell::platform::Phase;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kModuleName = "RDX_PROTOCOLS Module";
constexpr milliseconds kPhaseTimeout{10000};
constexpr milliseconds kEventTimeout{10000};
// What an unload may take, and (by default) when one that has not returned counts as hung.
constexpr milliseconds kUnloadBound{1000};
constexpr milliseconds kUnloadHung{20000};

[[noreturn]] void endNow(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
#if defined(_WIN32)
    // ExitProcess would wait for the loader lock a hung FreeLibrary holds.
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
#endif
    std::_Exit(status);
}

#if defined(_WIN32)
// A fault after the unload (code that is gone) ends the process with a status of its own,
// without the debugger Wine would start; what Wine does then may exit 0.
LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* exception) {
    std::fprintf(stderr, "rdx_host_lives: unhandled exception %08lx at %p\n",
                 static_cast<unsigned long>(exception->ExceptionRecord->ExceptionCode),
                 exception->ExceptionRecord->ExceptionAddress);
    endNow(4);
}
#endif

// ---- the library and the process ----------------------------------------------------------

#if defined(_WIN32)
using Library = HMODULE;
// Where the module was mapped last, to recognise its addresses once it is gone.
std::uintptr_t gModuleBegin = 0;
std::uintptr_t gModuleEnd = 0;
Library loadLibrary(const std::string& path) {
    const HMODULE library = LoadLibraryA(path.c_str());
    if (library != nullptr) {
        const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(library);
        const auto* nt =
            reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const char*>(library) + dos->e_lfanew);
        gModuleBegin = reinterpret_cast<std::uintptr_t>(library);
        gModuleEnd = gModuleBegin + nt->OptionalHeader.SizeOfImage;
    }
    return library;
}
void* lookUp(Library library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(library, name));
}
void unloadLibrary(Library library) {
    FreeLibrary(library);
}
bool stillMapped(const std::string& path) {
    HMODULE module = nullptr;
    return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT, path.c_str(), &module) != 0;
}
std::size_t threadCount() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    std::size_t count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++count;
    CloseHandle(snapshot);
    return count;
}
std::string placeOf(const void* address) {
    HMODULE module = nullptr;
    char file[MAX_PATH] = {};
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(address), &module) &&
        GetModuleFileNameA(module, file, sizeof file) != 0) {
        const char* base = std::strrchr(file, '\\');
        return base != nullptr ? base + 1 : file;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%p", address);
    return text;
}

// The modules that words on a stack point into, in the order found, and how many point
// into where the module was: return addresses among them say what the thread runs.
std::string stackModules(DWORD stackPointer) {
    DWORD words[1024] = {};
    SIZE_T read = 0;
    ReadProcessMemory(GetCurrentProcess(),
                      reinterpret_cast<const void*>(static_cast<std::uintptr_t>(stackPointer)), words,
                      sizeof words, &read);
    std::string modules;
    std::size_t intoModule = 0;
    for (std::size_t i = 0; i < read / sizeof words[0]; ++i) {
        const std::uintptr_t word = words[i];
        if (word >= gModuleBegin && word < gModuleEnd) ++intoModule;
        HMODULE module = nullptr;
        if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                    GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                reinterpret_cast<LPCSTR>(word), &module))
            continue;
        const std::string place = placeOf(reinterpret_cast<const void*>(word));
        if (modules.find(place) == std::string::npos) modules += (modules.empty() ? "" : " ") + place;
    }
    return "[" + modules + "], " + std::to_string(intoModule) + " word(s) into the module's former range";
}

// The threads of the process, for a report: the name each gave itself, where it started
// and where it is.
std::string threadNames() {
    using Describe = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    const auto describe = reinterpret_cast<Describe>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetThreadDescription")));
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return {};
    std::string names;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
        std::string name = "?";
        const HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
        PWSTR text = nullptr;
        if (thread != nullptr && describe != nullptr && SUCCEEDED(describe(thread, &text)) &&
            text != nullptr) {
            name.clear();
            for (const wchar_t* c = text; *c != L'\0'; ++c)
                name += *c < 0x80 ? static_cast<char>(*c) : '?';
            LocalFree(text);
        }
        if (name.empty()) name = "-";
        // Where it started and where it is now: a module's name, or an address no module holds.
        using Query = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
        const auto query = reinterpret_cast<Query>(reinterpret_cast<void (*)()>(
            GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationThread")));
        const HANDLE full = OpenThread(THREAD_QUERY_INFORMATION | THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT,
                                       FALSE, entry.th32ThreadID);
        void* start = nullptr;
        if (full != nullptr && query != nullptr && query(full, 9, &start, sizeof start, nullptr) == 0)
            name += " from " + placeOf(start);
        if (full != nullptr && entry.th32ThreadID != GetCurrentThreadId() &&
            SuspendThread(full) != DWORD(-1)) {
            CONTEXT context{};
            context.ContextFlags = CONTEXT_CONTROL;
            if (GetThreadContext(full, &context)) {
                name += " at " + placeOf(reinterpret_cast<void*>(static_cast<std::uintptr_t>(context.Eip)));
                name += ", stack " + stackModules(context.Esp);
            }
            ResumeThread(full);
        }
        if (full != nullptr) CloseHandle(full);
        if (thread != nullptr) CloseHandle(thread);
        names += (names.empty() ? "" : ", ") + name;
    }
    CloseHandle(snapshot);
    return names;
}
std::size_t handleCount() {
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
}
#else
using Library = void*;
Library loadLibrary(const std::string& path) {
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}
void* lookUp(Library library, const char* name) {
    return dlsym(library, name);
}
void unloadLibrary(Library library) {
    dlclose(library);
}
bool stillMapped(const std::string& path) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library != nullptr) dlclose(library);
    return library != nullptr;
}
std::size_t entriesOf(const char* folder) {
    DIR* dir = opendir(folder);
    if (dir == nullptr) return 0;
    std::size_t count = 0;
    while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') ++count;
    closedir(dir);
    return count;
}
std::size_t threadCount() {
    return entriesOf("/proc/self/task");
}
std::string threadNames() {
    std::string names;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) return names;
    while (const dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        char name[64] = {};
        if (FILE* comm =
                std::fopen(("/proc/self/task/" + std::string(entry->d_name) + "/comm").c_str(), "r")) {
            if (std::fgets(name, sizeof name, comm) == nullptr) name[0] = '\0';
            std::fclose(comm);
        }
        std::string text = name;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        names += (names.empty() ? "" : ", ") + text;
    }
    closedir(dir);
    return names;
}
std::size_t handleCount() {
    return entriesOf("/proc/self/fd") - 1; // the folder's own descriptor
}
#endif

// One thread for the whole run, started before any count is taken: ends the process when
// an unload has not returned by the hang limit.
class Watchdog {
public:
    explicit Watchdog(milliseconds hung) : mHung(hung), mThread([this] { watch(); }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mDone = true;
        }
        mChanged.notify_all();
        mThread.join();
    }
    void arm(std::string what) {
        std::lock_guard<std::mutex> lock(mMutex);
        mWhat = std::move(what);
        mArmed = true;
        mDeadline = Clock::now() + mHung;
        mChanged.notify_all();
    }
    void disarm() {
        std::lock_guard<std::mutex> lock(mMutex);
        mArmed = false;
        mChanged.notify_all();
    }

private:
    void watch() {
        std::unique_lock<std::mutex> lock(mMutex);
        while (!mDone) {
            if (!mArmed) {
                mChanged.wait(lock);
            } else if (mChanged.wait_until(lock, mDeadline) == std::cv_status::timeout && mArmed &&
                       Clock::now() >= mDeadline) {
                std::fprintf(stderr, "rdx_host_lives: %s: the unload did not return within %lld ms\n",
                             mWhat.c_str(), static_cast<long long>(mHung.count()));
                endNow(3);
            }
        }
    }

    const milliseconds mHung;
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mDone = false;
    bool mArmed = false;
    std::string mWhat;
    Clock::time_point mDeadline;
    std::thread mThread;
};

// ---- the clients ------------------------------------------------------------------------

class Heard {
public:
    void add(const std::string& event) {
        std::lock_guard<std::mutex> lock(mMutex);
        ++mCounts[event];
        mChanged.notify_all();
    }
    bool waitFor(const std::string& event) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, kEventTimeout, [&] { return mCounts.count(event) != 0; });
    }
    std::size_t count(const std::string& event) const {
        std::lock_guard<std::mutex> lock(mMutex);
        const auto it = mCounts.find(event);
        return it == mCounts.end() ? 0 : it->second;
    }

private:
    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::map<std::string, std::size_t> mCounts;
};

// Callbacks only record; the module calls them on its own thread.
class ControllerClient : public rdx::IControllerState {
public:
    explicit ControllerClient(std::shared_ptr<Heard> heard) : mHeard(std::move(heard)) {}
    void onPingFailed() override { mHeard->add("onPingFailed"); }
    void onPingSucceeded() override { mHeard->add("onPingSucceeded"); }
    void onTuifConnected(std::int32_t) override { mHeard->add("onTuifConnected"); }
    void onTuifConnecting(std::int32_t) override {}
    void onTuifDisconnected() override {}
    void onEnterBootrom() override { mHeard->add("onEnterBootrom"); }
    void onEngineIsRebooting() override {}
    void onRequestRebootViaPowerSwitch() override {}
    void onAccessorConnected() override { mHeard->add("onAccessorConnected"); }
    void onAccessorDisconnected() override {}
    void reportEvent(std::int32_t) override {}
    void onPlugAndPlayCommitFinished(bool) override {}
    void onEngineStartupEvent6(std::int32_t, const std::string&) override {}
    void onEngineStartupEvent7() override {}
    void onEngineStartupEvent1(bool) override {}
    void onEngineStartupEvent8(bool) override {}

private:
    // Shared: the module may release its client after the host's life has ended.
    std::shared_ptr<Heard> mHeard;
};

class PrinterClient : public rdx::IPrinterState {
public:
    void onPowerStateChanged(rdx::PrinterPowerCode) override {}
    void onTuifDisconnected() override {}
    void onDeviceStatusNormal() override {}
    void onDeviceStatusComplete() override {}
};

// ---- one life -------------------------------------------------------------------------------

struct Options {
    std::string module;
    int count = 1;
    milliseconds echo{5000};
    milliseconds hung = kUnloadHung;
};

class Failure {
public:
    explicit Failure(std::string what) : mWhat(std::move(what)) {}
    const std::string& what() const { return mWhat; }

private:
    std::string mWhat;
};

void require(bool holds, const std::string& what) {
    if (!holds) throw Failure(what);
}

// The platform forgets them at each reset: set again for every load.
void settingsForTheStandIn() {
    const auto setIfUnset = [](const char* name, const std::string& value) {
        if (zell::platform::getSetting(name) == nullptr) zell::platform::setSetting(name, value);
    };
    if (zell::platform::getSetting("RDX_ENGINE_ADDRESS") == nullptr) {
        zell::platform::setSetting("RDX_ENGINE_ADDRESS", "127.0.0.1");
        setIfUnset("RDX_CONTROLLER_ADDRESS", "127.0.0.1");
        setIfUnset("RDX_LOCAL_ENGINE", "1");
    }
    const sim::Credentials credentials = sim::throwawayCredentials();
    setIfUnset("RDX_ADMIN_USER", credentials.user);
    setIfUnset("RDX_ADMIN_CODE", credentials.code);
    setIfUnset("RDX_DEVICE_SECRET", credentials.secret);
}

class Life {
public:
    Life(const Options& options, Watchdog& watchdog) : mOptions(options), mWatchdog(watchdog) {}

    void load() {
        settingsForTheStandIn();
        mLibrary = loadLibrary(mOptions.module);
        require(mLibrary != nullptr, "the module library " + mOptions.module + " does not load");
        const auto entry = reinterpret_cast<zell::iface::vel2::GetVel2ModuleFunction>(
            reinterpret_cast<void (*)()>(lookUp(mLibrary, zell::iface::vel2::kModuleEntryName)));
        require(entry != nullptr, "the library exports no GetVel2Module");
        mModule = entry(kModuleName);
        require(mModule != nullptr, "no module named \"RDX_PROTOCOLS Module\"");
    }

    void phase(Phase which) {
        require(zell::platform::runPhase(*mModule, which, kPhaseTimeout),
                std::string("the ") + zell::platform::toString(which) + " phase was not confirmed");
    }

    void setClients() {
        const auto connector = rdx::IConnector::getConnector();
        mController = connector->getControllerStateProtocols();
        mPrinter = connector->getPrinterStateProtocols();
        require(mController && mPrinter, "the connector offers no protocols after the register phase");
        mController->setClient(std::make_shared<ControllerClient>(mHeard));
        mPrinter->setClient(std::make_shared<PrinterClient>());
    }

    // Loaded, registered, connected, both clients set.
    void start() {
        load();
        phase(Phase::Register);
        phase(Phase::Connect);
        setClients();
    }

    rdx::IControllerStateProtocols& controller() { return *mController; }
    Heard& heard() { return *mHeard; }

    void waitFor(const std::string& event) {
        require(mHeard->waitFor(event), "no " + event + " within 10 s");
    }

    // As the controller's clients do before their module goes.
    void dropHandles() {
        mController.reset();
        mPrinter.reset();
    }

    void unload() {
        dropHandles();
        mModule = nullptr;
        mWatchdog.arm("unloading " + mOptions.module);
        const auto start = Clock::now();
        unloadLibrary(mLibrary);
        const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        mWatchdog.disarm();
        mLibrary = nullptr;
        // Checked at the end: what happens after a late unload matters too.
        if (took > kUnloadBound) mLate = "the unload took " + std::to_string(took.count()) + " ms";
    }

    // Once the unload has returned and the module's last thread has ended, the library is
    // gone and the platform holds nothing of the module.
    void checkGone() {
        require(zell::platform::waitQuiescent(milliseconds(5000)), "work still in flight after the unload");
        const std::string held = zell::platform::describeHeld(zell::platform::heldModuleObjects(kModuleName));
        require(held.empty(), "after the unload the platform still holds " + held);
        require(!stillMapped(mOptions.module), "the module library is still mapped after the unload");
        requireInBound();
    }

    void requireInBound() const { require(mLate.empty(), mLate); }

private:
    const Options& mOptions;
    Watchdog& mWatchdog;
    Library mLibrary = nullptr;
    zell::iface::vel2::IModule* mModule = nullptr;
    std::shared_ptr<Heard> mHeard = std::make_shared<Heard>();
    std::shared_ptr<rdx::IControllerStateProtocols> mController;
    std::shared_ptr<rdx::IPrinterStateProtocols> mPrinter;
    std::string mLate;
};

// Until no more threads run than `bound` (the module's last ones ending), at most until
// `deadline`, the platform's own threads let go each time: one whose start the unload did
// not wait for parks in the platform's pool only once it has run.
std::size_t settleThreads(std::size_t bound, Clock::time_point deadline) {
    for (;;) {
        zell::platform::endPlatformThreads();
        const std::size_t now = threadCount();
        if (now <= bound || Clock::now() >= deadline) return now;
        std::this_thread::sleep_for(milliseconds(20)); // polls a count: nothing signals a thread's end
    }
}

struct Baseline {
    std::size_t threads = 0;
    std::size_t handles = 0;
};

// The longest a life's threads took to end after its unload, for the closing line.
milliseconds gSlowestThreadEnd{-1};

void requireThreadsEnded(const Baseline& baseline, Clock::time_point deadline, const std::string& when) {
    const auto start = Clock::now();
    const std::size_t threads = settleThreads(baseline.threads, deadline);
    gSlowestThreadEnd =
        std::max(gSlowestThreadEnd, std::chrono::duration_cast<milliseconds>(Clock::now() - start));
    require(threads <= baseline.threads, std::to_string(threads - baseline.threads) +
                                             " thread(s) still run " + when +
                                             " (the threads now: " + threadNames() + ")");
}

bool loopbackEngine() {
    const char* address = zell::platform::getSetting("RDX_ENGINE_ADDRESS");
    return address != nullptr && std::strncmp(address, "127.", 4) == 0;
}

// When the last echo the system was asked for has certainly ended: the process lives until
// then, since an echo the system still runs could return into the unloaded module (nothing
// signals its end once its handle is closed).
Clock::time_point gEchoesOver;

// An echo the engine never answers, in flight when the module is taken down and unloaded.
void echoLife(const Options& options, Watchdog& watchdog, const Baseline& baseline, bool disconnect) {
    Life life(options, watchdog);
    life.load();
    if (loopbackEngine()) zell::platform::setIcmpMode(zell::platform::IcmpMode::Silent);
    life.phase(Phase::Register);
    life.phase(Phase::Connect);
    life.setClients();
    const auto echoStart = Clock::now();
    life.controller().ping(static_cast<std::uint32_t>(options.echo.count()));
    gEchoesOver = std::max(gEchoesOver, echoStart + options.echo + milliseconds(1000));
    // The host's own pace: it goes down 300 ms after the request, the echo under way by then.
    std::this_thread::sleep_for(milliseconds(300));
    if (disconnect) life.phase(Phase::Disconnect);
    life.dropHandles();
    life.phase(Phase::Terminate);
    const bool answered = life.heard().count("onPingSucceeded") + life.heard().count("onPingFailed") != 0;
    require(!answered, "the echo ended before the unload: the engine is not silent (on Windows run this "
                       "life in a private network namespace whose engine address leads nowhere)");
    life.unload();
    requireThreadsEnded(baseline, echoStart + options.echo + milliseconds(3000), "past the echo's time-out");
    life.checkGone();
}

// Connections under way, handles dropped, terminate and unload at once.
void interruptedConnect(const Options& options, Watchdog& watchdog, const Baseline& baseline, bool tuif) {
    Life life(options, watchdog);
    life.start();
    life.controller().connectAccessorDevice();
    if (tuif) life.controller().connectTuifDevice();
    life.dropHandles();
    life.phase(Phase::Terminate);
    life.unload();
    requireThreadsEnded(baseline, Clock::now() + milliseconds(3000), "after the unload");
    life.checkGone();
}

// Everything connected, then terminate and unload without the disconnect phase or a wait.
void hastyCycle(const Options& options, Watchdog& watchdog) {
    Life life(options, watchdog);
    life.start();
    life.controller().connectAccessorDevice();
    life.waitFor("onAccessorConnected");
    life.controller().connectTuifDevice();
    life.waitFor("onTuifConnected");
    life.dropHandles();
    life.phase(Phase::Terminate);
    life.unload();
    life.checkGone();
}

Baseline measure(std::size_t threadBound) {
    Baseline now;
    now.threads = settleThreads(threadBound, Clock::now() + milliseconds(3000));
    now.handles = handleCount();
    return now;
}

// A reload loop of hasty unloads: threads and handles stay flat. Counted after the tenth
// cycle (what the first ones set up for good) and after the last.
void reloadLoop(const Options& options, Watchdog& watchdog, const Baseline& baseline, int cycles) {
    constexpr int kWarmUp = 10;
    Baseline early;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        try {
            hastyCycle(options, watchdog);
        } catch (const Failure& failure) {
            throw Failure("cycle " + std::to_string(cycle) + ": " + failure.what());
        }
        if (cycle == kWarmUp) early = measure(baseline.threads);
    }
    const Baseline late = measure(baseline.threads);
    // Slack for what Wine or the C library set up lazily; a leak grows with every cycle.
    const std::size_t slack = 4;
    require(late.threads <= early.threads + slack,
            "threads grew from " + std::to_string(early.threads) + " to " + std::to_string(late.threads));
    require(late.handles <= early.handles + slack,
            "handles grew from " + std::to_string(early.handles) + " to " + std::to_string(late.handles));
}

std::size_t timersPending() {
    for (const zell::platform::HeldCount& held : zell::platform::heldModuleObjects())
        if (held.what == "timers pending") return held.count;
    return 0;
}

// The accessor's connection fails at every attempt; terminated while a retry waits.
void retryLife(const Options& options, Watchdog& watchdog, bool disconnect) {
    zell::platform::setTimeService(
        zell::platform::makeCountingTimeService(zell::platform::makeRealTimeService()));
    sim::Engine::instance().failStep("initAdminPort", sim::FailMode::Result, 1000);
    Life life(options, watchdog);
    life.start();
    require(zell::platform::waitQuiescent(milliseconds(5000)), "the connect phase did not settle");
    const std::size_t timers = timersPending();
    life.controller().connectAccessorDevice();
    require(zell::platform::waitQuiescent(milliseconds(5000)), "the failed attempt did not settle");
    require(timersPending() > timers, "no retry waits after the failed attempt");
    if (disconnect) life.phase(Phase::Disconnect);
    life.dropHandles();
    life.phase(Phase::Terminate);
    life.unload();
    life.checkGone();
}

// Boot-ROM console lines being classified when the module is taken down and unloaded. A few
// at once, so that one is still under way when the unload comes.
void consoleLife(const Options& options, Watchdog& watchdog, bool afterTerminate) {
    const auto emit = [] {
        for (int i = 0; i < 4; ++i)
            sim::Engine::instance().emitConsole("DLM,---- Download Mode ----");
    };
    Life life(options, watchdog);
    life.load();
    life.phase(Phase::Register);
    life.phase(Phase::Connect);
    if (!afterTerminate) emit();
    life.phase(Phase::Terminate);
    if (afterTerminate) emit();
    life.unload();
    life.checkGone();
}

// Unloaded without the terminate phase, an accessor connection under way: the unload returns
// and the platform names the module's handles it still holds, which nothing can release now
// that the library is gone; so the process ends at once, as a host ends that finds them.
void noTerminateLife(const Options& options, Watchdog& watchdog) {
    Life life(options, watchdog);
    life.start();
    life.controller().connectAccessorDevice();
    life.unload();
    require(zell::platform::waitQuiescent(milliseconds(5000)), "work still in flight after the unload");
    const std::string held = zell::platform::describeHeld(zell::platform::heldModuleObjects(kModuleName));
    require(held.find("connector protocol handles") != std::string::npos,
            "the platform does not name the module's handles it holds (" + held + ")");
    life.requireInBound();
    std::printf("rdx_host_lives: no-terminate: 1 of 1 held; the platform names what it holds: %s\n",
                held.c_str());
    endNow(0);
}

// ---- the run ----------------------------------------------------------------------------------

const char* const kUsage =
    R"(Usage: rdx_host_lives LIFE [--count N] [--module PATH] [--echo-ms MS] [--hang-ms MS]
Walks LIFE N times (default 1) in this process. LIFE is one of:
  echo               ping(MS) to a silent engine, terminate and unload while it is under way
  echo-disconnect    the same with the disconnect phase before terminate
  connect            connectAccessorDevice, then at once drop the handles, terminate, unload
  connect-tuif       the same with connectTuifDevice too
  reload             N hasty reload cycles (everything connected, terminate, unload at once);
                     threads and handles stay flat (N of 10 or more)
  retry              terminate and unload while the accessor's retry waits
  retry-disconnect   the same with the disconnect phase
  console            boot-ROM console lines in flight at a hasty unload, sent before terminate
  console-late       the same, sent after terminate
  no-terminate       unloaded without the terminate phase while the accessor connects; the
                     platform must name the handles it holds (the process then ends at once)
The echo lives need an engine that does not answer: on Linux at 127.0.0.1 the ICMP stand-in
is made silent; elsewhere give RDX_ENGINE_ADDRESS an address that leads nowhere (a private
network namespace). The echo's MS defaults to 5000. An unload that has not returned after
--hang-ms (default 20000) ends the process with status 3.
)";

int usage(const char* problem) {
    std::fprintf(stderr, "rdx_host_lives: %s\n%s", problem, kUsage);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
    SetUnhandledExceptionFilter(onUnhandledException);
#endif
    if (argc < 2) return usage("no life named");
    const std::string name = argv[1];
    Options options;
#if defined(_WIN32)
    options.module = "rdx_protocols.dll";
#else
    options.module = RDX_HOST_LIVES_MODULE;
#endif
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return usage(("no value for " + option).c_str());
        const std::string value = argv[++i];
        if (option == "--count")
            options.count = std::atoi(value.c_str());
        else if (option == "--module")
            options.module = value;
        else if (option == "--echo-ms")
            options.echo = milliseconds(std::atoi(value.c_str()));
        else if (option == "--hang-ms")
            options.hung = milliseconds(std::atoi(value.c_str()));
        else
            return usage(("unknown option " + option).c_str());
    }
    if (options.count < 1) return usage("--count takes a number of 1 or more");

    const std::map<std::string, std::function<void(Watchdog&, const Baseline&)>> lives{
        {"echo", [&](Watchdog& w, const Baseline& b) { echoLife(options, w, b, false); }},
        {"echo-disconnect", [&](Watchdog& w, const Baseline& b) { echoLife(options, w, b, true); }},
        {"connect", [&](Watchdog& w, const Baseline& b) { interruptedConnect(options, w, b, false); }},
        {"connect-tuif", [&](Watchdog& w, const Baseline& b) { interruptedConnect(options, w, b, true); }},
        {"retry", [&](Watchdog& w, const Baseline&) { retryLife(options, w, false); }},
        {"retry-disconnect", [&](Watchdog& w, const Baseline&) { retryLife(options, w, true); }},
        {"console", [&](Watchdog& w, const Baseline&) { consoleLife(options, w, false); }},
        {"no-terminate", [&](Watchdog& w, const Baseline&) { noTerminateLife(options, w); }},
        {"console-late", [&](Watchdog& w, const Baseline&) { consoleLife(options, w, true); }},
    };
    const bool reload = name == "reload";
    const auto life = lives.find(name);
    if (!reload && life == lives.end()) return usage(("unknown life " + name).c_str());
    if (reload && options.count < 10) return usage("reload takes a --count of 10 or more");

    zell::platform::setTraceOutput(std::getenv("RDX_HOST_LIVES_TRACE") != nullptr);
    Watchdog watchdog(options.hung);
    // Before anything of the platform or the module runs: the threads a life may leave.
    const Baseline baseline{threadCount(), handleCount()};
    const auto start = Clock::now();
    const int walks = reload ? 1 : options.count;
    for (int n = 1; n <= walks; ++n) {
        try {
            if (reload)
                reloadLoop(options, watchdog, baseline, options.count);
            else
                life->second(watchdog, baseline);
            zell::platform::resetPlatform();
        } catch (const Failure& failure) {
            std::fprintf(stderr, "rdx_host_lives: %s %d of %d: %s\n", name.c_str(), n, walks,
                         failure.what().c_str());
            endNow(1);
        }
    }
    zell::platform::endPlatformThreads();
    std::this_thread::sleep_until(gEchoesOver);
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    const std::string threads =
        gSlowestThreadEnd.count() < 0
            ? std::string()
            : "; threads ended within " + std::to_string(gSlowestThreadEnd.count()) + " ms of an unload";
    std::printf("rdx_host_lives: %s: %d of %d held (%lld ms%s)\n", name.c_str(), options.count, options.count,
                static_cast<long long>(took.count()), threads.c_str());
    return 0;
}
