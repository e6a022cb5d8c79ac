/*
 * Links a component to the device through sessions, ports and messages. IAccessor::Connect yields
 * the service, createSession a session tied to its client, and getPort a port that both creates
 * and sends messages. The calls that connect or send return nothing, so their outcome arrives
 * through callbacks: ISessionClient for the session, IRdx for the connect and disconnect
 * sequences, IMessageResult for a sent message.
 */
#pragma once
// The device accessor service.
#include "interfaces/platform_api.h"

ZELL_PLATFORM_API_BEGIN
#include "interfaces/ireference.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zell::iface::accessori {

// The values have gaps (3, 5 and 6 have no enumerator), so don't count through them or size an
// array by the number of ports: PortTransfer alone needs index 7.
enum PortType : int {
    PortAdmin = 0,
    PortPrint = 1,
    PortScanJob = 2,
    PortStatus = 4,
    PortTransfer = 7,
};

// The port's name, for trace lines.
ZELL_PLATFORM_API std::string ToString(PortType port);

class AccessorMessage : public IReference {
public:
    virtual int getInt(int field) = 0;
    virtual bool getBool(int field) = 0;
    virtual void setInt(int field, int width, int value) = 0;
    virtual void setBool(int field, int width, bool value) = 0;
    // The bytes are taken from the words in memory order.
    virtual void setData(int field, int length, const std::vector<std::uint32_t>& words) = 0;
};

class IMessageResult : public IReference {
public:
    // Runs after the send that asked for it may have been superseded, so an implementation has to
    // know its own attempt and ignore a reply to an older one.
    virtual void replied(std::shared_ptr<AccessorMessage> reply) = 0;
    virtual void failed() = 0;
};

class AccessorPort : public IReference {
public:
    virtual std::shared_ptr<AccessorMessage> createMessage(int type) = 0;
    virtual void send(std::shared_ptr<AccessorMessage> message, std::shared_ptr<IMessageResult> result) = 0;
};

class DeliveredItem : public IReference {
public:
    virtual void complete() = 0;
};

class ISessionClient : public IReference {
public:
    virtual void connected() = 0;
    virtual void itemDelivered(std::shared_ptr<DeliveredItem> item) = 0;
    virtual void otherItemDelivered(std::shared_ptr<DeliveredItem> item) = 0;
};

class IRdx : public IReference {
public:
    virtual void connectSequenceComplete() = 0;
    virtual void disconnectSequenceComplete() = 0;
    virtual void connectionError() = 0;
};

class AccessorSession : public IReference {
public:
    virtual void attachDevice(int deviceId, const std::string& address) = 0;
    virtual void detachDevice() = 0;
    virtual void openPort(PortType port) = 0;
    virtual void closePort(PortType port) = 0;
    virtual void startConnectSequence() = 0;
    // createSession takes no IRdx, so set it before startConnectSequence; until then the session
    // has nobody to tell how a sequence ended.
    virtual void setRdx(std::shared_ptr<IRdx> rdx) = 0;
    virtual void close() = 0;
    virtual void startDisconnectSequence() = 0;
    virtual std::shared_ptr<AccessorPort> getPort(PortType port) = 0;
    virtual void shutdown() = 0;
};

class IAccessor : public IReference {
public:
    ZELL_PLATFORM_API static std::shared_ptr<IAccessor> Connect();
    virtual std::shared_ptr<AccessorSession> createSession(std::shared_ptr<ISessionClient> client,
                                                           const std::string& name) = 0;
};

} // namespace zell::iface::accessori

ZELL_PLATFORM_API_END
