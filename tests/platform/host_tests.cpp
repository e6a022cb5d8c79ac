// The module host: registry, base phases, confirms and the phase driver.
#include "tests/support/fixtures.h"

#include "interfaces/active_object.h"

#include <future>

namespace {

using zell::iface::vel2::Module;
using zell::platform::Phase;

// Confirms its phases later, from its own active object, as a real module does; or never.
class PostingModule : public Module {
public:
    // With confirms false, the module accepts its phases and stays silent, which is what the
    // timeout tests need.
    explicit PostingModule(const std::string& name, bool confirms = true)
        : Module(name), mConfirms(confirms), mActiveObject(zell::platform::makeActiveObject(name)) {}
    // Queued tasks hold a bare this, so the active object is stopped before the members they use
    // are destroyed.
    ~PostingModule() override { mActiveObject->stop(); }

    void registerModule() override { later(&PostingModule::confirmRegisterModule); }
    void connectModule() override { later(&PostingModule::confirmConnectModule); }
    void disconnectModule() override { later(&PostingModule::confirmDisconnectModule); }
    void terminateModule() override { later(&PostingModule::confirmTerminateModule); }

    // Runs a task on the module's thread and waits for the id it reports. The wait also keeps the
    // local promise alive for the task. Calling this from the module's own thread would block for
    // ever, as the task could not start.
    std::thread::id thread() {
        std::promise<std::thread::id> id;
        mActiveObject->post([&] { id.set_value(std::this_thread::get_id()); });
        return id.get_future().get();
    }

private:
    // The confirm methods come from Module; a pointer to a base member converts to a pointer to a
    // member of the derived class, so one helper serves all four phases. The phase itself returns
    // at once, and the confirm follows on another thread.
    void later(void (PostingModule::*confirm)()) {
        if (!mConfirms) return;
        mActiveObject->post([this, confirm] { (this->*confirm)(); });
    }
    bool mConfirms;
    std::shared_ptr<zell::iface::ao::IActiveObject> mActiveObject;
};

class HostTest : public rdxtest::PlatformTest {};

TEST_F(HostTest, ModulesAreFoundByNameWhileTheyLive) {
    EXPECT_EQ(Module::GetModule("test.host"), nullptr);
    {
        // The inner scope ends the module's life, so the lookup after it shows that the destructor
        // takes the name out again.
        Module module("test.host");
        EXPECT_EQ(Module::GetModule("test.host"), &module);
        EXPECT_EQ(module.moduleName(), "test.host");
        EXPECT_EQ(Module::GetModule("test.other"), nullptr);
    }
    EXPECT_EQ(Module::GetModule("test.host"), nullptr);
}

TEST_F(HostTest, RunPhaseWaitsForEachPhasesConfirmInOrder) {
    PostingModule module("test.posting");
    // Fetched before the phases so that each confirm can be matched with the module's thread and
    // told apart from the one waiting in runPhase.
    const auto moduleThread = module.thread();
    std::vector<std::string> heard;
    const int id = zell::platform::addConfirmListener([&](const auto& c) { heard.push_back(c.call); });
    const std::vector<std::string> expected = {"confirmRegisterModule", "confirmConnectModule",
                                               "confirmDisconnectModule", "confirmTerminateModule"};
    const Phase phases[] = {Phase::Register, Phase::Connect, Phase::Disconnect, Phase::Terminate};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(zell::platform::toString(phases[i]));
        ASSERT_TRUE(zell::platform::runPhase(module, phases[i]));
        const auto confirms = zell::platform::confirms();
        // The list grows over the whole test, so run i must leave i + 1 entries: one after
        // Register, four after Terminate.
        ASSERT_EQ(confirms.size(), i + 1) << "runPhase returned before its confirm";
        EXPECT_EQ(confirms.back().call, expected[i]);
        EXPECT_EQ(confirms.back().thread, moduleThread);
    }
    // The listener writes to the local heard, so it is removed before the test reads that vector
    // and returns.
    zell::platform::removeConfirmListener(id);
    EXPECT_EQ(heard, expected);
}

TEST_F(HostTest, RunPhaseTimesOutForAModuleThatNeverConfirms) {
    PostingModule silent("test.silent", false);
    // This run can end only by its limit, so a short one keeps the test quick.
    EXPECT_FALSE(zell::platform::runPhase(silent, Phase::Connect, std::chrono::milliseconds(20)));
    EXPECT_TRUE(zell::platform::confirms().empty());
}

TEST_F(HostTest, AnEarlierConfirmDoesNotSatisfyALaterRun) {
    PostingModule module("test.once");
    ASSERT_TRUE(zell::platform::runPhase(module, Phase::Connect));
    // The list already holds a Connect confirm from the other module. A driver that looked only
    // for the call's name, and not for who made it and when, would return true here at once.
    PostingModule silent("test.silent", false);
    EXPECT_FALSE(zell::platform::runPhase(silent, Phase::Connect, std::chrono::milliseconds(20)));
}

TEST_F(HostTest, BasePhasesConfirmAtOnceOnTheCaller) {
    Module module("test.base");
    // Pairs a phase, as a pointer to member, with the one confirm it must make.
    struct Case {
        void (Module::*phase)();
        const char* call;
    };
    const Case cases[] = {
        {&Module::initModule, "confirmInitModule"},
        {&Module::infraRegisterModule, "confirmInfraRegisterModule"},
        {&Module::registerModule, "confirmRegisterModule"},
        {&Module::connectModule, "confirmConnectModule"},
        {&Module::recoverInternalModule, "confirmRecoverInternalModule"},
        {&Module::recoverSynchronizeModule, "confirmRecoverSynchronizeModule"},
        {&Module::recoverCleanupModule, "confirmRecoverCleanupModule"},
        {&Module::startupExternalModule, "confirmStartupExternalModule"},
        {&Module::prepareModule, "confirmPrepareModule"},
        {&Module::startModule, "confirmStartModule"},
        {&Module::stopModule, "confirmStopModule"},
        {&Module::infraStopModule, "confirmInfraStopModule"},
        {&Module::disconnectModule, "confirmDisconnectModule"},
        {&Module::terminateModule, "confirmTerminateModule"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.call);
        // Confirms pile up from row to row, so each row counts from here. The list is read right
        // after the call, with no wait: a confirm that came later or from another thread would
        // fail the checks.
        const auto before = zell::platform::confirms().size();
        (module.*c.phase)();
        const auto confirms = zell::platform::confirms();
        ASSERT_EQ(confirms.size(), before + 1);
        EXPECT_EQ(confirms.back().call, c.call);
        EXPECT_EQ(confirms.back().thread, std::this_thread::get_id());
    }
}

TEST_F(HostTest, ConfirmRecordsKeepTheLatest) {
    Module module("test.many");
    const std::size_t total = zell::platform::kConfirmRecords + 3;
    for (std::size_t i = 0; i < total; ++i)
        (i % 2 == 0 ? module.startModule() : module.stopModule());
    const auto confirms = zell::platform::confirms();
    ASSERT_EQ(confirms.size(), zell::platform::kConfirmRecords);
    EXPECT_EQ(confirms.front().call, "confirmStopModule");
    EXPECT_EQ(confirms.back().call, total % 2 == 0 ? "confirmStopModule" : "confirmStartModule");
    PostingModule posting("test.after");
    EXPECT_TRUE(zell::platform::runPhase(posting, Phase::Connect)); // the count goes on past the bound
}

TEST_F(HostTest, PhaseNames) {
    EXPECT_STREQ(zell::platform::toString(Phase::Register), "register");
    EXPECT_STREQ(zell::platform::toString(Phase::Connect), "connect");
    EXPECT_STREQ(zell::platform::toString(Phase::Disconnect), "disconnect");
    EXPECT_STREQ(zell::platform::toString(Phase::Terminate), "terminate");
}

} // namespace
