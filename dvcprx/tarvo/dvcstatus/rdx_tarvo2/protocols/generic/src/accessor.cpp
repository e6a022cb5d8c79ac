#include "generic/accessor.h"

#include "generic/settings.h"

#include "credential/credential.h"
#include "interfaces/accessor_steps.h"
#include "interfaces/connector.h"
#include "interfaces/logging.h"
#include "interfaces/settings.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#define RDX_ACCESSOR_FN(name) "zell::dvcprx::rdx_tarvo::Accessor::" name

namespace zell::dvcprx::rdx_tarvo {

using zell::iface::accessori::AccessorMessage;
using zell::iface::accessori::PortType;

namespace {

constexpr const char* kTaskName = "RDX Accessor";
constexpr const char* kSessionName = "RDX";

// A new stage needs a case here and in the switches of connectDevice, disconnectDevice and
// connectionError. The "?" after the switch answers for a value outside the enum.
const char* toString(Accessor::Stage stage) {
    switch (stage) {
    case Accessor::Stage::Idle:
        return "Idle";
    case Accessor::Stage::Connecting:
        return "Connecting";
    case Accessor::Stage::Completing:
        return "Completing";
    case Accessor::Stage::Connected:
        return "Connected";
    case Accessor::Stage::Disconnecting:
        return "Disconnecting";
    case Accessor::Stage::RetryWait:
        return "RetryWait";
    }
    return "?";
}

// The result is field 0 of a reply. A missing reply is read as 0 by the handlers, so it counts as
// a failure.
constexpr int kResultOk = 1;

// Fields 1 and 3 are a base to which setEventNotifications adds the variant's own bits; a variant
// can add bits but cannot take any of these away. Fields 2 and 4 are sent as they stand.
constexpr std::uint32_t kEventField1 = 0x20008808;
constexpr std::uint32_t kEventField2 = 0x20000008;
constexpr std::uint32_t kEventField3 = 0x01180058;
constexpr std::uint32_t kEventField4 = 0x00E00018;

// Each half of the byte is one decimal digit: 0x23 gives 2 * 10 + 3 = 23. Both halves are expected
// to be 0 to 9.
int decodeBcd(std::uint32_t byte) {
    return static_cast<int>((byte >> 4) * 10 + (byte & 0x0F));
}

// The token's bytes as little-endian words, the last one padded with zero bytes.
std::vector<std::uint32_t> toWords(const std::uint8_t* bytes, std::size_t length) {
    // The word count is rounded up: bytes 01 02 03 04 05 give the two words 0x04030201 and
    // 0x00000005. The padding cannot be told from data afterwards, so the byte length has to
    // travel beside the words.
    std::vector<std::uint32_t> words((length + 3) / 4, 0);
    for (std::size_t i = 0; i < length; ++i)
        words[i / 4] |= static_cast<std::uint32_t>(bytes[i]) << (8 * (i % 4));
    return words;
}

// Credentials do not outlive the step that needs them.
void wipe(std::string& text) {
    // clear() ends the text but need not touch its characters, so they are overwritten first.
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

} // namespace

// ---- OnMessageReply ---------------------------------------------------------------

OnMessageReply::OnMessageReply(ReplyCallback reply, FailureCallback failure)
    : mReply(std::move(reply)), mFailure(std::move(failure)) {}

// Runs on whatever thread the service answers from. The callbacks that sendRequest installs do no
// work there: they lock the Accessor and call a method that posts a task.
void OnMessageReply::replied(std::shared_ptr<AccessorMessage> reply) {
    mReply(std::move(reply));
}

void OnMessageReply::failed() {
    mFailure();
}

// ---- life cycle -------------------------------------------------------------------

// The accessor service's callbacks, passed on to the Accessor while it exists.
class AccessorForwarder : public WeakForwarder<Accessor>,
                          public zell::iface::accessori::ISessionClient,
                          public zell::iface::accessori::IRdx {
public:
    using WeakForwarder::WeakForwarder;
    void connected() override {
        with([](Accessor& a) { a.connected(); });
    }
    void itemDelivered(std::shared_ptr<zell::iface::accessori::DeliveredItem> item) override {
        // Delivered items are completed even when nobody is left to look at them.
        if (!with([&](Accessor& a) { a.itemDelivered(item); }) && item) item->complete();
    }
    void otherItemDelivered(std::shared_ptr<zell::iface::accessori::DeliveredItem> item) override {
        if (!with([&](Accessor& a) { a.otherItemDelivered(item); }) && item) item->complete();
    }
    void connectSequenceComplete() override {
        with([](Accessor& a) { a.connectSequenceComplete(); });
    }
    void disconnectSequenceComplete() override {
        with([](Accessor& a) { a.disconnectSequenceComplete(); });
    }
    void connectionError() override {
        with([](Accessor& a) { a.connectionError(); });
    }
};

Accessor::Accessor(IAccessorClient* client)
    : ActiveComponent(kTaskName), mInner(mActiveObject), mClient(client) {}

Accessor::~Accessor() {
    // No task of ours runs now. Released without disconnectIPC, or before its task ran:
    // close what we opened, so that the services hold nothing of ours.
    InnerData& inner = mInner.atTeardown();
    inner.mRetryTimer.stop();
    closeServices();
    RDX_TRACE_EMPTY(2, RDX_ACCESSOR_FN("~Accessor"));
}

void Accessor::endSessions() {
    if (mActiveObject->taskUnderWay()) return;
    mInner.atTeardown().mRetryTimer.stop();
    closeServices();
}

// Gives out a copy taken under the lock, so a task can go on using the session while disconnectIPC
// takes the member away, and no service call is made with the mutex held. The result is null
// before connectIPC and after disconnectIPC; callers have to check it.
std::shared_ptr<zell::iface::accessori::AccessorSession> Accessor::session() const {
    std::lock_guard<std::mutex> lock(mHandlesMutex);
    return mSession;
}

std::shared_ptr<zell::iface::systemconfig::SystemConfigSession> Accessor::systemConfigSession() const {
    std::lock_guard<std::mutex> lock(mHandlesMutex);
    return mSystemConfigSession;
}

std::shared_ptr<zell::proglibs::timeservice::ITimeService> Accessor::timeService() const {
    std::lock_guard<std::mutex> lock(mHandlesMutex);
    return mTimeService;
}

// ---- variant-facing answers -------------------------------------------------------

std::string Accessor::getUserName() {
    return settingText(zell::iface::settings::kAdminUser);
}

std::string Accessor::getCode() {
    return settingText(zell::iface::settings::kAdminCode);
}

// The platform reads each setting once, so the text is the same for the whole process.
std::string Accessor::getDeviceAddress() {
    return settingText(zell::iface::settings::kEngineAddress);
}

// ---- ISessionClient ---------------------------------------------------------------

void Accessor::connected() {
    // Only traced: the stage moves on through the replies and connectSequenceComplete, not through
    // this call.
    RDX_TRACE_EMPTY(2, RDX_ACCESSOR_FN("connected"));
}

void Accessor::itemDelivered(std::shared_ptr<zell::iface::accessori::DeliveredItem> item) {
    if (item) item->complete();
}

void Accessor::otherItemDelivered(std::shared_ptr<zell::iface::accessori::DeliveredItem> item) {
    if (item) item->complete();
}

// ---- connection to the services ---------------------------------------------------

void Accessor::connectIPC() {
    RDX_TRACE(1, RDX_ACCESSOR_FN("connectIPC"), "%s", "Accessor::connectIPC");
    auto accessor = zell::iface::accessori::IAccessor::Connect();
    std::shared_ptr<zell::iface::accessori::AccessorSession> accessorSession;
    const auto forwarder = std::make_shared<AccessorForwarder>(weak_from_this());
    mForwarder = std::static_pointer_cast<zell::iface::accessori::IRdx>(forwarder);
    if (accessor) {
        accessorSession = accessor->createSession(
            std::static_pointer_cast<zell::iface::accessori::ISessionClient>(forwarder), kSessionName);
    } else {
        RDX_TRACE(1, RDX_ACCESSOR_FN("connectIPC"), "%s", "Accessor::connectIPC: no accessor service");
    }
    if (accessorSession) {
        accessorSession->setRdx(std::static_pointer_cast<zell::iface::accessori::IRdx>(forwarder));
    }
    auto systemConfig = zell::iface::systemconfig::ISystemConfig::Connect();
    std::shared_ptr<zell::iface::systemconfig::SystemConfigSession> configSession;
    if (systemConfig) {
        configSession = systemConfig->openSession(kTaskName);
    } else {
        RDX_TRACE(1, RDX_ACCESSOR_FN("connectIPC"), "%s",
                  "Accessor::connectIPC: no system configuration service");
    }
    std::shared_ptr<zell::proglibs::timeservice::ITimeService> time;
    if (auto connector = IConnector::getConnector()) time = connector->getTimeService();

    std::lock_guard<std::mutex> lock(mHandlesMutex);
    mAccessor = std::move(accessor);
    mSession = std::move(accessorSession);
    mSystemConfig = std::move(systemConfig);
    mSystemConfigSession = std::move(configSession);
    mTimeService = std::move(time);
}

void Accessor::disconnectIPC() {
    RDX_TRACE(1, RDX_ACCESSOR_FN("disconnectIPC"), "%s", "Accessor::disconnectIPC");
    // The sessions are closed on our thread, after the task that may be using them: no
    // call reaches one after its close. No retry may reattach once they are gone, and every
    // answer still on its way is stale. Should the task be dropped, the Accessor is going
    // and its destructor closes them and stops the timer.
    post([this] {
        InnerData& inner = mInner.get();
        inner.mConnectRequested = false;
        inner.mTickets.stop();
        inner.mStage = Stage::Idle;
        inner.mOpenPorts.clear();
        cancelRetryTimer(inner, RDX_ACCESSOR_FN("disconnectIPC"));
        closeServices();
    });
}

void Accessor::closeServices() {
    std::shared_ptr<zell::proglibs::timeservice::ITimeService> time;
    std::shared_ptr<zell::iface::systemconfig::SystemConfigSession> configSession;
    std::shared_ptr<zell::iface::systemconfig::ISystemConfig> systemConfig;
    std::shared_ptr<zell::iface::accessori::AccessorSession> accessorSession;
    std::shared_ptr<zell::iface::accessori::IAccessor> accessor;
    {
        std::lock_guard<std::mutex> lock(mHandlesMutex);
        time = std::move(mTimeService);
        configSession = std::move(mSystemConfigSession);
        systemConfig = std::move(mSystemConfig);
        accessorSession = std::move(mSession);
        accessor = std::move(mAccessor);
    }
    if (configSession) configSession->close();
    if (accessorSession) {
        accessorSession->shutdown();
        accessorSession->close();
    }
}

// ---- device connection ------------------------------------------------------------

void Accessor::connectDevice() {
    post([this] {
        RDX_TRACE(1, RDX_ACCESSOR_FN("connectDevice"), "%s", "Accessor::connectDevice");
        InnerData& inner = mInner.get();
        switch (inner.mStage) {
        case Stage::Idle:
            break;
        case Stage::Disconnecting:
            // The service's end may never come: the disconnect is ended here, the device
            // attached afresh.
            RDX_TRACE(1, RDX_ACCESSOR_FN("connectDevice"), "%s",
                      "Accessor::connectDevice: disconnect sequence not ended; ended here");
            inner.mTickets.invalidate();
            RDX_TRACE_EMPTY(2, RDX_ACCESSOR_FN("disconnectSequenceComplete"));
            finishDisconnect(inner);
            break;
        case Stage::Completing:
            // Nor may the connect sequence's: the attempt starts afresh.
            RDX_TRACE(1, RDX_ACCESSOR_FN("connectDevice"), "%s",
                      "Accessor::connectDevice: connect sequence not ended; attaching afresh");
            inner.mTickets.invalidate();
            inner.mStage = Stage::Idle;
            closeAllPorts(inner);
            break;
        case Stage::RetryWait:
            // Ports closed and the device detached: a new attempt now, the waiting one's
            // timer cancelled (an expiry already on its way is dropped with it).
            cancelRetryTimer(inner, RDX_ACCESSOR_FN("connectDevice"));
            inner.mStage = Stage::Idle;
            break;
        case Stage::Connecting:
            inner.mConnectRequested = true;
            inner.mConnectionRetryCount = kConnectionRetries;
            [[fallthrough]];
        case Stage::Connected:
            RDX_TRACE(1, RDX_ACCESSOR_FN("connectDevice"),
                      "Accessor::connectDevice: already %s; nothing attached", toString(inner.mStage));
            return;
        }
        inner.mConnectRequested = true;
        inner.mConnectionRetryCount = kConnectionRetries;
        beginAttempt(inner, RDX_ACCESSOR_FN("connectDevice"));
    });
}

void Accessor::beginAttempt(InnerData& inner, const char* function) {
    // Whatever an earlier attempt still waits for is stale from here on.
    inner.mTickets.invalidate();
    auto accessorSession = session();
    if (!accessorSession) {
        RDX_TRACE(1, function, "%s", "attachDevice skipped: no accessor session");
        return;
    }
    const std::string address = getDeviceAddress();
    if (!checkedAddress(zell::iface::settings::kEngineAddress, address, function)) return;
    inner.mStage = Stage::Connecting;
    RDX_TRACE(2, function, "Accessor::attachDevice [ID=%d]", getDeviceId());
    accessorSession->attachDevice(getDeviceId(), address);
    RDX_TRACE(2, RDX_ACCESSOR_FN("openPorts"), "%s", "Accessor::openPorts");
    runStep(inner, Step::Admin);
}

bool Accessor::taken(InnerData& inner, Ticket ticket, const char* function, const char* what) {
    if (inner.mTickets.take(ticket)) return true;
    RDX_TRACE(2, function, "Stale %s dropped [token=%llu][current=%llu][stage=%s]", what,
              static_cast<unsigned long long>(ticket.value),
              static_cast<unsigned long long>(inner.mTickets.current()), toString(inner.mStage));
    return false;
}

bool Accessor::sequenceEnded(InnerData& inner, Stage awaiting, const char* function, const char* what) {
    if (inner.mStage != awaiting) {
        RDX_TRACE(2, function, "Unasked %s dropped [stage=%s]", what, toString(inner.mStage));
        return false;
    }
    return true;
}

void Accessor::disconnectDevice() {
    post([this] {
        InnerData& inner = mInner.get();
        inner.mConnectRequested = false;
        cancelRetryTimer(inner, RDX_ACCESSOR_FN("disconnectDevice"));
        switch (inner.mStage) {
        case Stage::Connected:
            RDX_TRACE(1, RDX_ACCESSOR_FN("disconnectDevice"), "%s",
                      "Accessor::disconnectDevice [Inform Accessor clients]");
            if (auto accessorSession = session()) {
                inner.mStage = Stage::Disconnecting;
                inner.mTickets.invalidate();
                accessorSession->startDisconnectSequence();
            } else {
                RDX_TRACE(1, RDX_ACCESSOR_FN("disconnectDevice"), "%s",
                          "startDisconnectSequence skipped: no accessor session");
                inner.mTickets.invalidate();
                finishDisconnect(inner);
            }
            return;
        case Stage::Disconnecting: // asked again: not left waiting on a sequence that may never end
        case Stage::Idle:
        case Stage::Connecting:
        case Stage::Completing:
        case Stage::RetryWait:
            break;
        }
        RDX_TRACE(1, RDX_ACCESSOR_FN("disconnectDevice"), "%s",
                  "Accessor::disconnectDevice [Don't inform Accessor clients]");
        // Whatever the service still answers to the attempt under way is stale now.
        inner.mTickets.invalidate();
        RDX_TRACE_EMPTY(2, RDX_ACCESSOR_FN("disconnectSequenceComplete"));
        finishDisconnect(inner);
    });
}

void Accessor::finishDisconnect(InnerData& inner) {
    inner.mStage = Stage::Idle;
    closeAllPorts(inner);
    mClient.call([](IAccessorClient& c) { c.onAccessorDisconnected(); });
}

// ---- port sequence ----------------------------------------------------------------

// A field of a step's request: its value, or the token, with a mask of the variant's
// or'ed in.
struct FieldWrite {
    enum Kind { Int, Bool, Token } kind;
    int field;
    int width;
    std::uint32_t value;
    enum Mask { None, Mask1, Mask3 } mask;
};

// One step: the ports opened before its request, the request (port, type, fields in the
// order written), the traces of its reply and the step that follows a good one.
struct Accessor::PortStep {
    const char* request;      // qualified name of the request's traces
    const char* requestText;  // traced before the request
    const char* reply;        // qualified name of the reply's traces
    const char* resultFormat; // traced with the result, at `resultLevel`
    int resultLevel;
    const char* failText;
    std::array<PortType, 2> opens;
    std::size_t openCount;
    PortType port;
    int type;
    std::array<FieldWrite, 6> fields;
    std::size_t fieldCount;
    Step next; // after the transfer step without a scanner: Events; after Events: none
};

namespace {

using namespace zell::iface::accessori;
using F = FieldWrite;
using S = Accessor::Step;

// What the module adds to each step of the steps' table. The administration step's result
// and failure texts carry its request's name, the others' their reply's.
struct StepShape {
    int resultLevel;
    bool saysRequest;
    std::string_view resultTail;
    std::array<PortType, 2> opens;
    std::size_t openCount;
    std::array<FieldWrite, 6> fields;
    std::size_t fieldCount;
    Accessor::Step next;
};

// clang-format off
constexpr StepShape kShapes[] = {
    {2, true, " [result=%d][hasScanner=%s]", {PortAdmin}, 1,
     {{{F::Token, 0, 0, 0, F::None}, {F::Int, 3, 4, 0, F::None}}}, 2, S::Print},
    {2, false, " [result=%d].", {PortStatus, PortPrint}, 2,
     {{{F::Int, 0, 2, 1, F::None}, {F::Int, 1, 4, 0x1F5, F::None}, {F::Int, 2, 4, 0, F::None}}}, 3, S::Trans},
    {2, false, " [result=%d].", {PortTransfer}, 1,
     {{{F::Int, 0, 4, 0, F::None}, {F::Int, 1, 2, 1, F::None}, {F::Bool, 2, 1, 0, F::None},
       {F::Bool, 3, 1, 0, F::None}, {F::Bool, 4, 1, 0, F::None}, {F::Bool, 5, 1, 1, F::None}}}, 6, S::Scan},
    {1, false, " [result=%d].", {PortScanJob}, 1,
     {{{F::Int, 0, 2, 1, F::None}, {F::Int, 1, 4, 0x202, F::None}, {F::Int, 2, 4, 0, F::None}}}, 3, S::Events},
    {2, false, " [result=%d].", {}, 0,
     {{{F::Int, 0, 4, 0, F::None}, {F::Int, 1, 4, kEventField1, F::Mask1}, {F::Int, 2, 4, kEventField2, F::None},
       {F::Int, 3, 4, kEventField3, F::Mask3}, {F::Int, 4, 4, kEventField4, F::None}}}, 5, S::Events},
};
// clang-format on
static_assert(std::size(kShapes) == kAccessorSteps.size() &&
                  kAccessorSteps.size() == static_cast<std::size_t>(Accessor::Step::Events) + 1,
              "a row for each step, in the order of Step");

// A trace's name or text, made from the steps' table when compiling: it outlives every task
// of the module, as a string made at run time and destroyed before the module would not.
struct StepText {
    std::array<char, 96> chars{};
    constexpr StepText(std::initializer_list<std::string_view> parts) {
        std::size_t at = 0;
        for (const std::string_view part : parts)
            for (const char c : part)
                chars.at(at++) = c; // too long a text does not compile
        chars.at(at) = '\0';
    }
    constexpr const char* text() const { return chars.data(); }
};

struct StepTexts {
    StepText request, requestText, reply, result, fail;
};

constexpr std::string_view kQualified = RDX_ACCESSOR_FN("");
constexpr std::string_view kPlain = "Accessor::";

constexpr StepTexts textsOf(std::size_t i) {
    const AccessorStep& step = kAccessorSteps[i];
    const std::string_view said = kShapes[i].saysRequest ? step.request : step.reply;
    return {{kQualified, step.request},
            {kPlain, step.request},
            {kQualified, step.reply},
            {kPlain, said, kShapes[i].resultTail},
            {kPlain, said, " FAIL"}};
}

constexpr StepTexts kTexts[] = {textsOf(0), textsOf(1), textsOf(2), textsOf(3), textsOf(4)};
static_assert(std::size(kTexts) == kAccessorSteps.size());
constexpr const StepTexts& kAdmin = kTexts[static_cast<std::size_t>(Accessor::Step::Admin)];

constexpr auto kPortSteps = [] {
    std::array<Accessor::PortStep, kAccessorSteps.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        const StepShape& shape = kShapes[i];
        const StepTexts& t = kTexts[i];
        out[i] = {t.request.text(),
                  t.requestText.text(),
                  t.reply.text(),
                  t.result.text(),
                  shape.resultLevel,
                  t.fail.text(),
                  shape.opens,
                  shape.openCount,
                  kAccessorSteps[i].port,
                  kAccessorSteps[i].type,
                  shape.fields,
                  shape.fieldCount,
                  shape.next};
    }
    return out;
}();

const Accessor::PortStep& portStep(Accessor::Step step) {
    return kPortSteps[static_cast<std::size_t>(step)];
}

} // namespace

void Accessor::runStep(InnerData& inner, Step step) {
    const PortStep& s = portStep(step);
    for (std::size_t i = 0; i < s.openCount; ++i)
        openPort(inner, s.opens[i]);
    RDX_TRACE(2, s.request, "%s", s.requestText);
    std::vector<std::uint32_t> data;
    int length = 0;
    if (step == Step::Admin && !buildToken(data, length)) return;
    sendRequest(inner, step, data, length);
    std::fill(data.begin(), data.end(), 0u);
}

void Accessor::openPort(InnerData& inner, PortType port) {
    RDX_TRACE(2, RDX_ACCESSOR_FN("openPort"), "Accessor::openPort %d", static_cast<int>(port));
    auto accessorSession = session();
    if (!accessorSession) {
        RDX_TRACE(1, RDX_ACCESSOR_FN("openPort"), "openPort %d skipped: no accessor session",
                  static_cast<int>(port));
        return;
    }
    accessorSession->openPort(port);
    inner.mOpenPorts.push_back(port);
}

bool Accessor::buildToken(std::vector<std::uint32_t>& words, int& length) {
    std::string user = getUserName();
    std::string code = getCode();
    std::string secret = getDeviceSecret();
    const std::string problem =
        credentialProblem(user, code, secret, kAdminTokenCapacity, kAdmin.request.text());
    std::array<std::uint8_t, kAdminTokenCapacity> token{};
    std::size_t size = token.size();
    const bool built = problem.empty() && buildCredentialToken(user, code, secret, token.data(), size);
    wipe(user);
    wipe(code);
    wipe(secret);
    if (!built) {
        RDX_FATAL(kAdmin.request.text(), "%s", problem.empty() ? "Failed to get password" : problem.c_str());
        return false;
    }
    words = toWords(token.data(), size);
    length = static_cast<int>(size);
    token.fill(0);
    return true;
}

void Accessor::sendRequest(InnerData& inner, Step which, const std::vector<std::uint32_t>& data, int length) {
    const PortStep& step = portStep(which);
    auto accessorSession = session();
    if (!accessorSession) {
        RDX_TRACE(1, step.request, "getPort %d skipped: no accessor session", static_cast<int>(step.port));
        return;
    }
    auto accessorPort = accessorSession->getPort(step.port);
    if (!accessorPort) {
        RDX_TRACE(1, step.request, "getPort %d gave no port", static_cast<int>(step.port));
        return;
    }
    auto message = accessorPort->createMessage(step.type);
    if (!message) {
        RDX_TRACE(1, step.request, "createMessage %d gave no message", step.type);
        return;
    }
    for (std::size_t i = 0; i < step.fieldCount; ++i) {
        const FieldWrite& f = step.fields[i];
        const std::uint32_t mask = f.mask == FieldWrite::Mask1   ? getEventMaskField1()
                                   : f.mask == FieldWrite::Mask3 ? getEventMaskField3()
                                                                 : 0;
        if (f.kind == FieldWrite::Token) {
            message->setData(f.field, length, data);
        } else if (f.kind == FieldWrite::Bool) {
            message->setBool(f.field, f.width, f.value != 0);
        } else {
            message->setInt(f.field, f.width, static_cast<int>(f.value | mask));
        }
    }
    const Ticket ticket = inner.mTickets.next();
    // The service holds the answer object, which holds us only weakly.
    auto result = std::make_shared<OnMessageReply>(
        [weak = weak_from_this(), which, ticket](Reply reply) {
            if (const auto self = weak.lock())
                self->post(
                    [self = self.get(), which, ticket, reply] { self->stepReplied(which, ticket, reply); });
        },
        [weak = weak_from_this(), ticket] {
            if (const auto self = weak.lock())
                self->post([self = self.get(), ticket] { self->stepFailed(ticket); });
        });
    accessorPort->send(message, result);
}

void Accessor::stepFailed(Ticket ticket) {
    InnerData& inner = mInner.get();
    if (taken(inner, ticket, RDX_ACCESSOR_FN("retry"), "answer")) retry(inner);
}

void Accessor::stepReplied(Step step, Ticket ticket, const Reply& reply) {
    const PortStep& s = portStep(step);
    InnerData& inner = mInner.get();
    if (!taken(inner, ticket, s.reply, "answer")) return;
    const int result = reply ? reply->getInt(0) : 0;
    if (step == Step::Admin) {
        inner.mHasScanner = hasScannerSupport() && !(reply && reply->getBool(16));
        RDX_TRACE(s.resultLevel, s.reply, s.resultFormat, result, inner.mHasScanner ? "yes" : "no");
    } else {
        RDX_TRACE(s.resultLevel, s.reply, s.resultFormat, result);
    }
    if (result != kResultOk) {
        RDX_TRACE(1, s.reply, "%s", s.failText);
        retry(inner);
        return;
    }
    switch (step) {
    case Step::Admin:
        storeDeviceInfo(reply);
        break;
    case Step::Trans:
        if (!inner.mHasScanner) {
            RDX_TRACE(2, s.reply, "%s", "No scanner present. Skipping SJOB port.");
            runStep(inner, Step::Events);
            return;
        }
        break;
    case Step::Events:
        RDX_TRACE(1, s.reply, "%s", "CONNECTED");
        if (auto accessorSession = session()) {
            inner.mStage = Stage::Completing;
            inner.mTickets.invalidate();
            accessorSession->startConnectSequence();
        } else {
            RDX_TRACE(1, s.reply, "%s", "startConnectSequence skipped: no accessor session");
        }
        return;
    case Step::Print:
    case Step::Scan:
        break;
    }
    runStep(inner, s.next);
}

void Accessor::storeDeviceInfo(const Reply& reply) {
    const auto w15 = static_cast<std::uint32_t>(reply->getInt(15));
    const auto w12 = static_cast<std::uint32_t>(reply->getInt(12));
    auto configSession = systemConfigSession();
    auto deviceInfo = configSession ? configSession->getDeviceInfo() : nullptr;
    if (deviceInfo) {
        deviceInfo->setDeviceInfo(decodeBcd((w15 >> 8) & 0xFF), decodeBcd(w15 & 0xFF),
                                  decodeBcd((w12 >> 8) & 0xFF), decodeBcd(w12 & 0xFF));
    } else {
        RDX_TRACE(1, kAdmin.reply.text(), "%s", "setDeviceInfo skipped: no device information");
    }
}

// The callers set the new stage first. Ports are closed in the order they were opened, and the
// device is detached last, even if the list is empty. The list is cleared without a session as
// well, so that no port of this attempt is closed again by a later one.
void Accessor::closeAllPorts(InnerData& inner) {
    RDX_TRACE(2, RDX_ACCESSOR_FN("closeAllPorts"), "%s", "Accessor::closeAllPorts");
    auto accessorSession = session();
    for (int port : inner.mOpenPorts) {
        RDX_TRACE(2, RDX_ACCESSOR_FN("closeAllPorts"), "%s",
                  zell::iface::accessori::ToString(static_cast<PortType>(port)).c_str());
        if (accessorSession) accessorSession->closePort(static_cast<PortType>(port));
    }
    inner.mOpenPorts.clear();
    if (accessorSession) {
        accessorSession->detachDevice();
    } else {
        RDX_TRACE(1, RDX_ACCESSOR_FN("closeAllPorts"), "%s",
                  "closePort and detachDevice skipped: no accessor session");
    }
}

// ---- sequence callbacks of the service --------------------------------------------

void Accessor::connectSequenceComplete() {
    post([this] {
        InnerData& inner = mInner.get();
        if (!sequenceEnded(inner, Stage::Completing, RDX_ACCESSOR_FN("connectSequenceComplete"),
                           "connectSequenceComplete"))
            return;
        RDX_TRACE(2, RDX_ACCESSOR_FN("connectSequenceComplete"), "%s", "connectSequenceComplete");
        inner.mStage = Stage::Connected;
        mClient.call([](IAccessorClient& c) { c.onAccessorConnected(); });
    });
}

void Accessor::connectionError() {
    post([this] {
        RDX_TRACE(1, RDX_ACCESSOR_FN("connectionError"), "%s", "Accessor::connectionError");
        InnerData& inner = mInner.get();
        switch (inner.mStage) {
        case Stage::Connecting:
        case Stage::Completing:
        case Stage::Connected:
            break;
        case Stage::Idle:
        case Stage::RetryWait:
        case Stage::Disconnecting:
            RDX_TRACE(2, RDX_ACCESSOR_FN("connectionError"), "connectionError dropped [stage=%s]",
                      toString(inner.mStage));
            return;
        }
        if (auto accessorSession = session()) {
            // Replies and a connect sequence's end still on their way belong to a connection
            // that is going.
            inner.mStage = Stage::Disconnecting;
            inner.mTickets.invalidate();
            accessorSession->startDisconnectSequence();
        } else {
            inner.mTickets.invalidate();
            RDX_TRACE(1, RDX_ACCESSOR_FN("connectionError"), "%s",
                      "startDisconnectSequence skipped: no accessor session");
        }
    });
}

void Accessor::disconnectSequenceComplete() {
    RDX_TRACE_EMPTY(2, RDX_ACCESSOR_FN("disconnectSequenceComplete"));
    post([this] {
        InnerData& inner = mInner.get();
        if (!sequenceEnded(inner, Stage::Disconnecting, RDX_ACCESSOR_FN("disconnectSequenceComplete"),
                           "disconnectSequenceComplete"))
            return;
        finishDisconnect(inner);
    });
}

// ---- retry ------------------------------------------------------------------------

void Accessor::retry(InnerData& inner) {
    if (!inner.mConnectRequested) return;
    if (inner.mConnectionRetryCount > 0) {
        inner.mStage = Stage::RetryWait;
        closeAllPorts(inner);
        scheduleRetry(inner);
        return;
    }
    RDX_TRACE(1, RDX_ACCESSOR_FN("retry"), "%s", "Accessor::retry FAIL");
    // Given up: nothing stays attached, so the next connectDevice starts afresh.
    inner.mStage = Stage::Idle;
    closeAllPorts(inner);
    auto connector = IConnector::getConnector();
    auto reporter = connector ? connector->getErrorReporter() : nullptr;
    if (reporter) {
        reporter->reportError(kRetriesExhaustedError);
    } else {
        RDX_TRACE(1, RDX_ACCESSOR_FN("retry"), "reportError %d skipped: no error reporter",
                  kRetriesExhaustedError);
    }
}

void Accessor::scheduleRetry(InnerData& inner) {
    RDX_TRACE(2, RDX_ACCESSOR_FN("scheduleRetry"), "%s", "Accessor: scheduleRetry()");
    RDX_TRACE(2, RDX_ACCESSOR_FN("scheduleRetry"),
              "Accessor: scheduleRetry() Retrying in %dms (mInner->mConnectionRetryCount %d).", kRetryDelayMs,
              inner.mConnectionRetryCount);
    --inner.mConnectionRetryCount;
    auto time = timeService();
    if (!time) {
        RDX_TRACE(1, RDX_ACCESSOR_FN("scheduleRetry"), "%s", "startTimer skipped: no time service");
        return;
    }
    // The expiry comes back as a task of ours. Every way out of the wait stops the timer on
    // our thread, so an expiry that runs is the current wait's.
    inner.mRetryTimer.start(std::move(time), mActiveObject, kRetryTimerName, kRetryDelayMs,
                            bound([this] { startRetry(); }));
}

void Accessor::startRetry() {
    InnerData& inner = mInner.get();
    RDX_TRACE(2, RDX_ACCESSOR_FN("startRetry"), "%s", "Accessor: startRetry()");
    inner.mStage = Stage::Idle;
    beginAttempt(inner, RDX_ACCESSOR_FN("startRetry"));
}

void Accessor::cancelRetryTimer(InnerData& inner, const char* function) {
    if (!inner.mRetryTimer.pending()) return;
    RDX_TRACE(2, function, "%s", "Canceling retry timer.");
    inner.mRetryTimer.stop();
}

} // namespace zell::dvcprx::rdx_tarvo
