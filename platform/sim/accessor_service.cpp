// Simulated device accessor service: sessions, ports and messages, answered from a
// service thread of its own. The engine behind it checks the administration token.
// Each session tracks whether its device is attached and which ports are open; a call a
// real service would refuse is journaled as "accessor.fault" after the call's own entry.
#include "platform/sim/accessor_controls.h"
#include "platform/sim/engine.h"
#include "platform/sim/internal.h"
#include "platform/sim/service_object.h"

#include "credential/credential.h"
#include "platform/platform.h"
#include "interfaces/accessor_steps.h"
#include "interfaces/accessori.h"
#include "interfaces/settings.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace zell::platform::sim {
namespace {

using namespace zell::iface::accessori;

// Both values travel in field 0 of a reply. A field that was never written also reads as 0, so a
// reply without field 0 would look refused.
constexpr int kResultOk = 1;
constexpr int kResultRefused = 0;

struct Controls {
    std::map<std::string, std::deque<FailMode>> failures;
    AdminReplyFields adminReply;
    std::optional<Credentials> expected;
    bool answerSequences = true;
    bool repeatSequenceAnswers = false;
    bool holdSequenceAnswers = false;
};

std::mutex gControlsMutex;
Controls gControls;
// Atomic because both counters are raised without a lock, on whichever thread completes an item or
// meets a fault.
std::atomic<std::size_t> gCompletedItems{0};
std::atomic<std::size_t> gFaults{0};

// Recorded outside any session lock: a journal listener may call back into the service.
void fault(const std::string& what) {
    ++gFaults;
    journal().record("accessor.fault", {what});
}

// Callbacks into the module go through here, so they run as posted tasks. A task may run after its
// session is gone, so tasks capture a weak pointer and lock it first.
void onServiceThread(zell::iface::ao::Task task) {
    // Never destroyed: at process exit other threads may already be gone.
    static auto* object = new detail::ServiceObject("sim.accessor");
    object->post(std::move(task));
}

// Which step of the connection a request belongs to, by port and message type.
std::string stepOf(PortType port, int type) {
    const std::size_t step = accessorStepOf(port, type);
    return step < kAccessorSteps.size() ? std::string(kAccessorSteps[step].request) : std::string();
}

// Uses up one queued failure. No value means the request is answered normally.
std::optional<FailMode> takeFailure(const std::string& step) {
    std::lock_guard<std::mutex> lock(gControlsMutex);
    auto it = gControls.failures.find(step);
    // A queue stays in the map after its last entry is taken, so it must be tested for emptiness
    // before front().
    if (it == gControls.failures.end() || it->second.empty()) return std::nullopt;
    FailMode mode = it->second.front();
    it->second.pop_front();
    return mode;
}

std::string settingText(const char* name) {
    const char* value = zell::platform::getSetting(name);
    // A missing setting becomes empty text; building a std::string from a null pointer would be
    // undefined.
    return value != nullptr ? std::string(value) : std::string();
}

Credentials expectedCredentials() {
    {
        // Held only to copy the override; the settings are read after it is released.
        std::lock_guard<std::mutex> lock(gControlsMutex);
        if (gControls.expected) return *gControls.expected;
    }
    namespace names = zell::iface::settings;
    return {settingText(names::kAdminUser), settingText(names::kAdminCode),
            settingText(names::kDeviceSecret)};
}

// The engine accepts the token of the previous, the current or the next local minute.
bool tokenAccepted(const std::vector<std::uint8_t>& token) {
    const Credentials expected = expectedCredentials();
    // One missing part refuses every token, before any key is derived.
    if (expected.user.empty() || expected.code.empty() || expected.secret.empty()) return false;
    for (int offset : {-1, 0, 1}) {
        std::array<std::uint8_t, 96> buffer{};
        // Goes in as the buffer's capacity and is read back as the token's length, so each pass
        // needs it fresh.
        std::size_t length = buffer.size();
        const auto key = zell::dvcprx::rdx_tarvo::deriveTokenKey(expected.code, offset);
        if (!zell::dvcprx::rdx_tarvo::buildCredentialTokenWithKey(expected.user, key, expected.secret,
                                                                  buffer.data(), length))
            continue;
        // The length test must come first: std::equal reads as many bytes from the buffer as the
        // token has, and a token of more than 96 bytes would run past its end.
        if (length == token.size() && std::equal(token.begin(), token.end(), buffer.begin())) return true;
    }
    return false;
}

// Serves as request and as reply. Numbers and byte data live in separate maps, so one field number
// can hold both. The mutex is needed because a request is written by the module and read later by
// a service task.
class SimMessage : public AccessorMessage {
public:
    // Writes of the module's messages are journaled; the service's own replies are not.
    SimMessage(int type, bool journaled) : mType(type), mJournaled(journaled) {}

    int getInt(int field) override {
        std::lock_guard<std::mutex> lock(mMutex);
        auto it = mValues.find(field);
        // A field that was never set reads as 0, and so as false through getBool.
        return it == mValues.end() ? 0 : static_cast<int>(it->second);
    }
    bool getBool(int field) override { return getInt(field) != 0; }
    void setInt(int field, int width, int value) override {
        if (mJournaled)
            journal().record("accessor.setInt", {static_cast<long long>(field), static_cast<long long>(width),
                                                 static_cast<long long>(value)});
        // The width is only journaled; it does not clip the stored value.
        store(field, value);
    }
    void setBool(int field, int width, bool value) override {
        if (mJournaled)
            journal().record("accessor.setBool",
                             {static_cast<long long>(field), static_cast<long long>(width), value});
        store(field, value ? 1 : 0);
    }
    void setData(int field, int length, const std::vector<std::uint32_t>& words) override {
        // Only the length: the data may be a credential.
        if (mJournaled)
            journal().record("accessor.setData",
                             {static_cast<long long>(field), static_cast<long long>(length)});
        const std::size_t available = words.size() * sizeof(std::uint32_t);
        // Clamped to what the words hold: length 10 with two words keeps 8 bytes, length 6 keeps
        // 6, and a negative length keeps none.
        const std::size_t count = length < 0 ? 0 : std::min(static_cast<std::size_t>(length), available);
        std::vector<std::uint8_t> bytes(count);
        // Copies the words as they lie in memory, so the byte order is the host's. The guard
        // avoids passing memcpy the possibly null pointer of an empty vector.
        if (count > 0) std::memcpy(bytes.data(), words.data(), count);
        std::lock_guard<std::mutex> lock(mMutex);
        mData[field] = std::move(bytes);
    }

    int type() const { return mType; }
    // Returns a copy, so the caller can read it without the lock. An unset field gives an empty
    // vector.
    std::vector<std::uint8_t> data(int field) const {
        std::lock_guard<std::mutex> lock(mMutex);
        auto it = mData.find(field);
        return it == mData.end() ? std::vector<std::uint8_t>() : it->second;
    }

private:
    void store(int field, long long value) {
        std::lock_guard<std::mutex> lock(mMutex);
        mValues[field] = value;
    }

    const int mType;
    const bool mJournaled;
    mutable std::mutex mMutex;
    std::map<int, long long> mValues;
    std::map<int, std::vector<std::uint8_t>> mData;
};

class SimItem : public DeliveredItem {
public:
    // Counted in a global, so the count outlives both the item and its session until the next
    // reset.
    void complete() override { ++gCompletedItems; }
};

class SimSession;

std::mutex gSessionsMutex;
// Weak, so the list never keeps a session alive; whoever created the session owns it. Guarded by
// gSessionsMutex.
std::vector<std::weak_ptr<SimSession>> gSessions;

// Drops expired entries while it collects the live ones. Callers work on the returned strong
// handles with gSessionsMutex already released, and the handles keep the sessions alive meanwhile.
std::vector<std::shared_ptr<SimSession>> liveSessions() {
    std::lock_guard<std::mutex> lock(gSessionsMutex);
    std::vector<std::shared_ptr<SimSession>> out;
    gSessions.erase(std::remove_if(gSessions.begin(), gSessions.end(),
                                   [&out](const std::weak_ptr<SimSession>& weak) {
                                       auto session = weak.lock();
                                       if (!session) return true;
                                       out.push_back(std::move(session));
                                       return false;
                                   }),
                    gSessions.end());
    return out;
}

class SimSession : public AccessorSession, public std::enable_shared_from_this<SimSession> {
public:
    explicit SimSession(std::shared_ptr<ISessionClient> client) : mClient(std::move(client)) {}

    void attachDevice(int deviceId, const std::string& address) override {
        journal().record("accessor.attachDevice", {static_cast<long long>(deviceId), address});
        bool wasAttached = false;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            wasAttached = std::exchange(mAttached, true);
        }
        // Refused: the device stays attached as it was, and no second `connected`.
        if (wasAttached) return fault("attachDevice on an attached device");
        serve([weak = weak_from_this()] {
            if (auto self = weak.lock())
                if (auto client = self->client()) client->connected();
        });
    }
    // Allowed when nothing is attached: the module detaches on every disconnect.
    void detachDevice() override {
        journal().record("accessor.detachDevice");
        std::lock_guard<std::mutex> lock(mMutex);
        detachLocked();
    }
    void openPort(PortType port) override {
        journal().record("accessor.openPort", {static_cast<long long>(port)});
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (mAttached) {
                mOpenPorts.insert(port);
                return;
            }
        }
        fault("openPort on a detached device");
    }
    void closePort(PortType port) override {
        journal().record("accessor.closePort", {static_cast<long long>(port)});
        std::lock_guard<std::mutex> lock(mMutex);
        mOpenPorts.erase(port);
    }
    void startConnectSequence() override {
        journal().record("accessor.startConnectSequence");
        if (!attached()) return fault("startConnectSequence on a detached device");
        answerSequence([](IRdx& rdx) { rdx.connectSequenceComplete(); });
    }
    void setRdx(std::shared_ptr<IRdx> rdx) override {
        journal().record("accessor.setRdx");
        std::shared_ptr<IRdx> previous;
        std::lock_guard<std::mutex> lock(mMutex);
        if (mClosed) return;
        previous = std::exchange(mRdx, std::move(rdx));
    }
    void close() override {
        journal().record("accessor.close");
        release();
    }
    void startDisconnectSequence() override {
        journal().record("accessor.startDisconnectSequence");
        answerSequence([](IRdx& rdx) { rdx.disconnectSequenceComplete(); });
    }
    std::shared_ptr<AccessorPort> getPort(PortType port) override;
    void shutdown() override { journal().record("accessor.shutdown"); }

    // A request sent on one of this session's ports.
    void request(PortType port, const std::shared_ptr<AccessorMessage>& message,
                 std::shared_ptr<IMessageResult> result) {
        auto simMessage = std::dynamic_pointer_cast<SimMessage>(message);
        const int type = simMessage ? simMessage->type() : -1;
        if (!attached()) return refuse(std::move(result));
        const std::optional<FailMode> failure = takeFailure(stepOf(port, type));
        std::uint64_t id = 0;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            if (mClosed || !result) return;
            id = mNextRequest++;
            // Kept past the first answer only for a repeated one; held by the session, never
            // by a task, so that a release lets go of it.
            if (failure == FailMode::Repeated) mRepeats[id] = result;
            mPending[id] = std::move(result);
            if (failure == FailMode::Silent) {
                mHeld.push_back(id);
                return;
            }
        }
        serve([weak = weak_from_this(), id, port, simMessage, failure] {
            auto self = weak.lock();
            if (!self) return;
            if (failure == FailMode::Failed) {
                self->answer(id, nullptr);
            } else if (failure == FailMode::Repeated) {
                self->answer(id, makeReply(port, simMessage, false));
                if (auto repeat = self->takeRepeat(id)) {
                    repeat->replied(makeReply(port, simMessage, false));
                    repeat->failed();
                }
            } else {
                self->answer(id, makeReply(port, simMessage, failure.has_value()));
            }
        });
    }

    // Answers what Silent held back.
    void answerHeld(FailMode mode) {
        if (mode == FailMode::Silent) return;
        std::vector<std::uint64_t> held;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            held.swap(mHeld);
        }
        for (std::uint64_t id : held) {
            serve([weak = weak_from_this(), id, mode] {
                auto self = weak.lock();
                if (!self) return;
                if (mode == FailMode::Failed) {
                    self->answer(id, nullptr);
                } else {
                    self->answer(id, refusal());
                }
            });
        }
    }

    void deliver(bool other) {
        serve([weak = weak_from_this(), other] {
            auto self = weak.lock();
            if (!self) return;
            auto client = self->client();
            if (!client) return;
            if (other) {
                client->otherItemDelivered(std::make_shared<SimItem>());
            } else {
                client->itemDelivered(std::make_shared<SimItem>());
            }
        });
    }

    void raiseConnectionError() {
        serve([weak = weak_from_this()] {
            auto self = weak.lock();
            if (!self) return;
            if (auto rdx = self->rdx()) rdx->connectionError();
        });
    }

    // Ends the sequences held back, in the order asked for, newest first, or each twice.
    void releaseHeldEnds(SequenceEndOrder order) {
        std::vector<SequenceEnd> ends;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            ends.swap(mHeldEnds);
        }
        if (order == SequenceEndOrder::NewestFirst) std::reverse(ends.begin(), ends.end());
        for (const SequenceEnd& end : ends)
            endSequence(end, order == SequenceEndOrder::Twice);
    }
    std::size_t heldEnds() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mHeldEnds.size();
    }

    // Runs f on the service's thread, marked, so that release can wait until no callback of
    // this session is under way.
    template <class F> void serve(F f) {
        onServiceThread([weak = weak_from_this(), f = std::move(f)]() mutable {
            const auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard<std::mutex> lock(self->mMutex);
                self->mCalls.begin(self.get());
            }
            f();
            std::lock_guard<std::mutex> lock(self->mMutex);
            self->mCalls.end();
        });
    }

    // Lets go of everything of the module's; later answers find nothing, and no callback of
    // the session is under way once it returns.
    void release() {
        std::shared_ptr<ISessionClient> client;
        std::shared_ptr<IRdx> rdx;
        std::map<std::uint64_t, std::shared_ptr<IMessageResult>> pending;
        std::map<std::uint64_t, std::shared_ptr<IMessageResult>> repeats;
        {
            std::unique_lock<std::mutex> lock(mMutex);
            mClosed = true;
            detachLocked();
            client = std::move(mClient);
            rdx = std::move(mRdx);
            pending.swap(mPending);
            repeats.swap(mRepeats);
            mHeld.clear();
            mHeldEnds.clear();
            mCalls.wait(lock, this);
        }
        // Released here, outside the lock: the last handle may destroy module objects.
    }

    std::vector<int> openPorts() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return {mOpenPorts.begin(), mOpenPorts.end()};
    }

    std::size_t heldClients() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return (mClient ? 1 : 0) + (mRdx ? 1 : 0) + mPending.size() + mRepeats.size();
    }

private:
    // Takes mMutex itself, which is not recursive, so it must not be called with the lock held.
    bool attached() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mAttached;
    }
    // Detaching closes the device's ports with it.
    void detachLocked() {
        // The caller must hold mMutex.
        mAttached = false;
        mOpenPorts.clear();
    }

    static std::shared_ptr<AccessorMessage> refusal() {
        // Carries type -1 rather than the request's type, since only the id is known where it is
        // used.
        auto reply = std::make_shared<SimMessage>(-1, false);
        reply->setInt(0, 4, kResultRefused);
        return reply;
    }

    // A send on a detached device never reaches the engine: answered with a failure
    // result (field 0 is 0), never with `failed`, and no failure of failStep is used up.
    void refuse(std::shared_ptr<IMessageResult> result) {
        fault("send on a detached device");
        std::uint64_t id = 0;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            // A closed session holds nothing of the module's any more: no answer.
            if (mClosed || !result) return;
            id = mNextRequest++;
            mPending[id] = std::move(result);
        }
        serve([weak = weak_from_this(), id] {
            if (auto self = weak.lock()) self->answer(id, refusal());
        });
    }

    // Hands out a strong copy, so the caller can use the client without the lock even if the
    // session is closed meanwhile.
    std::shared_ptr<ISessionClient> client() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mClient;
    }
    std::shared_ptr<IRdx> rdx() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mRdx;
    }

    using SequenceEnd = void (*)(IRdx&);
    void answerSequence(SequenceEnd end) {
        bool twice = false;
        bool hold = false;
        {
            std::lock_guard<std::mutex> lock(gControlsMutex);
            if (!gControls.answerSequences) return;
            twice = gControls.repeatSequenceAnswers;
            hold = gControls.holdSequenceAnswers;
        }
        if (!hold) return endSequence(end, twice);
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mClosed) mHeldEnds.push_back(end);
    }
    void endSequence(SequenceEnd end, bool twice) {
        serve([weak = weak_from_this(), end, twice] {
            auto self = weak.lock();
            if (!self) return;
            if (auto rdx = self->rdx()) {
                end(*rdx);
                if (twice) end(*rdx);
            }
        });
    }

    static std::shared_ptr<AccessorMessage> makeReply(PortType port,
                                                      const std::shared_ptr<SimMessage>& request, bool fail) {
        const int type = request ? request->type() : -1;
        auto reply = std::make_shared<SimMessage>(type, false);
        int result = fail ? kResultRefused : kResultOk;
        if (accessorStepOf(port, type) == 0) { // the administration step: the token and the device
            if (!fail && !tokenAccepted(request->data(0))) result = kResultRefused;
            AdminReplyFields fields;
            {
                std::lock_guard<std::mutex> lock(gControlsMutex);
                fields = gControls.adminReply;
            }
            reply->setInt(12, 4, fields.field12);
            reply->setInt(15, 4, fields.field15);
            reply->setBool(16, 1, fields.field16);
        }
        reply->setInt(0, 4, result);
        return reply;
    }

    std::shared_ptr<IMessageResult> takeRepeat(std::uint64_t id) {
        std::lock_guard<std::mutex> lock(mMutex);
        auto it = mRepeats.find(id);
        if (it == mRepeats.end()) return nullptr;
        std::shared_ptr<IMessageResult> result = std::move(it->second);
        mRepeats.erase(it);
        return result;
    }

    // A null reply answers with `failed`.
    void answer(std::uint64_t id, const std::shared_ptr<AccessorMessage>& reply) {
        std::shared_ptr<IMessageResult> result;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            // Finding and removing happen under one lock, so an id is answered at most once, and a
            // close at the same moment either withdraws the answer or comes too late.
            auto it = mPending.find(id);
            if (it == mPending.end()) return;
            result = std::move(it->second);
            mPending.erase(it);
        }
        if (reply) {
            result->replied(reply);
        } else {
            result->failed();
        }
    }

    mutable std::mutex mMutex;
    detail::CallUnderWay<const SimSession*, std::mutex, std::condition_variable> mCalls;
    bool mClosed = false;
    bool mAttached = false;
    std::set<PortType> mOpenPorts;
    std::shared_ptr<ISessionClient> mClient;
    std::shared_ptr<IRdx> mRdx;
    std::uint64_t mNextRequest = 1;
    std::map<std::uint64_t, std::shared_ptr<IMessageResult>> mPending;
    std::map<std::uint64_t, std::shared_ptr<IMessageResult>> mRepeats;
    std::vector<std::uint64_t> mHeld;
    std::vector<SequenceEnd> mHeldEnds; // sequence ends held back, in the order asked for
};

// Holds its session weakly: once the session is gone, a send is still journaled but gets no
// answer.
class SimPort : public AccessorPort {
public:
    SimPort(std::weak_ptr<SimSession> session, PortType port) : mSession(std::move(session)), mPort(port) {}

    std::shared_ptr<AccessorMessage> createMessage(int type) override {
        journal().record("accessor.createMessage", {static_cast<long long>(type)});
        return std::make_shared<SimMessage>(type, true);
    }
    void send(std::shared_ptr<AccessorMessage> message, std::shared_ptr<IMessageResult> result) override {
        // Cast only to journal the type; the session receives the message as it was given.
        auto simMessage = std::dynamic_pointer_cast<SimMessage>(message);
        journal().record("accessor.send", {static_cast<long long>(simMessage ? simMessage->type() : -1)});
        if (auto session = mSession.lock()) session->request(mPort, message, std::move(result));
    }

private:
    std::weak_ptr<SimSession> mSession;
    PortType mPort;
};

std::shared_ptr<AccessorPort> SimSession::getPort(PortType port) {
    journal().record("accessor.getPort", {static_cast<long long>(port)});
    // A new object on every call. Getting a port does not open it.
    return std::make_shared<SimPort>(weak_from_this(), port);
}

class SimAccessor : public IAccessor {
public:
    std::shared_ptr<AccessorSession> createSession(std::shared_ptr<ISessionClient> client,
                                                   const std::string& name) override {
        journal().record("accessor.createSession", {name});
        // Owned by a shared_ptr from the start, as weak_from_this() requires; the list below keeps
        // only a weak copy.
        auto session = std::make_shared<SimSession>(std::move(client));
        std::lock_guard<std::mutex> lock(gSessionsMutex);
        gSessions.push_back(session);
        return session;
    }
};

std::string randomText(std::mt19937& random, const std::string& alphabet, std::size_t length) {
    // Both bounds are inclusive, so ten characters give 0 to 9. The alphabet must not be empty, or
    // size() - 1 would wrap around.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += alphabet[pick(random)];
    return text;
}

} // namespace

Credentials throwawayCredentials() {
    std::mt19937 random(std::random_device{}());
    return {randomText(random, "jqxz", 4), randomText(random, "0123456789", 6),
            randomText(random, "abcdefghijklmnopqrstuvwxyz0123456789", 20)};
}

// ---- controls -----------------------------------------------------------------------

void Engine::failStep(const std::string& step, FailMode mode, int count) {
    std::lock_guard<std::mutex> lock(gControlsMutex);
    // Adds behind what is already queued: one Failed, then Result with count 2, gives Failed,
    // Result, Result. A count of 0 or less adds nothing.
    auto& queue = gControls.failures[step];
    for (int i = 0; i < count; ++i)
        queue.push_back(mode);
}

void Engine::clearFailures() {
    std::lock_guard<std::mutex> lock(gControlsMutex);
    gControls.failures.clear();
}

void Engine::answerEverything() {
    clearFailures();
    setHoldSequenceAnswers(false);
    setAnswerSequences(true);
    releaseHeldSequenceAnswers(SequenceEndOrder::AsAsked);
    answerHeldAccessorRequests(FailMode::Result);
}

void Engine::setAdminReplyFields(const AdminReplyFields& fields) {
    std::lock_guard<std::mutex> lock(gControlsMutex);
    gControls.adminReply = fields;
}

void Engine::setExpectedCredentials(const std::string& user, const std::string& code,
                                    const std::string& secret) {
    std::lock_guard<std::mutex> lock(gControlsMutex);
    // Stays in force until the next reset. If any of the three is empty, every token is refused.
    gControls.expected = Credentials{user, code, secret};
}

void Engine::setAnswerSequences(bool answer) {
    std::lock_guard<std::mutex> lock(gControlsMutex);
    gControls.answerSequences = answer;
}

void Engine::setRepeatSequenceAnswers(bool repeat) {
    std::lock_guard<std::mutex> lock(gControlsMutex);
    gControls.repeatSequenceAnswers = repeat;
}

void Engine::setHoldSequenceAnswers(bool hold) {
    std::lock_guard<std::mutex> lock(gControlsMutex);
    gControls.holdSequenceAnswers = hold;
}

void Engine::releaseHeldSequenceAnswers(SequenceEndOrder order) {
    for (auto& session : liveSessions())
        session->releaseHeldEnds(order);
}

std::size_t Engine::heldSequenceAnswers() const {
    std::size_t held = 0;
    for (auto& session : liveSessions())
        held += session->heldEnds();
    return held;
}

void Engine::raiseConnectionError(bool thenEndHeld) {
    for (auto& session : liveSessions()) {
        session->raiseConnectionError();
        // Its answers come on the one service thread, so the ends come after the error.
        if (thenEndHeld) session->releaseHeldEnds(SequenceEndOrder::AsAsked);
    }
}

void answerHeldAccessorRequests(FailMode mode) {
    for (auto& session : liveSessions())
        session->answerHeld(mode);
}

void deliverAccessorItem(bool other) {
    for (auto& session : liveSessions())
        session->deliver(other);
}

std::size_t completedAccessorItems() {
    return gCompletedItems.load();
}

std::vector<int> openAccessorPorts() {
    std::vector<int> ports;
    for (const auto& session : liveSessions()) {
        const std::vector<int> open = session->openPorts();
        // Nothing is merged: a port open on two sessions appears twice.
        ports.insert(ports.end(), open.begin(), open.end());
    }
    return ports;
}

std::size_t Engine::accessorFaults() const {
    return gFaults.load();
}

namespace detail {

void resetAccessorService() {
    {
        std::lock_guard<std::mutex> lock(gControlsMutex);
        gControls = Controls{};
    }
    gCompletedItems.store(0);
    gFaults.store(0);
    // Strong handles are taken before the list is emptied, so the sessions can be released below
    // without gSessionsMutex. A session its owner still keeps stays closed.
    std::vector<std::shared_ptr<SimSession>> sessions = liveSessions();
    {
        std::lock_guard<std::mutex> lock(gSessionsMutex);
        gSessions.clear();
    }
    for (auto& session : sessions)
        session->release();
}

// Covers listed sessions only, so it gives 0 right after a reset.
std::size_t accessorHeldClients() {
    std::size_t held = 0;
    for (const auto& session : liveSessions())
        held += session->heldClients();
    return held;
}

} // namespace detail

} // namespace zell::platform::sim

namespace zell::iface::accessori {

std::shared_ptr<IAccessor> IAccessor::Connect() {
    zell::platform::journal().record("accessor.Connect");
    // Created on the first call and never destroyed, so every caller shares one accessor that
    // stays valid during process exit.
    static const auto* service = new std::shared_ptr<zell::platform::sim::SimAccessor>(
        std::make_shared<zell::platform::sim::SimAccessor>());
    return *service;
}

std::string ToString(PortType port) {
    switch (port) {
    case PortAdmin:
        return "ADMIN";
    case PortPrint:
        return "PRINT";
    case PortScanJob:
        return "SJOB";
    case PortStatus:
        return "STATUS";
    case PortTransfer:
        return "TRANS";
    }
    // Reached by any value without a case above.
    return "UNKNOWN";
}

} // namespace zell::iface::accessori
