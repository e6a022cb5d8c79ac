/*
 * Turns callbacks on the controller and printer interfaces into ClientCall records and renders
 * such a record as one line of text. Each override passes its operation name and at most two
 * arguments to record, which adds the client's name and calls the hook on the calling thread
 * before the override returns. The recorders keep no state but the hook, and describe can run
 * inside a hook or on a ClientCall built elsewhere.
 */
#include "common/recording_clients.h"

namespace rdxclients {

// Text arguments go in unquoted and unescaped, so a comma inside one looks like a separator:
// (3,"a,b") prints as (3,a,b).
std::string describe(const ClientCall& call) {
    std::string out(call.operation);
    out += '(';
    bool first = true;
    for (const Arg& arg : call.args()) {
        if (!first) out += ',';
        first = false;
        if (const auto* number = std::get_if<long long>(&arg)) {
            out += std::to_string(*number);
        } else if (const auto* flag = std::get_if<bool>(&arg)) {
            out += *flag ? "true" : "false";
        } else {
            // The text is the one alternative left after number and bool. A fourth type in Arg
            // needs its own branch, or std::get throws here.
            out += std::get<std::string_view>(arg);
        }
    }
    out += ')';
    return out;
}

void RecordingControllerState::onPingFailed() {
    record("onPingFailed");
}
void RecordingControllerState::onPingSucceeded() {
    record("onPingSucceeded");
}
void RecordingControllerState::onTuifConnected(std::int32_t value) {
    record("onTuifConnected", static_cast<long long>(value));
}
void RecordingControllerState::onTuifConnecting(std::int32_t value) {
    record("onTuifConnecting", static_cast<long long>(value));
}
void RecordingControllerState::onTuifDisconnected() {
    record("onTuifDisconnected");
}
void RecordingControllerState::onEnterBootrom() {
    record("onEnterBootrom");
}
void RecordingControllerState::onEngineIsRebooting() {
    record("onEngineIsRebooting");
}
void RecordingControllerState::onRequestRebootViaPowerSwitch() {
    record("onRequestRebootViaPowerSwitch");
}
void RecordingControllerState::onAccessorConnected() {
    record("onAccessorConnected");
}
void RecordingControllerState::onAccessorDisconnected() {
    record("onAccessorDisconnected");
}
void RecordingControllerState::reportEvent(std::int32_t eventNumber) {
    record("reportEvent", static_cast<long long>(eventNumber));
}
void RecordingControllerState::onPlugAndPlayCommitFinished(bool success) {
    record("onPlugAndPlayCommitFinished", success);
}
void RecordingControllerState::onEngineStartupEvent6(std::int32_t number, const std::string& text) {
    // The view borrows the caller's string, which stays alive because the hook runs before record
    // returns. A hook that keeps the argument must copy it.
    record("onEngineStartupEvent6", static_cast<long long>(number), std::string_view(text));
}
void RecordingControllerState::onEngineStartupEvent7() {
    record("onEngineStartupEvent7");
}
void RecordingControllerState::onEngineStartupEvent1(bool value) {
    record("onEngineStartupEvent1", value);
}
void RecordingControllerState::onEngineStartupEvent8(bool value) {
    record("onEngineStartupEvent8", value);
}

void RecordingPrinterState::onPowerStateChanged(zell::dvcprx::rdx_tarvo::PrinterPowerCode code) {
    // The power code is recorded as its number, since Arg has no alternative for the enum.
    record("onPowerStateChanged", static_cast<long long>(code));
}
void RecordingPrinterState::onTuifDisconnected() {
    record("onTuifDisconnected");
}
void RecordingPrinterState::onDeviceStatusNormal() {
    record("onDeviceStatusNormal");
}
void RecordingPrinterState::onDeviceStatusComplete() {
    record("onDeviceStatusComplete");
}

} // namespace rdxclients
