#pragma once
#include "interfaces/platform_api.h"

ZELL_PLATFORM_API_BEGIN
#include "interfaces/ireference.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace zell::proglibs::timeservice {

class ITimeNotify : public zell::iface::IReference {
public:
    virtual void timerExpired() = 0;
    virtual void timerCancelled() = 0;
};

// One per timer: the first callback is required, the second optional.
class TimeNotify : public ITimeNotify {
public:
    using Callback = std::function<void()>;
    explicit TimeNotify(Callback expired, Callback cancelled = {})
        : mExpired(std::move(expired)), mCancelled(std::move(cancelled)) {}
    void timerExpired() override {
        if (mExpired) mExpired();
    }
    void timerCancelled() override {
        if (mCancelled) mCancelled();
    }

private:
    Callback mExpired;
    Callback mCancelled;
};

class ITimeService : public zell::iface::IReference {
public:
    // Returns the timer id; the notification is held until the timer expires or is cancelled.
    virtual int startTimer(const std::string& name, std::uint32_t delayMs,
                           std::shared_ptr<ITimeNotify> notify, int flags) = 0;
    virtual void cancelTimer(int id) = 0;
};

} // namespace zell::proglibs::timeservice

ZELL_PLATFORM_API_END
