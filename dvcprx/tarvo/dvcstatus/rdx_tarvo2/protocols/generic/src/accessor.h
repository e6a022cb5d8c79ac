#pragma once
// The module's connection to the device accessor service: one session attached to the
// engine, its ports opened and initialised one after another, with a timed retry.

#include "generic/component.h"
#include "generic/componentclients.h"
#include "generic/waittickets.h"

#include "interfaces/accessori.h"
#include "interfaces/active_object.h"
#include "interfaces/systemconfig.h"
#include "interfaces/timeservice.h"

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace zell::dvcprx::rdx_tarvo {

// Answers a request of the sequence: the reply goes to the first callback, a failure
// to the second. Both are required.
class OnMessageReply : public zell::iface::accessori::IMessageResult {
public:
    using ReplyCallback = std::function<void(std::shared_ptr<zell::iface::accessori::AccessorMessage>)>;
    using FailureCallback = std::function<void()>;
    OnMessageReply(ReplyCallback reply, FailureCallback failure);
    void replied(std::shared_ptr<zell::iface::accessori::AccessorMessage> reply) override;
    void failed() override;

private:
    ReplyCallback mReply;
    FailureCallback mFailure;
};

class Accessor : public zell::iface::accessori::ISessionClient,
                 public zell::iface::accessori::IRdx,
                 public ActiveComponent<Accessor>,
                 public IComponentEnd {
public:
    explicit Accessor(IAccessorClient* client);
    ~Accessor() override;
    Accessor(const Accessor&) = delete;
    Accessor& operator=(const Accessor&) = delete;

    // ISessionClient
    void connected() override;
    void itemDelivered(std::shared_ptr<zell::iface::accessori::DeliveredItem> item) override;
    void otherItemDelivered(std::shared_ptr<zell::iface::accessori::DeliveredItem> item) override;

    // What the variant answers. Empty text: the setting is missing.
    virtual std::string getUserName();
    virtual std::string getCode();
    virtual std::string getDeviceSecret() = 0;
    virtual int getDeviceId() = 0;
    virtual std::string getDeviceAddress();
    virtual bool hasScannerSupport() = 0;
    virtual std::uint32_t getEventMaskField3() = 0;
    virtual std::uint32_t getEventMaskField1() = 0;

    // IRdx
    void connectSequenceComplete() override;
    void disconnectSequenceComplete() override;
    void connectionError() override;

    // Once, before connectIPC: the client's owner, checked before each report.
    void bindClientOwner(std::weak_ptr<const void> owner) { mClient.bindOwner(std::move(owner)); }
    // IComponentEnd: endSessions closes the sessions and stops the retry timer.
    void endTasks() override { mActiveObject->stop(); }
    void endSessions() override;

    // On the module's thread.
    void connectIPC();
    void disconnectIPC();
    // Post and return.
    void connectDevice();
    void disconnectDevice();

    static constexpr int kRetryDelayMs = 10000;
    static constexpr int kConnectionRetries = 12;
    static constexpr int kRetriesExhaustedError = 11520;
    static constexpr const char* kRetryTimerName = "RDX Tarvo Retry Accessor Connection";

    // Where the device connection stands. The device is attached in Connecting,
    // Completing, Connected and Disconnecting.
    //
    // Sequence ends carry no id, so the stage places them: a connectSequenceComplete is
    // taken only in Completing and a disconnectSequenceComplete only in Disconnecting, the
    // first one that arrives there, whichever sequence the service meant; in any other
    // stage an end is dropped. A connectionError is taken while the device is attached and
    // no disconnect sequence is asked for (Connecting, Completing, Connected), dropped
    // otherwise. An end that never comes holds nothing for good: a connectDevice in
    // Completing attaches afresh, and a connectDevice or disconnectDevice in Disconnecting
    // ends the disconnect here. So a connect after any history reaches connected or a
    // reported failure, and connected is reported only while the current attempt's connect
    // sequence is asked for. A service that ends each sequence once and before it is
    // asked for another, and ends no connect sequence after its connectionError, gets each
    // end taken by the sequence it meant.
    enum class Stage {
        Idle,          // nothing attached
        Connecting,    // attached, the port sequence under way
        Completing,    // the service's connect sequence asked for
        Connected,     // the service reported the sequence complete
        Disconnecting, // the service's disconnect sequence asked for
        RetryWait,     // ports closed after a failure, a retry due
    };
    using Ticket = WaitTickets::Ticket;
    // The steps of the port sequence, in the order they run.
    enum class Step { Admin, Print, Trans, Scan, Events };
    struct PortStep;

    struct InnerData {
        bool mHasScanner = false;
        bool mConnectRequested = false;
        int mConnectionRetryCount = 0;
        // Pending while a retry waits; its expiry is a task of ours, which stopping it drops.
        zell::proglibs::timeservice::OneShotTimer mRetryTimer;
        std::list<int> mOpenPorts;
        Stage mStage = Stage::Idle;
        // The reply waited for now.
        WaitTickets mTickets;
    };

private:
    using Reply = std::shared_ptr<zell::iface::accessori::AccessorMessage>;

    // The port sequence: each step opens its ports, sends its request and, on its reply,
    // goes on with the next one; all in the calling task.
    void runStep(InnerData& inner, Step step);
    void stepReplied(Step step, Ticket ticket, const Reply& reply);
    // `failed` of a request: a retry, unless the request was answered already.
    void stepFailed(Ticket ticket);
    void openPort(InnerData& inner, zell::iface::accessori::PortType port);
    // The step's request, its answer bound to a new ticket; nothing is sent when a service
    // call fails.
    void sendRequest(InnerData& inner, Step step, const std::vector<std::uint32_t>& data, int length);
    // The administration step's part: the token built, the device information stored.
    bool buildToken(std::vector<std::uint32_t>& words, int& length);
    void storeDeviceInfo(const Reply& reply);

    // A failed step: the ports closed and a retry timed, or given up.
    void retry(InnerData& inner);
    void scheduleRetry(InnerData& inner);
    // The retry timer's expiry, in its task.
    void startRetry();
    // A pending retry timer cancelled, with the trace: in the calling task.
    static void cancelRetryTimer(InnerData& inner, const char* function);

    // Whether an answer still belongs to what is waited for; taken if so, traced and
    // dropped if not.
    static bool taken(InnerData& inner, Ticket ticket, const char* function, const char* what);
    // Whether a sequence end just reported is taken: only in the stage that awaits it.
    static bool sequenceEnded(InnerData& inner, Stage awaiting, const char* function, const char* what);

    // Task parts shared by several operations.
    void beginAttempt(InnerData& inner, const char* function);
    // The service handles let go, the sessions closed: in our task or our destructor, never
    // while another thread may use them.
    void closeServices();
    // Each open port closed, the list cleared, the device detached: in the calling task.
    void closeAllPorts(InnerData& inner);
    // The end of a disconnect: ports closed, device detached, the client told.
    void finishDisconnect(InnerData& inner);

    // Service handles, written on the module's thread by connectIPC and read by tasks:
    // copied out under the lock, never called while holding it. Closed only by our task or
    // our destructor.
    std::shared_ptr<zell::iface::accessori::AccessorSession> session() const;
    std::shared_ptr<zell::iface::systemconfig::SystemConfigSession> systemConfigSession() const;
    std::shared_ptr<zell::proglibs::timeservice::ITimeService> timeService() const;

    zell::iface::ao::Inner<InnerData> mInner;
    std::shared_ptr<zell::iface::accessori::IAccessor> mAccessor;
    std::shared_ptr<zell::iface::accessori::AccessorSession> mSession;
    ClientRef<IAccessorClient> mClient;
    std::shared_ptr<zell::iface::systemconfig::ISystemConfig> mSystemConfig;
    std::shared_ptr<zell::iface::systemconfig::SystemConfigSession> mSystemConfigSession;
    std::shared_ptr<zell::proglibs::timeservice::ITimeService> mTimeService;
    mutable std::mutex mHandlesMutex;
    // What the service was given in our place; it holds us weakly.
    std::shared_ptr<zell::iface::IReference> mForwarder;
};

} // namespace zell::dvcprx::rdx_tarvo
