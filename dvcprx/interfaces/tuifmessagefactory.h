#pragma once
// The engine link's message factory: decodes the engine's status messages for its
// Tuif and writes the power commands as byte records.
#include "factory/tuifreports.h"

#include "interfaces/tuifi.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zell::dvcprx::rdx_tarvo {

class ITuifMessageFactory : public zell::iface::tuifi::IEventClient,
                            public std::enable_shared_from_this<ITuifMessageFactory> {
public:
    using Session = std::shared_ptr<zell::iface::tuifi::TuifSession>;

    void eventNotify(std::shared_ptr<zell::iface::tuifi::TuifEvent> event) override = 0;
    // Once, before the factory is subscribed: the owner its reports go to.
    virtual void setTuif(std::weak_ptr<ITuifReports> tuif) = 0;
    virtual void sendToStandby(Session session) = 0;
    virtual void sendToStandbyFromEnergySaver(Session session) = 0;
    virtual void sendToLowPower(Session session) = 0;
    virtual void sendToSleep(Session session) = 0;
    virtual void sendShutdown(Session session) = 0;
    virtual void sendForcedShutdown(Session session) = 0;
    virtual void subscribe(Session session) = 0;
    virtual void unsubscribe(Session session) = 0;
};

// Room kept from one event or command to the next, so that neither allocates once it has
// grown; a second user at the same moment (another service thread) takes room of its own.
template <class Room> class ReusableRoom {
public:
    class Lease {
    public:
        explicit Lease(ReusableRoom& owner) : mOwner(owner), mShared(!owner.mBusy.exchange(true)) {}
        ~Lease() {
            if (mShared) mOwner.mBusy.store(false);
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Room& get() { return mShared ? mOwner.mRoom : mOwn; }

    private:
        ReusableRoom& mOwner;
        const bool mShared;
        Room mOwn;
    };

private:
    std::atomic<bool> mBusy{false};
    Room mRoom;
};

// Sub-identifiers of the engine link.
namespace suid {
inline constexpr std::uint32_t kStatusNormal = 0x10;
inline constexpr std::uint32_t kStatusComplete = 0x20;
inline constexpr std::uint32_t kPower = 0x241;
inline constexpr std::uint32_t kShutdownStatus = 0xA12;
inline constexpr std::uint32_t kBootrom = 0x5700;
inline constexpr std::uint32_t kStandby = 0x300;
inline constexpr std::uint32_t kPowerLevel = 0x301;
inline constexpr std::uint32_t kShutdown = 0xE002;
inline constexpr std::uint32_t kForcedShutdown = 0xE003;
} // namespace suid
inline constexpr std::uint32_t kCommandId = 0x100;

// The qualified name of each variant, as trace lines spell the template's functions;
// each variant's folder gives its own.
template <class T> struct TuifVariantName;

// The factory every variant shares; the variant only names it in trace lines, so the
// code is compiled once here and a variant's folder adds nothing but its name.
class TuifMessageFactoryBase : public ITuifMessageFactory {
public:
    ~TuifMessageFactoryBase() override;

    void eventNotify(std::shared_ptr<zell::iface::tuifi::TuifEvent> event) override;
    void setTuif(std::weak_ptr<ITuifReports> tuif) override;
    void sendToStandby(Session session) override;
    void sendToStandbyFromEnergySaver(Session session) override;
    void sendToLowPower(Session session) override;
    void sendToSleep(Session session) override;
    void sendShutdown(Session session) override;
    void sendForcedShutdown(Session session) override;
    void subscribe(Session session) override;
    void unsubscribe(Session session) override;

protected:
    explicit TuifMessageFactoryBase(const char* variantName);
    // Sends the bytes, packed little-endian into words.
    void send(const Session& session, std::uint32_t suid, std::initializer_list<std::uint8_t> bytes);
    // A variant factory's empty trace line, written from here: trace lines keep the
    // source path they had before the variants moved to folders of their own.
    static void traceEmpty(const char* function);

private:
    // Each name is spelled once for the variant, not for every event.
    using FunctionNames = std::array<std::pair<std::string_view, std::string>, 5>;
    void nameFunctions(const std::string& prefix);
    const std::string& functionName(const char* operation) const;
    void receivedStatusNormal(zell::iface::tuifi::TuifEvent& event);
    void receivedStatusComplete(zell::iface::tuifi::TuifEvent& event);
    void receivedPowerStatus(zell::iface::tuifi::TuifEvent& event);
    void receivedShutdownStatus(zell::iface::tuifi::TuifEvent& event);
    void receivedBootromMessage(std::shared_ptr<zell::iface::tuifi::TuifEvent> event);
    // Runs f on the owner while holding it, if it is still there.
    template <class F> void withOwner(F f);

    FunctionNames mFunctionNames;
    // Written once before the factory is subscribed, read by the service's thread after.
    std::weak_ptr<ITuifReports> mTuif;
    struct EventRoom {
        std::vector<std::uint32_t> words;
        std::vector<std::uint8_t> bytes;
    };
    ReusableRoom<EventRoom> mEventRoom;
    ReusableRoom<std::vector<std::uint32_t>> mCommandRoom;
};

template <class T> class TuifMessageFactory : public TuifMessageFactoryBase {
public:
    TuifMessageFactory() : TuifMessageFactoryBase(TuifVariantName<T>::value) {}
};

} // namespace zell::dvcprx::rdx_tarvo
