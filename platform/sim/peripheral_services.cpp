// Simulated firmware status and transfer services. Answers and status-client callbacks
// come from a service thread of their own, never inside the module's call.
#include "platform/sim/engine.h"
#include "platform/sim/internal.h"
#include "platform/sim/service_object.h"
#include "platform/det/scheduler.h"

#include "platform/platform.h"
#include "interfaces/fmvli.h"
#include "interfaces/transferi.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zell::platform::sim {
namespace {

using zell::iface::fmvli::IStatusReply;
using zell::iface::fmvli::Status;
using zell::iface::transferi::IStatusClient;

// Asks for the active object on each call instead of caching it, since the last one may have been
// ended and get then makes a new one.
std::shared_ptr<zell::iface::ao::IActiveObject> serviceThread() {
    // Never destroyed: at process exit other threads may already be gone.
    static auto* object = new detail::ServiceObject("sim.peripheral");
    return object->get();
}

constexpr int kDefaultStatus = static_cast<int>(Status::Idle);
// Stored as an int, so it can hold a number that matches no enumerator; request casts it to Status
// without a check.
std::atomic<int> gFmvlStatus{kDefaultStatus};
// Follows the lifetime of the SimFmvlSession objects themselves, so a reset leaves it alone: those
// sessions belong to whoever opened them.
std::atomic<long long> gLiveSessions{0};

std::mutex& answerMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
// Read and replaced only with answerMutex held.
Engine::AnswerListener& answerListener() {
    static auto* listener = new Engine::AnswerListener;
    return *listener;
}
// Copies the listener under the lock and calls the copy after letting go, so a listener may itself
// call setAnswerListener without a deadlock.
void reportAnswer(const std::string& call, const std::vector<long long>& args) {
    Engine::AnswerListener listener;
    {
        std::lock_guard<std::mutex> lock(answerMutex());
        listener = answerListener();
    }
    if (listener) listener(call, args);
}

// Reply sinks held until answered, by the session that asked; a reset forgets them and their
// answers are dropped. A session's end waits until its sinks have been answered and let go
// (they may be answered after the client let go of the session, never after its end): a
// sink is the client's object, whose code may be unloaded once the session is gone.
class PendingReplies {
public:
    void add(std::uint64_t session, std::shared_ptr<IStatusReply> reply, Status status) {
        std::uint64_t id = 0;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            id = ++mNextId;
            mReplies.emplace(id, Pending{session, std::move(reply)});
        }
        serviceThread()->post([this, id, status] { answer(id, status); });
    }
    void clear() {
        std::map<std::uint64_t, Pending> dropped;
        std::lock_guard<std::mutex> lock(mMutex);
        dropped.swap(mReplies);
    }
    void endSession(std::uint64_t session) {
        // On the service's own thread nothing queued behind can be waited for, nor under the
        // deterministic scheduler, which runs the answers later on this very thread.
        if (serviceThread()->isActiveObjectThread() || det::enabled()) return;
        std::vector<std::shared_ptr<IStatusReply>> dropped;
        std::unique_lock<std::mutex> lock(mMutex);
        const auto answered = [&] {
            for (const auto& entry : mReplies)
                if (entry.second.session == session) return false;
            return true;
        };
        // Answers are prompt; should the thread be held up, what is left is dropped here.
        if (mCalls.waitFor(lock, session, std::chrono::seconds(2), answered)) return;
        for (auto it = mReplies.begin(); it != mReplies.end();) {
            if (it->second.session == session) {
                dropped.push_back(std::move(it->second.reply));
                it = mReplies.erase(it);
            } else {
                ++it;
            }
        }
        mCalls.wait(lock, session);
        lock.unlock();
    }
    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mReplies.size();
    }

private:
    struct Pending {
        std::uint64_t session;
        std::shared_ptr<IStatusReply> reply;
    };

    void answer(std::uint64_t id, Status status) {
        std::shared_ptr<IStatusReply> reply;
        std::uint64_t session = 0;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            auto it = mReplies.find(id);
            if (it == mReplies.end()) return;
            reply = std::move(it->second.reply);
            session = it->second.session;
            mReplies.erase(it);
            mCalls.begin(session);
        }
        reportAnswer("fmvl.reportStatus", {static_cast<long long>(status)});
        reply->reportStatus(status);
        reply.reset();
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.end();
    }

    mutable std::mutex mMutex;
    // The session whose reply is being answered.
    detail::CallUnderWay<std::uint64_t, std::mutex, std::condition_variable> mCalls;
    std::uint64_t mNextId = 0;
    std::map<std::uint64_t, Pending> mReplies;
};

// The services outlive the service thread's last task: they are never destroyed.
PendingReplies& pendingReplies() {
    static auto* replies = new PendingReplies;
    return *replies;
}

class SimFmvlSession : public zell::iface::fmvli::FmvlSession {
public:
    SimFmvlSession() { ++gLiveSessions; }
    // The session's end is its close: nothing of the client's is held or called after it.
    ~SimFmvlSession() override {
        pendingReplies().endSession(mId);
        --gLiveSessions;
    }
    int request1(std::shared_ptr<IStatusReply> reply) override {
        return request("fmvl.request1", std::move(reply));
    }
    int request2(std::shared_ptr<IStatusReply> reply) override {
        return request("fmvl.request2", std::move(reply));
    }

private:
    int request(const char* call, std::shared_ptr<IStatusReply> reply) const {
        journal().record(call);
        if (reply) pendingReplies().add(mId, std::move(reply), static_cast<Status>(gFmvlStatus.load()));
        return 0;
    }

    static inline std::atomic<std::uint64_t> sNextId{0};
    const std::uint64_t mId = ++sNextId;
};

class SimFmvl : public zell::iface::fmvli::IFmvl {
public:
    std::shared_ptr<zell::iface::fmvli::FmvlSession> openSession(const std::string& clientName) override {
        journal().record("fmvl.openSession", {clientName});
        return std::make_shared<SimFmvlSession>();
    }
};

// Registered status clients, held until removed. A removal waits for a callback to that
// client still running on the service thread, so nothing of it is held afterwards.
class SimTransfer : public zell::iface::transferi::ITransfer {
public:
    // A null client is journaled but not registered. The task finds its client again by id, so one
    // removed before the task runs is not told that it is connected.
    void addStatusClient(const std::string& name, std::shared_ptr<IStatusClient> client) override {
        journal().record("transfer.addStatusClient", {name});
        if (!client) return;
        std::uint64_t id = 0;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            id = ++mNextId;
            mClients.emplace(id, Registration{name, std::move(client)});
        }
        serviceThread()->post([this, id] { notify(id, &IStatusClient::connected); });
    }

    void removeStatusClient(std::shared_ptr<IStatusClient> client) override {
        std::string name;
        std::shared_ptr<IStatusClient> removed;
        {
            std::unique_lock<std::mutex> lock(mMutex);
            for (auto it = mClients.begin(); it != mClients.end(); ++it) {
                if (it->second.client == client) {
                    name = it->second.name;
                    removed = std::move(it->second.client);
                    mClients.erase(it);
                    break;
                }
            }
            if (client) mCalls.wait(lock, client.get());
        }
        journal().record("transfer.removeStatusClient", {name});
    }

    int setPrinterReady() override {
        journal().record("transfer.setPrinterReady");
        return 0;
    }

    // Each client registered now, in the order registered.
    void disconnectAll() {
        // Only the ids are gathered under the lock. notify looks each one up again, so a client
        // removed in between is skipped, and one added later is not in the list.
        std::vector<std::uint64_t> ids;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            for (const auto& registration : mClients)
                ids.push_back(registration.first);
        }
        for (const std::uint64_t id : ids)
            serviceThread()->post([this, id] { notify(id, &IStatusClient::disconnected); });
    }

    // Unlike removeStatusClient this does not wait: a callback already running has its own
    // reference and finishes.
    void clear() {
        std::map<std::uint64_t, Registration> dropped;
        std::lock_guard<std::mutex> lock(mMutex);
        dropped.swap(mClients);
    }
    std::size_t size() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mClients.size();
    }

private:
    struct Registration {
        std::string name;
        std::shared_ptr<IStatusClient> client;
    };

    void notify(std::uint64_t id, void (IStatusClient::*callback)()) {
        std::shared_ptr<IStatusClient> client;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            auto it = mClients.find(id);
            if (it == mClients.end()) return;
            client = it->second.client;
            mCalls.begin(client.get());
        }
        if (callback == &IStatusClient::disconnected) reportAnswer("transfer.disconnected", {});
        (client.get()->*callback)();
        client.reset();
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.end();
    }

    mutable std::mutex mMutex;
    detail::CallUnderWay<const IStatusClient*, std::mutex, std::condition_variable> mCalls;
    std::uint64_t mNextId = 0;
    std::map<std::uint64_t, Registration> mClients;
};

const std::shared_ptr<SimFmvl>& fmvlService() {
    static const auto* service = new std::shared_ptr<SimFmvl>(std::make_shared<SimFmvl>());
    return *service;
}

const std::shared_ptr<SimTransfer>& transferService() {
    static const auto* service = new std::shared_ptr<SimTransfer>(std::make_shared<SimTransfer>());
    return *service;
}

} // namespace

void Engine::setFmvlStatus(int status) {
    gFmvlStatus.store(status);
}

void Engine::transferDisconnected() {
    transferService()->disconnectAll();
}

void Engine::setAnswerListener(AnswerListener listener) {
    AnswerListener previous; // released outside the lock
    std::lock_guard<std::mutex> lock(answerMutex());
    previous = std::exchange(answerListener(), std::move(listener));
}

namespace detail {

// Live sessions and the answer listener are left as they are. Tasks already posted still run, but
// find their ids gone.
void resetPeripheralServices() {
    gFmvlStatus.store(kDefaultStatus);
    pendingReplies().clear();
    transferService()->clear();
}

// One pending reply, two registered clients and one live session give 4. The counts are read one
// after another, not as a single snapshot.
std::size_t peripheralHeldClients() {
    const long long sessions = gLiveSessions.load();
    return pendingReplies().size() + transferService()->size() +
           static_cast<std::size_t>(sessions > 0 ? sessions : 0);
}

} // namespace detail

} // namespace zell::platform::sim

namespace zell::iface::fmvli {

// A value that matches no enumerator leaves the switch and prints as a number, in the form
// Status(n).
std::ostream& operator<<(std::ostream& out, Status status) {
    switch (status) {
    case Status::Unknown:
        return out << "Unknown";
    case Status::Idle:
        return out << "Idle";
    case Status::Checking:
        return out << "Checking";
    case Status::Downloading:
        return out << "Downloading";
    case Status::Installed:
        return out << "Installed";
    case Status::Failed:
        return out << "Failed";
    }
    return out << "Status(" << static_cast<int>(status) << ")";
}

std::shared_ptr<IFmvl> IFmvl::Connect() {
    zell::platform::journal().record("fmvl.Connect");
    return zell::platform::sim::fmvlService();
}

} // namespace zell::iface::fmvli

namespace zell::iface::transferi {

std::shared_ptr<ITransfer> ITransfer::Connect() {
    zell::platform::journal().record("transfer.Connect");
    return zell::platform::sim::transferService();
}

} // namespace zell::iface::transferi
