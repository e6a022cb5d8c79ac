#pragma once
// What the peripheral suites share: a Ping client that records outcomes, log filters.
#include "generic/settings.h"
#include "tests/support/fixtures.h"

#include "generic/componentclients.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace rdxtest {

class RecordingPingClient : public zell::dvcprx::rdx_tarvo::IPingClient {
public:
    void onPingFailed() override { add("onPingFailed"); }
    void onPingSucceeded() override { add("onPingSucceeded"); }

    std::vector<std::string> outcomes() const {
        std::lock_guard<std::mutex> lock(mMutex);
        return mOutcomes;
    }
    // Waits for the count of outcomes, generously.
    bool waitFor(std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, timeout, [&] { return mOutcomes.size() >= count; });
    }

private:
    void add(const char* outcome) {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mOutcomes.emplace_back(outcome);
        }
        mChanged.notify_all();
    }
    mutable std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mOutcomes;
};

// A fresh platform with every trace line written, whatever the environment says.
class PeripheralTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        zell::platform::forgetSettingReports();
        zell::platform::setTraceLevel(2);
    }
    void TearDown() override {
        PlatformTest::TearDown();
        zell::platform::setTraceLevel(2);
    }
};

// Test names of a table of cases: each case's own name.
template <class Case> std::string caseName(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

// A one-shot signal between threads, waited for with a generous time-out.
class Event {
public:
    void set() {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mSet = true;
        }
        mChanged.notify_all();
    }
    bool wait(std::chrono::seconds timeout = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, timeout, [&] { return mSet; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mSet = false;
};

// "<level>:<text>" of the trace lines written by one function.
inline std::vector<std::string> tracesOf(const LogCapture& log, const std::string& function) {
    std::vector<std::string> out;
    for (const auto& r : log.of(zell::platform::LogRecord::Kind::Trace))
        if (r.function == function) out.push_back(std::to_string(r.level) + ":" + r.text);
    return out;
}

inline std::size_t countCalls(const std::string& call) {
    std::size_t n = 0;
    for (const auto& c : zell::platform::journal().calls())
        if (c == call) ++n;
    return n;
}

// The arguments of the last journal entry of that call; empty when there is none.
inline std::vector<std::string> lastArgs(const std::string& call) {
    const auto entries = zell::platform::journal().entries();
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->call != call) continue;
        std::vector<std::string> out;
        for (const auto& a : it->args)
            out.push_back(zell::platform::toString(a));
        return out;
    }
    return {};
}

} // namespace rdxtest
