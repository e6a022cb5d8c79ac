#pragma once
// The module's connection to the device accessor service: one session attached to the
// engine, its ports opened and initialised one after another, with a timed retry.

#include "componentclients.h"
#include "heldtask.h"

#include "proglibs/interfaces/accessori.h"
#include "proglibs/interfaces/active_object.h"
#include "proglibs/interfaces/systemconfig.h"
#include "proglibs/interfaces/timeservice.h"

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
                 public std::enable_shared_from_this<Accessor> {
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
    static constexpr std::size_t kTokenCapacity = 36;

    struct InnerData {
        bool mHasScanner = false;
        bool mConnectRequested = false;
        int mConnectionRetryCount = 0;
        int mRetryTimerId = -1;
        bool mConnected = false;
        std::list<int> mOpenPorts;
    };

private:
    using Continuation = std::function<void()>;
    using Reply = std::shared_ptr<zell::iface::accessori::AccessorMessage>;

    template <class Work> void post(Work work) { mActiveObject->post(heldTask(this, std::move(work))); }

    void openPorts();
    void openPort(zell::iface::accessori::PortType port);
    void initAdminPort();
    void initAdminReply(Reply reply);
    void initPrintPort();
    void initPrintReply(Reply reply);
    void initTransPort();
    void initTransReply(Reply reply);
    void initScanPort();
    void initScanReply(Reply reply);
    void setEventNotifications();
    void setEventNotificationsReply(Reply reply);
    void closeAllPorts(Continuation continuation);

    void retry();
    void scheduleRetry();
    void startRetry();
    void cancelRetry();

    // Task parts shared by several operations.
    void attachAndOpenPorts(const char* function);
    void sendRequest(const char* function, zell::iface::accessori::PortType port, int type,
                     const std::function<void(zell::iface::accessori::AccessorMessage&)>& writeFields,
                     void (Accessor::*replyOperation)(Reply));
    // Reads and traces field 0 of a reply; false unless it is 1.
    bool replySucceeded(const char* function, const char* format, const Reply& reply);

    // Service handles, written on the module's thread and read by tasks: copied out
    // under the lock, never called while holding it.
    std::shared_ptr<zell::iface::accessori::AccessorSession> session() const;
    std::shared_ptr<zell::iface::systemconfig::SystemConfigSession> systemConfigSession() const;
    std::shared_ptr<zell::proglibs::timeservice::ITimeService> timeService() const;

    std::shared_ptr<zell::iface::ao::IActiveObject> mActiveObject;
    zell::iface::ao::Inner<InnerData> mInner;
    std::shared_ptr<zell::iface::accessori::IAccessor> mAccessor;
    std::shared_ptr<zell::iface::accessori::AccessorSession> mSession;
    IAccessorClient* mClient;
    std::shared_ptr<zell::iface::systemconfig::ISystemConfig> mSystemConfig;
    std::shared_ptr<zell::iface::systemconfig::SystemConfigSession> mSystemConfigSession;
    std::shared_ptr<zell::proglibs::timeservice::ITimeService> mTimeService;
    mutable std::mutex mHandlesMutex;
};

} // namespace zell::dvcprx::rdx_tarvo
