#pragma once
#include "interfaces/platform_api.h"

ZELL_PLATFORM_API_BEGIN
#include "interfaces/active_object.h"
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

// A timer its owner holds (a member of the owner's state), bound to the owner's active
// object: its expiry runs there, as one of the owner's tasks. Stopping it on that thread
// means the expiry never runs, even one the service has answered already; letting the
// timer go stops it, on whatever thread that happens, never through a task that may be
// dropped. Once `stop` or the destructor has returned the timer holds nothing of the
// expiry. The service is handed a notification whose code is the platform's, so it may
// answer, keep or drop it whenever it likes, even once the owner's library is gone.
class ZELL_PLATFORM_API OneShotTimer {
public:
    OneShotTimer();
    ~OneShotTimer();
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    // Stops a pending timer first. `expired` runs once at most, posted to `owner`, which
    // the timer holds weakly (an owner gone or stopped drops it). Returns the service's
    // id; -1, and nothing started, without a service or an owner.
    int start(std::shared_ptr<ITimeService> service,
              const std::shared_ptr<zell::iface::ao::IActiveObject>& owner, const std::string& name,
              std::uint32_t delayMs, zell::iface::ao::Task expired);
    // Returns whether the timer was pending; the service is told to cancel it while it
    // still holds it. From another thread than the owner's, an expiry already under way
    // there is not waited for (the owner's own stop waits for its tasks).
    bool stop();
    // Started, and its expiry neither run nor stopped: false within the expiry itself.
    bool pending() const;

    struct Shared; // the platform's: what the handle, the service's notification and the
                   // owner's task share

private:
    std::shared_ptr<Shared> mShared;
    std::shared_ptr<ITimeService> mService;
    int mId = -1;
};

} // namespace zell::proglibs::timeservice

ZELL_PLATFORM_API_END
