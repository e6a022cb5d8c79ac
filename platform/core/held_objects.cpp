// What the platform still holds of a module: counted where each part keeps it.
#include "platform/core/internal.h"
#include "platform/controls.h"
#include "platform/platform.h"
#include "platform/sim/internal.h"
#include "interfaces/connector.h"
#include "interfaces/vel2.h"

#include <atomic>
#include <utility>

namespace zell::platform {
namespace {

using zell::proglibs::timeservice::ITimeNotify;
using zell::proglibs::timeservice::ITimeService;

// Taken while the library loads, so that counting later writes no connector lookup into
// the journal (hosts print the journal as the module's own calls).
const std::shared_ptr<zell::dvcprx::rdx_tarvo::IConnector> gConnector =
    zell::dvcprx::rdx_tarvo::IConnector::getConnector();

// Wraps a time service so that what it holds for the module can be counted. Each non-null notify
// goes to the inner service inside a CountedNotify, which raises a shared counter when made and
// lowers it when destroyed. pendingTimers reads that counter, or asks a manual clock for its own,
// heldModuleObjects lists the result beside the other parts' counts, and describeHeld turns the
// list into text.
class CountingTimeService : public ITimeService {
public:
    explicit CountingTimeService(std::shared_ptr<ITimeService> inner) : mInner(std::move(inner)) {}

    int startTimer(const std::string& name, std::uint32_t delayMs, std::shared_ptr<ITimeNotify> notify,
                   int flags) override {
        std::shared_ptr<ITimeNotify> counted;
        // A null notify is passed on as null and adds nothing to the count.
        if (notify) counted = std::make_shared<CountedNotify>(mHeld, std::move(notify));
        return mInner->startTimer(name, delayMs, std::move(counted), flags);
    }
    // The count is left alone here: it falls only when the inner service lets the wrapper go, so a
    // cancelled timer counts for as long as its notify is kept.
    void cancelTimer(int id) override { mInner->cancelTimer(id); }

    std::size_t held() const { return mHeld->load(); }

private:
    // Lives exactly as long as the inner service holds it.
    class CountedNotify : public ITimeNotify {
    public:
        CountedNotify(std::shared_ptr<std::atomic<std::size_t>> held, std::shared_ptr<ITimeNotify> notify)
            : mHeld(std::move(held)), mNotify(std::move(notify)) {
            ++*mHeld;
        }
        ~CountedNotify() override { --*mHeld; }
        // A copy would lower the counter once more than it was raised.
        CountedNotify(const CountedNotify&) = delete;
        CountedNotify& operator=(const CountedNotify&) = delete;
        void timerExpired() override { mNotify->timerExpired(); }
        void timerCancelled() override { mNotify->timerCancelled(); }

    private:
        // Shared with the service, so a notify that outlives the CountingTimeService still has a
        // counter to lower.
        std::shared_ptr<std::atomic<std::size_t>> mHeld;
        std::shared_ptr<ITimeNotify> mNotify;
    };

    std::shared_ptr<ITimeService> mInner;
    const std::shared_ptr<std::atomic<std::size_t>> mHeld = std::make_shared<std::atomic<std::size_t>>(0);
};

// False when the service installed cannot say.
bool pendingTimers(std::size_t& count) {
    const auto service = detail::currentTimeService();
    // The deterministic clock is a ManualTimeService too, so it is answered here. Without a
    // service both casts give null and the result is false, with count untouched.
    if (const auto* manual = dynamic_cast<const ManualTimeService*>(service.get())) {
        count = manual->pendingTimers();
        return true;
    }
    if (const auto* counting = dynamic_cast<const CountingTimeService*>(service.get())) {
        count = counting->held();
        return true;
    }
    return false;
}

} // namespace

// The counts are read one after another, not as one snapshot, so work still running can change an
// earlier row before a later one is read. The protocol handles row adds two checks of 0 or 1: with
// only the printer's set it shows 1.
std::vector<HeldCount> heldModuleObjects(const std::string& moduleName) {
    std::vector<HeldCount> counts{
        {"accessor service clients", sim::detail::accessorHeldClients()},
        {"tuif service clients", sim::detail::tuifHeldClients()},
        {"fmvl and transfer service clients", sim::detail::peripheralHeldClients()},
        {"systemconfig and ssm service clients", sim::detail::systemHeldClients()},
        {"connector protocol handles",
         static_cast<std::size_t>(gConnector->getControllerStateProtocols() != nullptr) +
             static_cast<std::size_t>(gConnector->getPrinterStateProtocols() != nullptr)},
    };
    std::size_t timers = 0;
    // When the service cannot say, the row is left out, so that unknown does not read as zero.
    if (pendingTimers(timers)) counts.push_back({"timers pending", timers});
    counts.push_back({"ICMP handles open", icmpHandlesOpen()});
    counts.push_back({"ICMP echoes in flight", icmpEchoesInFlight()});
    if (!moduleName.empty())
        counts.push_back(
            {"modules registered as \"" + moduleName + "\"",
             static_cast<std::size_t>(zell::iface::vel2::Module::GetModule(moduleName) != nullptr)});
    return counts;
}

// Rows with a zero count are skipped: a of 2, b of 0 and c of 1 give "a: 2, c: 1". An empty result
// means that no row counted anything.
std::string describeHeld(const std::vector<HeldCount>& counts) {
    std::string out;
    for (const HeldCount& held : counts) {
        if (held.count == 0) continue;
        if (!out.empty()) out += ", ";
        out += held.what + ": " + std::to_string(held.count);
    }
    return out;
}

std::shared_ptr<ITimeService> makeCountingTimeService(std::shared_ptr<ITimeService> inner) {
    return std::make_shared<CountingTimeService>(std::move(inner));
}

} // namespace zell::platform
