#include "factory/tuifmessagefactory.h"

#include "factory/bootromevent.h"
#include "interfaces/logging.h"

#include <optional>
#include <utility>

namespace zell::dvcprx::rdx_tarvo {

namespace {

using zell::iface::tuifi::TuifEvent;

// Little-endian fields of a received payload; absent where the payload is too short.
class Payload {
public:
    template <class Room>
    Payload(TuifEvent& event, Room& room)
        : mBytes(room.bytes), mSent(zell::dvcprx::tuif::eventBytes(event, room.words, room.bytes)) {}
    std::size_t size() const { return mBytes.size(); }
    // For a message of a fixed size: none when the engine sent that many bytes and the words
    // hold them, else the count to report (the one sent first, then the one held).
    std::optional<std::uint32_t> wrongSize(std::size_t expected) const {
        if (mSent != expected) return mSent;
        if (mBytes.size() != expected) return static_cast<std::uint32_t>(mBytes.size());
        return std::nullopt;
    }
    bool has(std::size_t offset, std::size_t width) const { return offset + width <= mBytes.size(); }
    std::uint32_t read(std::size_t offset, std::size_t width) const {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < width && offset + i < mBytes.size(); ++i)
            value |= static_cast<std::uint32_t>(mBytes[offset + i]) << (8 * i);
        return value;
    }

private:
    const std::vector<std::uint8_t>& mBytes;
    std::uint32_t mSent;
};

constexpr std::size_t kStatusCompleteSize = 4;
constexpr std::size_t kPowerSize = 4;
constexpr std::size_t kShutdownSize = 8;
constexpr std::uint32_t kPowerLevWait = 4;

} // namespace

TuifMessageFactoryBase::TuifMessageFactoryBase(const char* variantName) {
    nameFunctions(std::string("zell::dvcprx::rdx_tarvo::TuifMessageFactory<") + variantName + ">::");
}

TuifMessageFactoryBase::~TuifMessageFactoryBase() {
    RDX_TRACE_EMPTY(2, functionName("~TuifMessageFactory").c_str());
}

void TuifMessageFactoryBase::setTuif(std::weak_ptr<ITuifReports> tuif) {
    // Never changed once set: the service's thread may be reading it.
    const std::weak_ptr<ITuifReports> none;
    // The two owner_before tests ask whether mTuif was ever given an owner. expired() would not
    // do: it is also true once the owner has died, and would then let a second call write mTuif.
    if (mTuif.owner_before(none) || none.owner_before(mTuif)) return;
    mTuif = std::move(tuif);
}

// The locked pointer keeps the owner alive for the whole call; once the owner is gone, the report
// is silently dropped.
template <class F> void TuifMessageFactoryBase::withOwner(F f) {
    if (const auto tuif = mTuif.lock()) f(*tuif);
}

// ---- received messages ---------------------------------------------------------------

void TuifMessageFactoryBase::eventNotify(std::shared_ptr<TuifEvent> event) {
    if (!event) return;
    const std::uint32_t id = event->getSuid();
    switch (id) {
    case suid::kStatusNormal:
        receivedStatusNormal(*event);
        break;
    case suid::kStatusComplete:
        receivedStatusComplete(*event);
        break;
    case suid::kPower:
        receivedPowerStatus(*event);
        break;
    case suid::kShutdownStatus:
        receivedShutdownStatus(*event);
        break;
    case suid::kBootrom:
        receivedBootromMessage(std::move(event));
        break;
    default:
        RDX_FATAL(functionName("eventNotify").c_str(), "Unexpected suid 0x%x", static_cast<unsigned>(id));
        break;
    }
}

void TuifMessageFactoryBase::receivedStatusNormal(TuifEvent& event) {
    ReusableRoom<EventRoom>::Lease room(mEventRoom);
    const Payload payload(event, room.get());
    // No size is required; a payload without the status field reports nothing.
    if (payload.has(0, 2) && payload.read(0, 2) == 0)
        withOwner([](ITuifReports& t) { t.onDeviceStatusNormal(); });
}

void TuifMessageFactoryBase::receivedStatusComplete(TuifEvent& event) {
    ReusableRoom<EventRoom>::Lease room(mEventRoom);
    const Payload payload(event, room.get());
    if (payload.wrongSize(kStatusCompleteSize)) {
        RDX_FATAL(functionName("receivedStatusComplete").c_str(), "Invalid size for YS_STSCOMPLETE");
        return;
    }
    if (payload.read(0, 2) == 1) withOwner([](ITuifReports& t) { t.onDeviceStatusComplete(); });
}

void TuifMessageFactoryBase::receivedPowerStatus(TuifEvent& event) {
    RDX_TRACE_EMPTY(2, functionName("receivedPowerStatus").c_str());
    ReusableRoom<EventRoom>::Lease room(mEventRoom);
    const Payload payload(event, room.get());
    if (const auto count = payload.wrongSize(kPowerSize)) {
        RDX_FATAL(functionName("receivedPowerStatus").c_str(), "Received %d bytes for YS_POWER, expected %d.",
                  static_cast<int>(*count), static_cast<int>(kPowerSize));
        return;
    }
    const std::uint32_t powerLev = payload.read(0, 2);
    TuifDeviceState state = TuifStateSleep;
    switch (powerLev) {
    case 0:
        state = TuifStateSleep;
        break;
    case 1:
        state = TuifStateLowPower;
        break;
    case 2:
        state = TuifStateEnergySaver;
        break;
    case 3:
        state = TuifStateStandby;
        break;
    case kPowerLevWait:
        RDX_TRACE(2, functionName("receivedPowerStatus").c_str(), "Engine power state: WAIT");
        return;
    default:
        RDX_FATAL(functionName("receivedPowerStatus").c_str(), "Unexpected value for PowerLev: %d (dec)",
                  static_cast<int>(powerLev));
        return;
    }
    withOwner([state](ITuifReports& t) { t.onDevicePowerStateChanged(state); });
}

void TuifMessageFactoryBase::receivedShutdownStatus(TuifEvent& event) {
    RDX_TRACE_EMPTY(2, functionName("receivedShutdownStatus").c_str());
    ReusableRoom<EventRoom>::Lease room(mEventRoom);
    const Payload payload(event, room.get());
    if (const auto count = payload.wrongSize(kShutdownSize)) {
        RDX_FATAL(functionName("receivedShutdownStatus").c_str(),
                  "Received %d bytes for YS_SHUTDOWN, expected %d.", static_cast<int>(*count),
                  static_cast<int>(kShutdownSize));
        return;
    }
    RDX_TRACE(2, functionName("receivedShutdownStatus").c_str(),
              "YS_SUID_SHUTDOWN (ignored by RDX). ShutSts=%d bits=0x%x", static_cast<int>(payload.read(0, 2)),
              static_cast<unsigned>(payload.read(4, 4)));
}

void TuifMessageFactoryBase::receivedBootromMessage(std::shared_ptr<TuifEvent> event) {
    using zell::dvcprx::tuif::Bootrom;
    const std::vector<Bootrom::Message> messages =
        Bootrom::parse(zell::dvcprx::tuif::getBootromString(std::move(event)));
    // One line can give several messages, as the parser tries further patterns after a match.
    // "DLM,[BOOTROM] Writing... Don't cut power" matches both the WritingBootrom and the
    // FileProgress pattern, so onEnterBootrom is called twice; the owner must accept repeats.
    for (const Bootrom::Message& message : messages) {
        switch (message.type) {
        case zell::dvcprx::tuif::MessageType_BootromError:
        case zell::dvcprx::tuif::MessageType_DownloadModeOrange:
        case zell::dvcprx::tuif::MessageType_DownloadMode:
        case zell::dvcprx::tuif::MessageType_DownloadShell:
        case zell::dvcprx::tuif::MessageType_WritingBootrom:
        case zell::dvcprx::tuif::MessageType_UploadingFile:
        case zell::dvcprx::tuif::MessageType_UploadingFileFailed:
        case zell::dvcprx::tuif::MessageType_FileProgress:
            withOwner([](ITuifReports& t) { t.onEnterBootrom(); });
            break;
        case zell::dvcprx::tuif::MessageType_Rebooting:
            withOwner([](ITuifReports& t) { t.onEngineIsRebooting(); });
            break;
        case zell::dvcprx::tuif::MessageType_RequestRebootViaPowerSwitch:
            withOwner([](ITuifReports& t) { t.onRequestRebootViaPowerSwitch(); });
            break;
        case zell::dvcprx::tuif::MessageType_RequestRebootViaResetKey:
        case zell::dvcprx::tuif::MessageType_DeepSleepEnter:
        case zell::dvcprx::tuif::MessageType_DeepSleepLeave:
        case zell::dvcprx::tuif::MessageType_Other:
            break;
        }
    }
}

// ---- commands ------------------------------------------------------------------------

void TuifMessageFactoryBase::send(const Session& session, std::uint32_t suid,
                                  std::initializer_list<std::uint8_t> bytes) {
    // Without a session every command built on send does nothing.
    if (!session) return;
    ReusableRoom<std::vector<std::uint32_t>>::Lease room(mCommandRoom);
    std::vector<std::uint32_t>& words = room.get();
    // Rounds up to whole words: 4 bytes take one word, 5 would take two, none takes none. The zero
    // fill matters because the room is reused and the bytes are OR-ed in.
    words.assign((bytes.size() + 3) / 4, 0);
    std::size_t i = 0;
    for (const std::uint8_t byte : bytes) {
        // The first byte lands in the lowest bits: 00 00 01 00 becomes 0x00010000.
        words[i / 4] |= static_cast<std::uint32_t>(byte) << (8 * (i % 4));
        ++i;
    }
    session->send(kCommandId, suid, static_cast<std::uint32_t>(bytes.size()), words);
}

void TuifMessageFactoryBase::sendToStandby(Session session) {
    send(session, suid::kStandby, {0x00, 0x00, 0x01, 0x00});
}

void TuifMessageFactoryBase::sendToStandbyFromEnergySaver(Session session) {
    send(session, suid::kStandby, {0x01, 0x00, 0x01, 0x00});
}

// The levels sent differ from those received: low power is sent as 2 but arrives as 1 in
// receivedPowerStatus, and sleep is sent as 1 but arrives as 0.
void TuifMessageFactoryBase::sendToLowPower(Session session) {
    send(session, suid::kPowerLevel, {0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
}

void TuifMessageFactoryBase::sendToSleep(Session session) {
    send(session, suid::kPowerLevel, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
}

void TuifMessageFactoryBase::sendShutdown(Session session) {
    send(session, suid::kShutdown, {});
}

void TuifMessageFactoryBase::sendForcedShutdown(Session session) {
    send(session, suid::kForcedShutdown, {});
}

// ---- subscription --------------------------------------------------------------------

void TuifMessageFactoryBase::subscribe(Session session) {
    if (!session) return;
    // The factory must already be owned by a shared_ptr, or shared_from_this throws.
    const std::shared_ptr<zell::iface::tuifi::IEventClient> self = shared_from_this();
    for (const std::uint32_t id :
         {suid::kPower, suid::kShutdownStatus, suid::kStatusComplete, suid::kStatusNormal, suid::kBootrom})
        session->addEventClient(self, id);
}

void TuifMessageFactoryBase::unsubscribe(Session session) {
    if (session) session->removeEventClients();
}

void TuifMessageFactoryBase::traceEmpty(const char* function) {
    RDX_TRACE_EMPTY(2, function);
}

// The functions above that name themselves in trace lines and reports.
void TuifMessageFactoryBase::nameFunctions(const std::string& prefix) {
    static constexpr const char* kOperations[] = {"receivedPowerStatus", "receivedShutdownStatus",
                                                  "receivedStatusComplete", "eventNotify",
                                                  "~TuifMessageFactory"};
    static_assert(std::size(kOperations) == std::tuple_size_v<FunctionNames>);
    for (std::size_t i = 0; i < mFunctionNames.size(); ++i)
        mFunctionNames[i] = {kOperations[i], prefix + kOperations[i]};
}

const std::string& TuifMessageFactoryBase::functionName(const char* operation) const {
    for (const auto& [known, name] : mFunctionNames)
        if (known == operation) return name;
    return mFunctionNames.back().second; // not reached: every caller's operation is named
}

} // namespace zell::dvcprx::rdx_tarvo
