#pragma once
// The firmware status service.
#include "interfaces/platform_api.h"

ZELL_PLATFORM_API_BEGIN
#include "interfaces/ireference.h"

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>

namespace zell::iface::fmvli {

enum class Status : int {
    Unknown = 0,
    Idle = 1,
    Checking = 2,
    Downloading = 3,
    Installed = 4,
    Failed = 5,
};

// The service's own text form of a status.
ZELL_PLATFORM_API std::ostream& operator<<(std::ostream& out, Status status);

// Slot order fixed by the service: reportStatus first, then the destructor.
class IStatusReply {
public:
    virtual void reportStatus(Status status) = 0;
    virtual ~IStatusReply() = default;
};

class FmvlSession : public IReference {
public:
    virtual int request1(std::shared_ptr<IStatusReply> reply) = 0;
    virtual int request2(std::shared_ptr<IStatusReply> reply) = 0;
};

class IFmvl : public IReference {
public:
    ZELL_PLATFORM_API static std::shared_ptr<IFmvl> Connect();
    virtual std::shared_ptr<FmvlSession> openSession(const std::string& clientName) = 0;
};

} // namespace zell::iface::fmvli

ZELL_PLATFORM_API_END
