/*
 * Builds console payloads for the engine link and records what the component tells its client.
 * Each callback is turned into one line of text and stored with the thread it came in on, so tests
 * can compare both the order of the calls and where they ran. Callbacks arrive on other threads
 * than the test's, so a single mutex guards the list and readers get a copy.
 */
#pragma once
// Engine link test helpers: console payloads, and a client that records calls.
#include "tests/support/fixtures.h"

#include "generic/componentclients.h"
#include "platform/sim/engine.h"
#include "interfaces/tuifi.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace rdxtest {

using zell::platform::sim::makeEvent;
using zell::platform::sim::wordsOf;

// A console event: 4-byte little-endian length, then the text.
inline std::vector<std::uint8_t> consolePayload(const std::string& text, std::int32_t length) {
    // Shifting an unsigned value is well defined for a negative length as well. 18 becomes the
    // bytes 12 00 00 00, and -1 becomes FF FF FF FF.
    const auto n = static_cast<std::uint32_t>(length);
    // The size comes from the text and not from `length`, so the two can disagree on purpose. No
    // terminating zero is added.
    std::vector<std::uint8_t> bytes(4 + text.size());
    for (std::size_t i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(n >> (8 * i));
    std::copy(text.begin(), text.end(), bytes.begin() + 4);
    return bytes;
}

// Writes down each callback of the interface as "<name>(<args>)". It answers nothing and calls
// nothing back, so it does not influence the component under test.
class RecordingTuifClient : public zell::dvcprx::rdx_tarvo::ITuifClient {
public:
    struct Call {
        std::string text;
        std::thread::id thread;
    };
    // Returns a copy made under the lock, so a test can walk through it while further callbacks
    // come in.
    std::vector<Call> calls() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCalls;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        // Takes no lock of its own: calls() does, and locking this mutex twice on one thread is
        // undefined.
        for (const auto& c : calls())
            out.push_back(c.text);
        return out;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.clear();
    }

    void onTuifConnected(std::int32_t v) override { add("onTuifConnected(" + std::to_string(v) + ")"); }
    void onTuifConnecting(std::int32_t v) override { add("onTuifConnecting(" + std::to_string(v) + ")"); }
    void onTuifDisconnected() override { add("onTuifDisconnected()"); }
    void onDevicePowerStateChanged(zell::dvcprx::rdx_tarvo::TuifDeviceState s) override {
        // The state is written as its number, so standby reads "onDevicePowerStateChanged(3)".
        add("onDevicePowerStateChanged(" + std::to_string(static_cast<int>(s)) + ")");
    }
    void onDeviceStatusNormal() override { add("onDeviceStatusNormal()"); }
    void onDeviceStatusComplete() override { add("onDeviceStatusComplete()"); }
    void onEnterBootrom() override { add("onEnterBootrom()"); }
    void onEngineIsRebooting() override { add("onEngineIsRebooting()"); }
    void onRequestRebootViaPowerSwitch() override { add("onRequestRebootViaPowerSwitch()"); }
    void onEngineStartupEvent1(bool b) override {
        // The std::string has to come first, since two character pointers cannot be added. flag()
        // gives "true" or "false" where std::to_string would give 1 or 0.
        add(std::string("onEngineStartupEvent1(") + flag(b) + ")");
    }
    void onEngineStartupEvent6(std::int32_t n, const std::string& text) override {
        // The text goes in without quotes or escaping: -4 and "fw 1.2" give
        // "onEngineStartupEvent6(-4,fw 1.2)".
        add("onEngineStartupEvent6(" + std::to_string(n) + "," + text + ")");
    }
    void onEngineStartupEvent7() override { add("onEngineStartupEvent7()"); }
    void onEngineStartupEvent8(bool b) override {
        add(std::string("onEngineStartupEvent8(") + flag(b) + ")");
    }
    void onEngineStartupEvent4(std::uint32_t v) override {
        add("onEngineStartupEvent4(" + std::to_string(v) + ")");
    }
    void onEngineStartupEvent5(std::uint32_t v) override {
        add("onEngineStartupEvent5(" + std::to_string(v) + ")");
    }
    void onEngineStartupEvent2(std::uint32_t v) override {
        add("onEngineStartupEvent2(" + std::to_string(v) + ")");
    }
    void onEngineStartupEvent3(std::uint32_t v) override {
        add("onEngineStartupEvent3(" + std::to_string(v) + ")");
    }

private:
    static const char* flag(bool b) { return b ? "true" : "false"; }
    void add(std::string text) {
        std::lock_guard<std::mutex> lock(mMutex);
        // Runs inside the callback, so the id is that of the thread that delivered it.
        mCalls.push_back({std::move(text), std::this_thread::get_id()});
    }
    mutable std::mutex mMutex;
    std::vector<Call> mCalls;
};

} // namespace rdxtest
