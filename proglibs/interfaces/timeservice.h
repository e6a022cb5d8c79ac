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

// A timer its owner holds (a member of the owner's state): letting it go, or `stop`,
// cancels it on whatever thread that happens, never through a task that may be dropped.
// Once `stop` or the destructor has returned, `expired` is neither running nor held, and
// a notification the service still answers reaches nothing. The service is handed a
// notification whose code is the platform's, so it may answer, keep or drop it whenever
// it likes, even once the owner's library is gone.
class ZELL_PLATFORM_API OneShotTimer {
public:
    OneShotTimer();
    ~OneShotTimer();
    OneShotTimer(const OneShotTimer&) = delete;
    OneShotTimer& operator=(const OneShotTimer&) = delete;

    // Stops a pending timer first. `expired` runs once on the service's thread, at most, and
    // only posts (`stop` from elsewhere waits for it; from within it, the timer is no longer
    // pending and `stop` returns at once). Returns the service's id; -1 without a service.
    int start(std::shared_ptr<ITimeService> service, const std::string& name, std::uint32_t delayMs,
              std::function<void()> expired);
    // Cancels the timer when it is pending; returns whether it was.
    bool stop();
    // Started, and neither expired nor stopped.
    bool pending() const;

    struct Shared; // the platform's: what the handle and the service's notification share

private:
    std::shared_ptr<Shared> mShared;
    std::shared_ptr<ITimeService> mService;
    int mId = -1;
};

} // namespace zell::proglibs::timeservice

ZELL_PLATFORM_API_END
