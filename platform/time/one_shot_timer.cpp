// The timer an owner holds, its expiry a task of the owner's active object.
#include "platform/core/sync.h"

#include "interfaces/timeservice.h"

#include <mutex>
#include <utility>

namespace zell::proglibs::timeservice {

using zell::iface::ao::IActiveObject;
using zell::iface::ao::Task;

struct OneShotTimer::Shared {
    zell::platform::detail::Mutex mutex;
    std::weak_ptr<IActiveObject> owner;
    Task expired;          // empty once taken to run, or stopped
    bool answered = false; // the service has told the expiry: it holds the timer no more
};

namespace {

// Taken out under the lock, so that it runs or goes outside it.
Task takeExpired(OneShotTimer::Shared& shared) {
    std::lock_guard<zell::platform::detail::Mutex> lock(shared.mutex);
    return std::move(shared.expired);
}

// What the service holds: platform code only, and nothing of the owner once it stopped.
class OneShotNotify : public ITimeNotify {
public:
    explicit OneShotNotify(std::shared_ptr<OneShotTimer::Shared> shared) : mShared(std::move(shared)) {}
    void timerExpired() override;
    void timerCancelled() override {}

private:
    std::shared_ptr<OneShotTimer::Shared> mShared;
};

void OneShotNotify::timerExpired() {
    std::shared_ptr<IActiveObject> owner;
    {
        std::lock_guard<zell::platform::detail::Mutex> lock(mShared->mutex);
        if (!mShared->expired) return;
        mShared->answered = true;
        owner = mShared->owner.lock();
    }
    // Whether it still runs is decided on the owner's thread, where the owner stops it.
    if (!owner) return;
    owner->post([shared = mShared] {
        Task expired = takeExpired(*shared);
        expired();
    });
}

} // namespace

OneShotTimer::OneShotTimer() = default;

OneShotTimer::~OneShotTimer() {
    stop();
}

int OneShotTimer::start(std::shared_ptr<ITimeService> service, const std::shared_ptr<IActiveObject>& owner,
                        const std::string& name, std::uint32_t delayMs, Task expired) {
    stop();
    if (!service || !owner) return -1;
    mShared = std::make_shared<Shared>();
    mShared->owner = owner;
    mShared->expired = std::move(expired);
    mService = std::move(service);
    mId = mService->startTimer(name, delayMs, std::make_shared<OneShotNotify>(mShared), 0);
    return mId;
}

bool OneShotTimer::stop() {
    if (!mShared) return false;
    bool held = false;
    Task expired;
    {
        std::lock_guard<zell::platform::detail::Mutex> lock(mShared->mutex);
        expired = std::move(mShared->expired);
        held = !mShared->answered;
    }
    const bool wasPending = static_cast<bool>(expired);
    expired = nullptr;
    if (wasPending && held) mService->cancelTimer(mId);
    mShared.reset();
    mService.reset();
    mId = -1;
    return wasPending;
}

bool OneShotTimer::pending() const {
    if (!mShared) return false;
    std::lock_guard<zell::platform::detail::Mutex> lock(mShared->mutex);
    return static_cast<bool>(mShared->expired);
}

} // namespace zell::proglibs::timeservice
