// Simulated engine link service: sessions, event clients, the engine start-up service,
// and the engine's side of the link driven by the Engine controls.
#include "platform/sim/engine.h"
#include "platform/sim/internal.h"
#include "platform/core/sync.h"
#include "platform/sim/service_object.h"

#include "platform/platform.h"
#include "interfaces/tuifi.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

namespace zell::platform::sim {
namespace {

// The words of the engine's status messages fit inline: such an event is one allocation.
class SimEvent : public zell::iface::tuifi::TuifEvent {
public:
    using Bytes = std::span<const std::uint8_t>;

    // The byte count is stored as given and not compared with the words, so the two may disagree;
    // only the number of words decides which storage is used.
    SimEvent(std::uint32_t suid, std::span<const std::uint32_t> words, std::uint32_t byteCount)
        : mSuid(suid), mByteCount(byteCount) {
        std::copy(words.begin(), words.end(), room(words.size()));
    }
    // The parts' bytes laid end to end, packed little-endian.
    SimEvent(std::uint32_t suid, std::initializer_list<Bytes> parts) : mSuid(suid) {
        // Bytes are counted first so that room() is asked once for the whole payload, rounded up
        // to full words. Five bytes 01 02 03 04 05 take (5 + 3) / 4 = 2 words, 0x04030201 and
        // 0x00000005, with a byte count of 5 that tells the reader to ignore the padding.
        std::size_t count = 0;
        for (const Bytes part : parts)
            count += part.size();
        mByteCount = static_cast<std::uint32_t>(count);
        std::uint32_t* words = room((count + 3) / 4);
        std::size_t i = 0;
        for (const Bytes part : parts)
            for (const std::uint8_t byte : part) {
                // Bytes are merged with OR, which relies on room() handing out zeroed words. The
                // index i runs on across parts, so a part may start in the middle of a word.
                words[i / 4] |= static_cast<std::uint32_t>(byte) << (8 * (i % 4));
                ++i;
            }
    }
    std::uint32_t getSuid() override { return mSuid; }
    void getData(std::vector<std::uint32_t>& words, std::uint32_t& byteCount) override {
        // This must make the same choice as room(): up to kInlineWords words lie in mInline, more
        // in mMore. The caller gets a copy, so one event can be shared between clients without one
        // changing it for another.
        const std::uint32_t* data = mCount <= kInlineWords ? mInline.data() : mMore.data();
        words.assign(data, data + mCount);
        byteCount = mByteCount;
    }

private:
    static constexpr std::size_t kInlineWords = 8;

    // Zeroed room for `count` words.
    std::uint32_t* room(std::size_t count) {
        // Meant to be called once, from a constructor: the inline words are zero only through
        // their member initializer and are not cleared again here.
        mCount = count;
        if (count <= kInlineWords) return mInline.data();
        mMore.assign(count, 0);
        return mMore.data();
    }

    std::uint32_t mSuid;
    std::uint32_t mByteCount = 0;
    std::size_t mCount = 0;
    std::array<std::uint32_t, kInlineWords> mInline{};
    std::vector<std::uint32_t> mMore;
};

} // namespace

// Same packing as SimEvent's byte constructor, with the last word padded with zeros; empty input
// gives an empty vector.
std::vector<std::uint32_t> wordsOf(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint32_t> words((bytes.size() + 3) / 4, 0);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        words[i / 4] |= static_cast<std::uint32_t>(bytes[i]) << (8 * (i % 4));
    return words;
}

std::shared_ptr<zell::iface::tuifi::TuifEvent> makeEvent(std::uint32_t suid, std::vector<std::uint32_t> words,
                                                         std::uint32_t byteCount) {
    return std::make_shared<SimEvent>(suid, words, byteCount);
}

std::shared_ptr<zell::iface::tuifi::TuifEvent> makeEvent(std::uint32_t suid,
                                                         const std::vector<std::uint8_t>& bytes) {
    // The list type is spelled out because make_shared cannot deduce a bare braced list. The span
    // only borrows the bytes, and the constructor copies them before the call returns.
    return std::make_shared<SimEvent>(suid, std::initializer_list<SimEvent::Bytes>{bytes});
}

namespace {

using namespace zell::iface::tuifi;

constexpr std::uint32_t kPowerSuid = 0x241;
constexpr std::uint32_t kConsoleSuid = 0x5700;
constexpr std::uint32_t kStandbySuid = 0x300;
constexpr std::uint32_t kPowerLevelSuid = 0x301;
constexpr const char* kRebootLine = "EXT,+++ REBOOT +++";

// The reverse of wordsOf, cut to what is really there: a byteCount of 10 with two words yields 8
// bytes, and a byteCount of 3 with the word 0x04030201 yields 01 02 03.
std::vector<std::uint8_t> bytesOf(const std::vector<std::uint32_t>& words, std::uint32_t byteCount) {
    const std::size_t count = std::min<std::size_t>(byteCount, words.size() * 4u);
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(words[i / 4] >> (8 * (i % 4)));
    return bytes;
}

// Faults since the last resetTuifService. Atomic because fault() counts without holding the
// service's mutex.
std::atomic<std::size_t> gFaults{0};

// A call a real service would refuse, journaled outside any lock.
void fault(const std::string& what) {
    ++gFaults;
    journal().record("tuif.fault", {what});
}

// A callback not yet delivered. An event for an event client, the flood's case, needs no
// std::function (and no allocation) of its own.
struct QueuedCall {
    // Used when `call` is empty. The client is locked only at delivery, so one that has gone by
    // then is skipped, and one that is still there stays alive until eventNotify returns.
    std::weak_ptr<IEventClient> eventClient;
    std::shared_ptr<TuifEvent> event;
    std::function<void()> call; // any other callback
    void operator()() {
        if (call)
            call();
        else if (const auto client = eventClient.lock())
            client->eventNotify(event);
    }
};

// What one session knows of the module. Clients are held weakly, and all of them are
// forgotten when the session closes.
struct SessionState {
    // Read and written under the service's mutex. It goes from true to false once, in forget(),
    // and is not set back; a new session gets a new state.
    bool open = true;
    int moduleCalls = 0; // the module's calls on the session under way
    std::weak_ptr<ISessionClient> client;
    // One entry per registration, in the order added. A client registered twice for the same suid
    // is called twice for each such event.
    std::vector<std::pair<std::uint32_t, std::weak_ptr<IEventClient>>> eventClients;
    std::vector<std::weak_ptr<IEngineStartupEventClient>> startupClients;
    // Callbacks not yet delivered. Kept here, not in the service's tasks, so that a close
    // takes them away: even a client held weakly has its library's code in the last
    // release of its weak handles, and that library may be unloaded right after the close.
    std::deque<QueuedCall> queued;
};

// Called with the service's mutex held; what it returns is destroyed after unlocking.
[[nodiscard]] std::deque<QueuedCall> forget(SessionState& state) {
    // From here callLater refuses new callbacks, and tasks already posted return without calling
    // anything. Forgetting a state a second time is harmless and returns an empty queue.
    state.open = false;
    state.client.reset();
    state.eventClients.clear();
    state.startupClients.clear();
    return std::exchange(state.queued, {});
}

struct Service {
    // Taken for every event by the engine and by the delivering thread: a slim lock.
    platform::detail::Mutex mutex;
    // Keyed by the address of the session's state. The delivering task holds a shared_ptr to that
    // state until after end(), so the address cannot be reused while it is listed here. Guarded by
    // `mutex`, as are the sessions.
    detail::CallUnderWay<const SessionState*> calls;
    // Weak, so that the SimSession decides how long a state lives; expired entries are swept out
    // by the next openSession.
    std::vector<std::weak_ptr<SessionState>> sessions;
    // Atomic so that it can be read without the mutex, which the broadcasts that follow such a
    // read take themselves.
    std::atomic<bool> reactive{true}; // as an engine does
    detail::ServiceObject thread{"sim.tuif"};
};

Service& service() {
    // Never destroyed: at process exit other threads may already be gone.
    static Service* instance = new Service;
    return *instance;
}

// Every callback runs on the service's own thread, never inside the caller's call.
void deliver(zell::iface::ao::Task task) {
    service().thread.post(std::move(task));
}

// A snapshot in the order of opening. It is taken so that callers can queue callbacks after the
// mutex is released, since callLater locks it again. A session may close in between; callLater
// checks for that.
std::vector<std::shared_ptr<SessionState>> openSessions() {
    std::vector<std::shared_ptr<SessionState>> out;
    std::lock_guard<platform::detail::Mutex> lock(service().mutex);
    for (const auto& weak : service().sessions)
        if (auto s = weak.lock(); s && s->open) out.push_back(s);
    return out;
}

// Delivers the call when its turn comes on the service's thread, if the session is still
// open then.
void callLater(const std::shared_ptr<SessionState>& session, QueuedCall queued) {
    {
        std::lock_guard<platform::detail::Mutex> lock(service().mutex);
        // Checking and queueing under one lock leaves no gap: a close either finds this callback
        // in the queue and takes it away, or has already happened and the callback is refused.
        if (!session->open) return;
        session->queued.push_back(std::move(queued));
    }
    // One task a callback, taking the session's next: the order of posting holds.
    deliver([weakSession = std::weak_ptr<SessionState>(session)] {
        // The task holds the session weakly, so a posted task does not prolong the life of a
        // session that has been let go.
        auto s = weakSession.lock();
        if (!s) return;
        QueuedCall call;
        {
            std::lock_guard<platform::detail::Mutex> lock(service().mutex);
            if (!s->open || s->queued.empty()) return;
            // The task takes the front of the queue, not a particular callback. If two threads
            // queue A then B but post their tasks the other way round, A is still delivered first.
            call = std::move(s->queued.front());
            s->queued.pop_front();
            // Must happen under the same lock as the pop. Otherwise a close could slip in when the
            // callback is neither queued nor counted, and return while it is about to run.
            service().calls.begin(s.get());
        }
        // Runs without the mutex, because the client may call back into the session, whose methods
        // lock it. The client may even close the session from here: CallUnderWay does not make a
        // thread wait for its own callback.
        call();
        // What it holds of the client goes while the call still counts.
        call = {};
        std::lock_guard<platform::detail::Mutex> lock(service().mutex);
        service().calls.end();
    });
}

// Calls f on the client, if the client still exists then.
template <class Client, class F>
void callLater(const std::shared_ptr<SessionState>& session, std::weak_ptr<Client> client, F f) {
    // The client is locked when the callback runs, not when it is queued. An empty or expired
    // client still takes its turn in the queue, but f is not called.
    QueuedCall queued;
    queued.call = [client = std::move(client), f = std::move(f)] {
        if (auto c = client.lock()) f(*c);
    };
    callLater(session, std::move(queued));
}

// The event clients of an event: as many as one session has inline, more (a test's many
// sessions) in a vector.
class EventTargets {
public:
    struct Target {
        std::shared_ptr<SessionState> session;
        std::weak_ptr<IEventClient> client;
    };
    void add(const std::shared_ptr<SessionState>& session, const std::weak_ptr<IEventClient>& client) {
        // The first four targets go inline and a fifth goes to the vector; forEach visits them in
        // that order, so the order of adding is kept.
        if (mInlineCount < mInline.size())
            mInline[mInlineCount++] = {session, client};
        else
            mMore.push_back({session, client});
    }
    // Passes targets by non-const reference so that f may move the client out, as broadcastEvent
    // does; the targets are therefore good for one pass.
    template <class F> void forEach(F f) {
        for (std::size_t i = 0; i < mInlineCount; ++i)
            f(mInline[i]);
        for (Target& target : mMore)
            f(target);
    }

private:
    std::array<Target, 4> mInline;
    std::size_t mInlineCount = 0;
    std::vector<Target> mMore;
};

// Works in two steps: matching clients are collected under the mutex, then queued after it is
// released, because callLater takes the same mutex. Who receives the event is settled by the
// registrations at the time of the first step.
void broadcastEvent(const std::shared_ptr<TuifEvent>& event) {
    const std::uint32_t suid = event->getSuid();
    EventTargets targets;
    {
        std::lock_guard<platform::detail::Mutex> lock(service().mutex);
        for (const auto& weak : service().sessions) {
            const auto session = weak.lock();
            if (!session || !session->open) continue;
            for (const auto& [id, client] : session->eventClients)
                if (id == suid) targets.add(session, client);
        }
    }
    targets.forEach([&](EventTargets::Target& target) {
        QueuedCall queued;
        queued.eventClient = std::move(target.client);
        // All targets share this one event object; nothing is copied per client until a client
        // calls getData.
        queued.event = event;
        callLater(target.session, std::move(queued));
    });
}

// The payload is the text's length in four little-endian bytes, then the text without a
// terminator. kRebootLine has 18 characters, so its event carries 22 bytes in 6 words, the first
// being 0x00000012.
void broadcastConsole(const std::string& text) {
    const auto length = static_cast<std::uint32_t>(text.size());
    const std::array<std::uint8_t, 4> prefix{
        static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
        static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // The spans point into `prefix` and `text`, which only need to last until the constructor has
    // copied them.
    broadcastEvent(std::make_shared<SimEvent>(
        kConsoleSuid, std::initializer_list<SimEvent::Bytes>{prefix, SimEvent::Bytes(bytes, text.size())}));
}

void broadcastPower(int powerLev) {
    // Only the low 16 bits are sent, followed by two zero bytes: 3 becomes the single word
    // 0x00000003, and -1 becomes 0x0000FFFF.
    const auto level = static_cast<std::uint16_t>(powerLev);
    const std::array<std::uint8_t, 4> bytes{static_cast<std::uint8_t>(level),
                                            static_cast<std::uint8_t>(level >> 8), 0, 0};
    broadcastEvent(std::make_shared<SimEvent>(kPowerSuid, std::initializer_list<SimEvent::Bytes>{bytes}));
}

template <class F> void toSessionClients(F f) {
    for (const auto& session : openSessions()) {
        std::weak_ptr<ISessionClient> client;
        {
            std::lock_guard<platform::detail::Mutex> lock(service().mutex);
            // Copied under the mutex because forget() resets this handle under it; queueing has to
            // wait until the lock is released.
            client = session->client;
        }
        callLater(session, std::move(client), f);
    }
}

template <class F> void toStartupClients(F f) {
    for (const auto& session : openSessions()) {
        std::vector<std::weak_ptr<IEngineStartupEventClient>> targets;
        {
            std::lock_guard<platform::detail::Mutex> lock(service().mutex);
            // The list is copied so that it can be walked without the mutex, while clients may be
            // added or a close may clear it.
            targets = session->startupClients;
        }
        for (auto& target : targets)
            callLater(session, std::move(target), f);
    }
}

class SimStartupService : public EngineStartupService {
public:
    void reboot() override {
        journal().record("startup.reboot");
        // The service object keeps no link to the session that opened it, so the line goes to the
        // console clients of all open sessions.
        if (service().reactive.load()) broadcastConsole(kRebootLine);
    }
    void getVersions() override { journal().record("startup.getVersions"); }
    void gotoNormalMode() override { journal().record("startup.gotoNormalMode"); }
};

class SimSession : public TuifSession {
public:
    explicit SimSession(std::shared_ptr<SessionState> state) : mState(std::move(state)) {}
    // Letting go of the session closes it too, including the wait for a running callback. After an
    // explicit close() there is nothing left to forget.
    ~SimSession() override { release(); }

    void connectDevice(const std::string& address) override {
        // A named object, so that the call counts as under way until the method returns. It comes
        // before the journal entry, so a fault for a closed session is recorded ahead of the call
        // itself.
        const InUse use(*this, "connectDevice");
        journal().record("tuif.connectDevice", {address});
        std::weak_ptr<ISessionClient> client = currentClient();
        // Both callbacks go through the session's queue, so onConnecting is delivered before
        // onConnected, after this method may already have returned. On a closed session both are
        // dropped.
        callLater(mState, client, [](ISessionClient& c) { c.onConnecting(1); });
        callLater(mState, client, [](ISessionClient& c) { c.onConnected(1); });
    }
    void disconnectDevice() override {
        const InUse use(*this, "disconnectDevice");
        journal().record("tuif.disconnectDevice");
        callLater(mState, currentClient(), [](ISessionClient& c) { c.onDisconnected(); });
    }
    void enableWatchdog() override {
        const InUse use(*this, "enableWatchdog");
        journal().record("tuif.enableWatchdog");
    }
    void disableWatchdog() override {
        const InUse use(*this, "disableWatchdog");
        journal().record("tuif.disableWatchdog");
    }

    int send(std::uint32_t id, std::uint32_t suid, std::uint32_t byteCount,
             const std::vector<std::uint32_t>& words) override {
        const InUse use(*this, "send");
        // The journal gets the byte count as passed, but the hex shows only the bytes the words
        // really hold, leaving out padding.
        const std::vector<std::uint8_t> bytes = bytesOf(words, byteCount);
        journal().record("tuif.send", {static_cast<long long>(id), static_cast<long long>(suid),
                                       static_cast<long long>(byteCount), toHex(bytes)});
        if (service().reactive.load()) answer(suid, bytes);
        return 0;
    }

    void addEventClient(std::shared_ptr<IEventClient> client, std::uint32_t suid) override {
        journal().record("tuif.addEventClient", {static_cast<long long>(suid)});
        std::lock_guard<platform::detail::Mutex> lock(service().mutex);
        // Stored weakly, so the caller must keep the client alive to go on receiving events. On a
        // closed session the registration is ignored, and no fault is counted.
        if (mState->open) mState->eventClients.emplace_back(suid, client);
    }
    void removeEventClients() override {
        journal().record("tuif.removeEventClients");
        std::lock_guard<platform::detail::Mutex> lock(service().mutex);
        // Stops events broadcast from now on; events already queued for these clients stay in the
        // session's queue.
        mState->eventClients.clear();
    }
    void close() override {
        journal().record("tuif.close");
        bool inUse = false;
        {
            std::lock_guard<platform::detail::Mutex> lock(service().mutex);
            // Read under the mutex but reported after it is released, since fault() writes to the
            // journal. The fault is only recorded: release() closes the session all the same.
            inUse = mState->moduleCalls > 0;
        }
        if (inUse) fault("close while a call on the session is under way");
        release();
    }
    std::shared_ptr<EngineStartupService>
    openEngineStartupService(std::shared_ptr<IEngineStartupEventClient> client,
                             const std::string& name) override {
        journal().record("tuif.openEngineStartupService", {name});
        {
            std::lock_guard<platform::detail::Mutex> lock(service().mutex);
            // The client is kept with the session, not with the returned object, so startup events
            // reach it for as long as it lives and the session stays open, even if the returned
            // service is let go.
            if (mState->open) mState->startupClients.push_back(client);
        }
        return std::make_shared<SimStartupService>();
    }

private:
    // One of the module's calls on the session: refused once it is closed; a close while
    // one is under way (on another thread) is refused too.
    class InUse {
    public:
        // Keeps a plain reference to the state, so the session must outlive the call.
        InUse(SimSession& session, const char* call) : mState(*session.mState) {
            bool open = false;
            {
                std::lock_guard<platform::detail::Mutex> lock(service().mutex);
                open = mState.open;
                // Counted even when the session is closed, so that the destructor's decrement
                // balances in either case.
                ++mState.moduleCalls;
            }
            if (!open) fault(std::string(call) + " on a closed session");
        }
        ~InUse() {
            std::lock_guard<platform::detail::Mutex> lock(service().mutex);
            --mState.moduleCalls;
        }
        InUse(const InUse&) = delete;
        InUse& operator=(const InUse&) = delete;

    private:
        SessionState& mState;
    };

    // Gives an empty handle once the session is closed, because forget() has reset it.
    std::weak_ptr<ISessionClient> currentClient() const {
        std::lock_guard<platform::detail::Mutex> lock(service().mutex);
        return mState->client;
    }
    // Once closed, no callback of the session is under way.
    void release() {
        // Declared before the lock so that, even on an early exit, the callbacks are destroyed
        // after the mutex is released; destroying them may run the client's code.
        std::deque<QueuedCall> dropped;
        std::unique_lock<platform::detail::Mutex> lock(service().mutex);
        dropped = forget(*mState);
        // The session is already marked closed, so no further callback can begin and the wait
        // covers at most those now running on other threads. Waiting gives up the mutex, which the
        // delivering task needs to reach calls.end().
        service().calls.wait(lock, mState.get());
        lock.unlock();
        dropped.clear();
    }
    // The reactive engine answers power commands with its new power level.
    static void answer(std::uint32_t suid, const std::vector<std::uint8_t>& bytes) {
        if (suid == kStandbySuid) {
            broadcastPower(3);
        } else if (suid == kPowerLevelSuid && bytes.size() >= 2) {
            // The first two bytes form a little-endian number; the shift binds tighter than the
            // OR. Bytes 02 00 give 2, answered with level 1, and 01 00 give 1, answered with level
            // 0. Other values, and payloads under two bytes, get no answer.
            const int requested = bytes[0] | bytes[1] << 8;
            if (requested == 2) broadcastPower(1);
            if (requested == 1) broadcastPower(0);
        }
    }

    // The lasting owner of the state; the service's list and the posted tasks refer to it weakly.
    std::shared_ptr<SessionState> mState;
};

class SimTuif : public ITuif {
public:
    std::shared_ptr<TuifSession> openSession(std::shared_ptr<ISessionClient> client,
                                             const std::string& name) override {
        journal().record("tuif.openSession", {name});
        auto state = std::make_shared<SessionState>();
        // A null client leaves an empty handle, so the session works but its session callbacks go
        // nowhere.
        state->client = client;
        {
            std::lock_guard<platform::detail::Mutex> lock(service().mutex);
            auto& sessions = service().sessions;
            // Sweeping here keeps the list from growing with each session ever opened.
            sessions.erase(std::remove_if(sessions.begin(), sessions.end(),
                                          [](const std::weak_ptr<SessionState>& s) { return s.expired(); }),
                           sessions.end());
            sessions.push_back(state);
        }
        return std::make_shared<SimSession>(state);
    }
};

} // namespace

void Engine::emitEvent(std::uint32_t suid, const std::vector<std::uint8_t>& payload) {
    broadcastEvent(makeEvent(suid, payload));
}

void Engine::emitRawEvent(std::uint32_t suid, const std::vector<std::uint32_t>& words,
                          std::uint32_t byteCount) {
    // Words and byte count are passed on unchanged, so a caller can emit an event whose count does
    // not match its words.
    broadcastEvent(std::make_shared<SimEvent>(suid, words, byteCount));
}

void Engine::emitPower(int powerLev) {
    broadcastPower(powerLev);
}

void Engine::emitConsole(const std::string& text) {
    broadcastConsole(text);
}

void Engine::emitStartup(int n, long long value, const std::string& text) {
    // Events 2 to 5 carry the low 32 bits of the value: -1 arrives as 4294967295. Events 1 and 8
    // carry only whether the value is nonzero, event 6 alone uses the text, and an n outside 1 to
    // 8 does nothing.
    const auto number = static_cast<std::uint32_t>(value);
    switch (n) {
    case 1:
        toStartupClients([value](IEngineStartupEventClient& c) { c.onEngineStartupEvent1(value != 0); });
        break;
    case 2:
        toStartupClients([number](IEngineStartupEventClient& c) { c.onEngineStartupEvent2(number); });
        break;
    case 3:
        toStartupClients([number](IEngineStartupEventClient& c) { c.onEngineStartupEvent3(number); });
        break;
    case 4:
        toStartupClients([number](IEngineStartupEventClient& c) { c.onEngineStartupEvent4(number); });
        break;
    case 5:
        toStartupClients([number](IEngineStartupEventClient& c) { c.onEngineStartupEvent5(number); });
        break;
    case 6:
        toStartupClients([value, text](IEngineStartupEventClient& c) {
            c.onEngineStartupEvent6(static_cast<std::int32_t>(value), text);
        });
        break;
    case 7:
        toStartupClients([](IEngineStartupEventClient& c) { c.onEngineStartupEvent7(); });
        break;
    case 8:
        toStartupClients([value](IEngineStartupEventClient& c) { c.onEngineStartupEvent8(value != 0); });
        break;
    default:
        break;
    }
}

void Engine::dropLink() {
    // Only tells the clients; the sessions stay open and can go on sending and receiving.
    toSessionClients([](ISessionClient& c) { c.onDisconnected(); });
}

void Engine::setReactive(bool reactive) {
    service().reactive.store(reactive);
}

bool Engine::reactive() const {
    return service().reactive.load();
}

std::size_t Engine::tuifFaults() const {
    return gFaults.load();
}

namespace detail {

void resetTuifService() {
    Service& s = service();
    // Declared before the lock, so the queued callbacks are destroyed after the mutex is released,
    // as forget() requires.
    std::vector<std::deque<QueuedCall>> dropped;
    std::lock_guard<platform::detail::Mutex> lock(s.mutex);
    for (const auto& weak : s.sessions) {
        // SimSession objects still held by a module keep their state, now closed, so calls guarded
        // by InUse count as faults from then on. Unlike a session's release(), this does not wait
        // for a callback that is already running.
        if (auto state = weak.lock()) dropped.push_back(forget(*state));
    }
    s.sessions.clear();
    s.reactive.store(true);
    gFaults.store(0);
}

// Counts live registrations, not distinct objects: one client used as session client and
// registered for two suids counts as 3. Expired handles and closed sessions add nothing.
std::size_t tuifHeldClients() {
    Service& s = service();
    std::lock_guard<platform::detail::Mutex> lock(s.mutex);
    std::size_t held = 0;
    for (const auto& weak : s.sessions) {
        auto state = weak.lock();
        if (!state || !state->open) continue;
        if (!state->client.expired()) ++held;
        for (const auto& entry : state->eventClients)
            if (!entry.second.expired()) ++held;
        for (const auto& client : state->startupClients)
            if (!client.expired()) ++held;
    }
    return held;
}

} // namespace detail
} // namespace zell::platform::sim

namespace zell::iface::tuifi {

std::shared_ptr<ITuif> ITuif::Connect() {
    zell::platform::journal().record("tuif.Connect");
    // Each caller gets its own object, but SimTuif has no state: sessions opened through different
    // ones share the same service and receive the same broadcasts.
    return std::make_shared<zell::platform::sim::SimTuif>();
}

} // namespace zell::iface::tuifi
