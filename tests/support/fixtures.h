#pragma once
// Shared test helpers: a log capture, recording clients, a platform reset fixture.

#include "tests/support/fatal_check.h"
#include "tests/support/settings.h"

#include "platform/platform.h"
#include "platform/sim/engine.h"
#include "interfaces/accessor_steps.h"
#include "interfaces/rdx_protocols.h"
#include "common/recording_clients.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace rdxtest {

// Captures every line and report written while it lives. Reading its fatal reports
// acknowledges every fatal report the test has made so far.
class LogCapture {
public:
    LogCapture() {
        mId = zell::platform::addLogSink([this](const zell::platform::LogRecord& record) {
            std::lock_guard<std::mutex> lock(mMutex);
            mRecords.push_back(record);
        });
    }
    ~LogCapture() { zell::platform::removeLogSink(mId); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<zell::platform::LogRecord> records() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mRecords;
    }
    std::vector<zell::platform::LogRecord> of(zell::platform::LogRecord::Kind kind) const {
        // Before the copy: a report made after it is not one the test has seen.
        if (kind == zell::platform::LogRecord::Kind::Fatal) acknowledgeFatalReports();
        std::vector<zell::platform::LogRecord> out;
        for (const auto& r : records())
            if (r.kind == kind) out.push_back(r);
        return out;
    }
    std::vector<std::string> fatalTexts() const {
        std::vector<std::string> out;
        for (const auto& r : of(zell::platform::LogRecord::Kind::Fatal))
            out.push_back(r.text);
        return out;
    }
    std::vector<std::string> traceTexts(int level = 0) const {
        std::vector<std::string> out;
        for (const auto& r : of(zell::platform::LogRecord::Kind::Trace))
            if (level == 0 || r.level == level) out.push_back(r.text);
        return out;
    }
    bool hasTrace(const std::string& text) const {
        auto t = traceTexts();
        return std::find(t.begin(), t.end(), text) != t.end();
    }
    bool hasFatal(const std::string& text) const {
        auto t = fatalTexts();
        return std::find(t.begin(), t.end(), text) != t.end();
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mMutex);
        mRecords.clear();
    }

private:
    mutable std::mutex mMutex;
    std::vector<zell::platform::LogRecord> mRecords;
    int mId = 0;
};

// Records every client call as "<operation>(<args>)", in order, from any thread.
class CallLog {
public:
    void add(std::string call) {
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.push_back(std::move(call));
    }
    std::vector<std::string> calls() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mCalls;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mMutex);
        mCalls.clear();
    }

private:
    mutable std::mutex mMutex;
    std::vector<std::string> mCalls;
};

// The shared recording clients, writing "<prefix><operation>(<args>)" into a CallLog.
inline rdxclients::CallHook intoLog(CallLog& log, std::string prefix) {
    return [&log, prefix = std::move(prefix)](const rdxclients::ClientCall& call) {
        log.add(prefix + rdxclients::describe(call));
    };
}

class RecordingControllerState : public rdxclients::RecordingControllerState {
public:
    explicit RecordingControllerState(CallLog& log, std::string prefix = "controller.")
        : rdxclients::RecordingControllerState(intoLog(log, std::move(prefix))) {}
};

class RecordingPrinterState : public rdxclients::RecordingPrinterState {
public:
    explicit RecordingPrinterState(CallLog& log, std::string prefix = "printer.")
        : rdxclients::RecordingPrinterState(intoLog(log, std::move(prefix))) {}
};

// The accessor's steps by their requests' names, in order: what `Engine::failStep` takes.
inline std::vector<std::string> accessorSteps() {
    std::vector<std::string> out;
    for (const auto& step : zell::iface::accessori::kAccessorSteps)
        out.emplace_back(step.request);
    return out;
}

// Fresh platform per test; waits for quiescence on the way out. A test fails that leaves a
// fault of the simulated services (a call a real service would refuse) it did not count.
class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override {
        zell::platform::resetPlatform();
        zell::platform::setTraceLevel(2); // every line reaches the sinks, however the suite is run
        // A host's engine answers commands; a test hears only what it makes the engine say.
        zell::platform::sim::Engine::instance().setReactive(false);
    }
    void TearDown() override {
        EXPECT_TRUE(zell::platform::waitQuiescent());
        checkServiceFaults();
        zell::platform::resetPlatform();
    }
    // The services' faults so far; each counts as seen by the test.
    std::size_t serviceFaults() {
        mFaultsSeen = faultCount();
        return mFaultsSeen;
    }
    static void quiesce() { ASSERT_TRUE(zell::platform::waitQuiescent()); }
    static std::vector<std::string> journalCalls() { return zell::platform::journal().calls(); }
    static std::vector<std::string> journalCallsWithPrefix(const std::string& prefix) {
        std::vector<std::string> out;
        for (auto& c : zell::platform::journal().calls())
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }

private:
    static std::size_t faultCount() {
        const auto& engine = zell::platform::sim::Engine::instance();
        return engine.accessorFaults() + engine.tuifFaults();
    }
    void checkServiceFaults() {
        const std::size_t count = faultCount();
        if (count <= mFaultsSeen) return; // a reset within the test counts again from 0
        std::string texts;
        for (const auto& e : zell::platform::journal().entries()) {
            if (e.call.size() < 6 || e.call.compare(e.call.size() - 6, 6, ".fault") != 0) continue;
            texts += "\n  " + e.call;
            for (const auto& arg : e.args)
                if (const auto* text = std::get_if<std::string>(&arg)) texts += " \"" + *text + "\"";
        }
        ADD_FAILURE() << count - mFaultsSeen
                      << " fault(s) of the simulated services the test did not check:" << texts;
    }

    std::size_t mFaultsSeen = 0;
};

} // namespace rdxtest
