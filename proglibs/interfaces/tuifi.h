/*
 * Opens sessions on the engine link and carries data both ways. ITuif::Connect yields the service
 * and openSession a session tied to its client, which hears about the connection; send takes data
 * out, while incoming events reach the clients added for a suid. Engine startup has its own
 * service, opened from the session with a separate client.
 */
#pragma once
// The engine link service.
#include "interfaces/platform_api.h"

ZELL_PLATFORM_API_BEGIN
#include "interfaces/ireference.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zell::iface::tuifi {

class TuifEvent : public IReference {
public:
    // Lets one client that was added for several suids tell which of them an event belongs to.
    virtual std::uint32_t getSuid() = 0;
    // Payload as 32-bit words (each little-endian) and its byte count.
    virtual void getData(std::vector<std::uint32_t>& words, std::uint32_t& byteCount) = 0;
};

class IEventClient : public IReference {
public:
    virtual void eventNotify(std::shared_ptr<TuifEvent> event) = 0;
};

class ISessionClient : public IReference {
public:
    virtual void onConnecting(std::int32_t value) = 0;
    virtual void onConnected(std::int32_t value) = 0;
    virtual void onDisconnected() = 0;
};

class IEngineStartupEventClient : public IReference {
public:
    virtual void onEngineStartupEvent1(bool value) = 0;
    virtual void onEngineStartupEvent2(std::uint32_t value) = 0;
    virtual void onEngineStartupEvent3(std::uint32_t value) = 0;
    virtual void onEngineStartupEvent4(std::uint32_t value) = 0;
    virtual void onEngineStartupEvent5(std::uint32_t value) = 0;
    virtual void onEngineStartupEvent6(std::int32_t number, const std::string& text) = 0;
    virtual void onEngineStartupEvent7() = 0;
    virtual void onEngineStartupEvent8(bool value) = 0;
};

class EngineStartupService : public IReference {
public:
    virtual void reboot() = 0;
    virtual void getVersions() = 0;
    virtual void gotoNormalMode() = 0;
};

class TuifSession : public IReference {
public:
    virtual void connectDevice(const std::string& address) = 0;
    virtual void disconnectDevice() = 0;
    virtual void enableWatchdog() = 0;
    virtual void disableWatchdog() = 0;
    // The byte count is needed because a payload may not fill its last word: 6 bytes take two
    // words, which have room for 8. Keep it within four times words.size(), or it covers bytes the
    // vector doesn't hold.
    virtual int send(std::uint32_t id, std::uint32_t suid, std::uint32_t byteCount,
                     const std::vector<std::uint32_t>& words) = 0;
    virtual void addEventClient(std::shared_ptr<IEventClient> client, std::uint32_t suid) = 0;
    // Takes no argument, so a single client can't be picked out; to drop one, remove them all and
    // add the others again.
    virtual void removeEventClients() = 0;
    virtual void close() = 0;
    virtual std::shared_ptr<EngineStartupService>
    openEngineStartupService(std::shared_ptr<IEngineStartupEventClient> client, const std::string& name) = 0;
};

class ITuif : public IReference {
public:
    ZELL_PLATFORM_API static std::shared_ptr<ITuif> Connect();
    virtual std::shared_ptr<TuifSession> openSession(std::shared_ptr<ISessionClient> client,
                                                     const std::string& name) = 0;
};

} // namespace zell::iface::tuifi

ZELL_PLATFORM_API_END
