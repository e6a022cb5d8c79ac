#pragma once
// The whole module against the simulated engine, with throwaway credentials, a manual
// clock, and handles to its components for callbacks that come late.
#include "tests/module/module_support.h"

#include "generic/accessor.h"
#include "generic/ping.h"
#include "generic/tuif.h"
#include "platform/sim/accessor_controls.h"
#include "platform/sim/internal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace reliability {

using namespace std::chrono_literals;
using zell::platform::Phase;
using zell::platform::sim::Engine;
using zell::platform::sim::FailMode;

// Test names from the cases' own names.
template <class Case> std::string caseName(const ::testing::TestParamInfo<Case>& caseInfo) {
    return std::string(caseInfo.param.name);
}

// A timer service over the manual clock whose cancellations come too late: the expiry is
// already on its way, so a cancelled timer still fires.
class LateCancelTimeService : public zell::proglibs::timeservice::ITimeService {
public:
    explicit LateCancelTimeService(std::shared_ptr<zell::platform::ManualTimeService> clock)
        : mClock(std::move(clock)) {}
    int startTimer(const std::string& name, std::uint32_t delayMs,
                   std::shared_ptr<zell::proglibs::timeservice::ITimeNotify> notify, int flags) override {
        return mClock->startTimer(name, delayMs, std::move(notify), flags);
    }
    void cancelTimer(int) override { ++cancels; }
    std::atomic<int> cancels{0};

private:
    std::shared_ptr<zell::platform::ManualTimeService> mClock;
};

// Runs f on `count` threads until each returns false, then joins them.
class Hammer {
public:
    Hammer(int count, std::function<bool()> f) {
        for (int i = 0; i < count; ++i)
            mThreads.emplace_back([f, stopped = mStopped] {
                while (!stopped->load() && f()) {
                }
            });
    }
    ~Hammer() { join(); }
    // Threads that take turns holding an object could keep it alive, and its queue
    // growing, for as long as they run: they end after the current call.
    void stop() { mStopped->store(true); }
    Hammer(const Hammer&) = delete;
    Hammer& operator=(const Hammer&) = delete;
    void join() {
        for (auto& t : mThreads)
            if (t.joinable()) t.join();
    }

private:
    std::shared_ptr<std::atomic<bool>> mStopped = std::make_shared<std::atomic<bool>>(false);
    std::vector<std::thread> mThreads;
};

class ReliabilityTest : public rdxtest::ModuleTest {
protected:
    void SetUp() override {
        ModuleTest::SetUp();
        rdxtest::setAddresses();
        credentials = rdxtest::setThrowawayCredentials();
        zell::platform::setLocalEngine(1);
        zell::platform::setTimeService(clock);
    }

    // Register and connect phases, both clients set.
    void connect() {
        run(Phase::Register);
        run(Phase::Connect);
        setClients();
    }
    void disconnect() {
        run(Phase::Disconnect);
        quiesce();
    }
    void advance(std::chrono::milliseconds delta) {
        clock->advance(delta);
        quiesce();
    }
    template <class Handle> Handle component(Handle zell::dvcprx::rdx_tarvo::Protocols::InnerData::*member) {
        Handle out;
        module->onModuleThread([&](rdxtest::TestProtocols::InnerData& inner) { out = inner.*member; });
        return out;
    }
    std::shared_ptr<zell::dvcprx::rdx_tarvo::Accessor> accessor() {
        return component(&rdxtest::TestProtocols::InnerData::mAccessor);
    }
    std::shared_ptr<zell::dvcprx::rdx_tarvo::Tuif> tuif() {
        return component(&rdxtest::TestProtocols::InnerData::mTuif);
    }

    std::size_t callCount(const std::string& call) const {
        const auto all = calls.calls();
        return static_cast<std::size_t>(std::count(all.begin(), all.end(), call));
    }
    static std::vector<std::string> accessorCalls() { return journalCallsWithPrefix("accessor."); }

    zell::platform::sim::Credentials credentials;
    std::shared_ptr<zell::platform::ManualTimeService> clock = zell::platform::makeManualTimeService();
};

} // namespace reliability
