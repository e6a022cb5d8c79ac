#pragma once
// Controls of the simulated engine that stands behind every service. It answers on
// threads of its own (never inside the module's call) and journals every call. Until told
// otherwise it answers as an engine does: accessor steps succeed for the token of the
// settings' credentials, sequences end, power commands are answered. Hosts include it as
// <rdx/platform/engine.h>.
#include "interfaces/platform_api.h"

ZELL_PLATFORM_API_BEGIN

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zell::iface::tuifi {
class TuifEvent;
}

namespace zell::platform::sim {

// Payload bytes as little-endian 32-bit words, the last one padded with zero bytes.
ZELL_PLATFORM_API std::vector<std::uint32_t> wordsOf(const std::vector<std::uint8_t>& bytes);
// An engine link event with exactly these words and byte count, so the count may lie.
ZELL_PLATFORM_API std::shared_ptr<zell::iface::tuifi::TuifEvent>
makeEvent(std::uint32_t suid, std::vector<std::uint32_t> words, std::uint32_t byteCount);
// An engine link event carrying these payload bytes.
ZELL_PLATFORM_API std::shared_ptr<zell::iface::tuifi::TuifEvent>
makeEvent(std::uint32_t suid, const std::vector<std::uint8_t>& bytes);

// Credentials of the provisioned forms (4 letters, 6 digits, 20 letters and digits), made at
// random for one run or one test. The user name's letters never spell a word of a trace
// line, so a leak can be searched for.
struct Credentials {
    std::string user;
    std::string code;
    std::string secret;
};
ZELL_PLATFORM_API Credentials throwawayCredentials();

// Result: a failure result; Failed: `failed`; Silent: never answered (until
// answerHeldAccessorRequests); Repeated: a success reply, then the same reply again and a
// `failed`, as a service that repeats itself would answer.
enum class FailMode { Result, Failed, Silent, Repeated };

// How held sequence ends are released: in the order asked for, newest first, or each twice.
enum class SequenceEndOrder { AsAsked, NewestFirst, Twice };

struct AdminReplyFields {
    int field12 = 0x0102; // BCD
    int field15 = 0x0304; // BCD
    bool field16 = false; // true: no scanner
};

class ZELL_PLATFORM_API Engine {
public:
    static Engine& instance();

    // Forget sessions, clients and controls; back to the defaults.
    void reset();

    // ---- device accessor -------------------------------------------------------------
    // The next `count` answers to the request of that step fail in that way; a step by its
    // request's name in interfaces/accessor_steps.h.
    void failStep(const std::string& step, FailMode mode, int count = 1);
    void setAdminReplyFields(const AdminReplyFields& fields);
    // The credentials the engine checks the token against; by default the settings.
    void setExpectedCredentials(const std::string& user, const std::string& code, const std::string& secret);
    // connectionError; with `thenEndHeld`, the sequences held back are ended after it, as a
    // service that still ends them would.
    void raiseConnectionError(bool thenEndHeld = false);
    // Whether startConnectSequence/startDisconnectSequence are answered (default true); not
    // answered, their ends never come.
    void setAnswerSequences(bool answer);
    // Each answered sequence answered twice, as a service that repeats itself would.
    void setRepeatSequenceAnswers(bool repeat);
    // Sequence ends held back until released (default false): late ends.
    void setHoldSequenceAnswers(bool hold);
    void releaseHeldSequenceAnswers(SequenceEndOrder order);
    std::size_t heldSequenceAnswers() const;
    // From now on every sequence ended at once and every request answered: the held ends
    // ended in the order asked for, the held requests answered with a failure result, the
    // failures asked of failStep forgotten.
    void answerEverything();
    // The failures asked of failStep and not used yet forgotten.
    void clearFailures();
    // Calls the accessor service refused since the last reset, each journaled as
    // "accessor.fault" with a text naming the call and why ("openPort on a detached device").
    std::size_t accessorFaults() const;

    // ---- engine link -----------------------------------------------------------------
    // Calls the engine link refused since the last reset, each journaled as "tuif.fault":
    // a call on a closed session, a close while a call on the session is under way.
    std::size_t tuifFaults() const;
    void emitEvent(std::uint32_t suid, const std::vector<std::uint8_t>& payload);
    // Words and byte count exactly as given, so the count may lie.
    void emitRawEvent(std::uint32_t suid, const std::vector<std::uint32_t>& words, std::uint32_t byteCount);
    void emitPower(int powerLev);
    void emitConsole(const std::string& text);
    // n in 1..8; `value` is the bool or number, `text` only for 6.
    void emitStartup(int n, long long value = 0, const std::string& text = {});
    void dropLink();
    // Answers power commands with YS_POWER and reboot with a REBOOT console line (default
    // true; reset sets it again).
    void setReactive(bool reactive);
    bool reactive() const;

    // ---- system configuration ------------------------------------------------------
    void setPlugAndPlayStatus(int status);

    // ---- firmware status -------------------------------------------------------------
    void setFmvlStatus(int status);

    // ---- transfer ----------------------------------------------------------------------
    // Tells every registered status client `disconnected`, on the service thread.
    void transferDisconnected();

    // What the firmware status and transfer services tell the module, as they tell it, on
    // their thread: "fmvl.reportStatus" with the status, "transfer.disconnected". A host
    // shows these beside the journal (which holds the module's calls only). Empty: none.
    using AnswerListener = std::function<void(const std::string& call, const std::vector<long long>& args)>;
    void setAnswerListener(AnswerListener listener);

    // Clients the services hold now (sessions, event, start-up, status clients, message
    // results): 0 once everything of the module has been released.
    std::size_t heldClients() const;
};

} // namespace zell::platform::sim

ZELL_PLATFORM_API_END
