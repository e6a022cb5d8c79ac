/*
 * Drives a module object through its host phases while recording what happens on its thread and to
 * its clients. The fixture installs the counting factory before it builds the module, so active
 * objects made through that factory are wrapped in counters. The recording clients and the
 * listeners of a timeline append to one shared call log, and the order check at the end reads that
 * sequence. Control crosses threads: a test posts work, then waits for the module's thread before
 * it reads any result.
 */
#pragma once
// A module under test, its clients, and a merged record of what happened in order.
#include "tests/support/fixtures.h"

#include "w6k/protocolsw6k.h"
#include "common/forwarding_active_object.h"

#include <functional>
#include <future>
#include <map>
#include <memory>

namespace rdxtest {

using zell::dvcprx::rdx_tarvo::Protocols;
using zell::dvcprx::rdx_tarvo::ProtocolsW6K;

class TestProtocols : public ProtocolsW6K {
public:
    using Protocols::InnerData;

    // Runs f on the module's thread and waits for it.
    void onModuleThread(const std::function<void(InnerData&)>& f) {
        // The task holds done and f by reference, which works because this call blocks until the
        // task has run. It must not be called from the module's own thread, which would wait for a
        // task queued behind itself, and f must not throw.
        std::promise<void> done;
        post([&] {
            f(inner());
            done.set_value();
        });
        done.get_future().wait();
    }
    void postTask(zell::iface::ao::Task task) { post(std::move(task)); }
    std::thread::id moduleThread() {
        std::thread::id id;
        onModuleThread([&](InnerData&) { id = std::this_thread::get_id(); });
        return id;
    }
    // Holds the module's thread until the returned promise is set.
    std::shared_ptr<std::promise<void>> block() {
        // The caller must keep the returned pointer: destroying an unset promise also makes the
        // future ready, so dropping it would open the gate at once.
        auto gate = std::make_shared<std::promise<void>>();
        auto opened = gate->get_future().share();
        post([opened] { opened.wait(); });
        return gate;
    }

    // Left empty, creation falls through to the base class. A test sets it before the connect
    // phase to replace the link or to make its creation throw.
    std::function<std::shared_ptr<zell::dvcprx::rdx_tarvo::Tuif>()> tuifFactory;
    std::shared_ptr<zell::dvcprx::rdx_tarvo::Tuif> createTuif() override {
        return tuifFactory ? tuifFactory() : ProtocolsW6K::createTuif();
    }
};

// Counts posts per active object name, delegating to real active objects.
class CountingFactory : public zell::iface::ao::IObjectFactory {
public:
    class Counted : public rdxclients::ForwardingActiveObject {
    public:
        Counted(std::shared_ptr<zell::iface::ao::IActiveObject> real, std::shared_ptr<std::atomic<int>> count)
            : ForwardingActiveObject(std::move(real)), mCount(std::move(count)) {}
        void post(zell::iface::ao::Task task) override {
            // Counted on the posting thread before the task is handed on, so the number is current
            // as soon as post returns, even if the task has not run.
            ++*mCount;
            ForwardingActiveObject::post(std::move(task));
        }

    private:
        // Shared with the factory's map, so the count outlives this object.
        std::shared_ptr<std::atomic<int>> mCount;
    };

    std::shared_ptr<zell::iface::ao::IActiveObject> createActiveObject(const std::string& name) override {
        std::lock_guard<std::mutex> lock(mMutex);
        // A new name gets a null entry, filled on the next line; a second object of the same name
        // adds to the existing counter.
        auto& count = mCounts[name];
        if (!count) count = std::make_shared<std::atomic<int>>(0);
        return std::make_shared<Counted>(zell::platform::makeActiveObject(name), count);
    }
    int posts(const std::string& name) {
        std::lock_guard<std::mutex> lock(mMutex);
        auto it = mCounts.find(name);
        return it == mCounts.end() ? 0 : it->second->load();
    }

private:
    std::mutex mMutex;
    std::map<std::string, std::shared_ptr<std::atomic<int>>> mCounts;
};

// Journal calls, confirms, client calls and log lines, merged in the order they happened.
class Timeline {
public:
    // The listeners capture this and write through a reference, so the log must outlive the
    // timeline and the timeline must stay at one address, hence the deleted copies.
    explicit Timeline(CallLog& log) : mLog(log) {
        mJournal = zell::platform::journal().addListener(
            [this](const zell::platform::JournalEntry& e) { mLog.add("j:" + e.call); });
        mConfirm = zell::platform::addConfirmListener(
            [this](const zell::platform::ConfirmRecord& c) { mLog.add("host:" + c.call); });
        mSink = zell::platform::addLogSink([this](const zell::platform::LogRecord& r) {
            using K = zell::platform::LogRecord::Kind;
            const char* kind = r.kind == K::Trace   ? "trace"
                               : r.kind == K::Fatal ? "fatal"
                               : r.kind == K::Event ? "event"
                                                    : "syslog";
            mLog.add(std::string(kind) + ":" + r.text);
        });
    }
    ~Timeline() {
        zell::platform::journal().removeListener(mJournal);
        zell::platform::removeConfirmListener(mConfirm);
        zell::platform::removeLogSink(mSink);
    }
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;

private:
    CallLog& mLog;
    int mJournal = 0;
    int mConfirm = 0;
    int mSink = 0;
};

// Whether `wanted` occurs in `all` in this order (other items may lie between).
inline ::testing::AssertionResult inOrder(const std::vector<std::string>& all,
                                          const std::vector<std::string>& wanted) {
    // Number of wanted items matched so far. With all = a, x, b and wanted = a, b it goes 1, 1, 2
    // and succeeds; with wanted = b, a it stops at 1 and the failure names a.
    std::size_t at = 0;
    for (const auto& item : all)
        if (at < wanted.size() && item == wanted[at]) ++at;
    if (at == wanted.size()) return ::testing::AssertionSuccess();
    std::string seen;
    for (const auto& item : all)
        seen += "  " + item + "\n";
    return ::testing::AssertionFailure() << "missing from position " << at << " (" << wanted[at] << ") in:\n"
                                         << seen;
}

class ModuleTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        // The engine link's addresses, as the controller sets them; not whatever the
        // environment of the run holds.
        setAddresses();
        // Must precede the construction below, or the module's active object would be created
        // without a counter.
        zell::platform::setObjectFactory(factory);
        module = std::make_shared<TestProtocols>();
    }
    void TearDown() override {
        module.reset();
        PlatformTest::TearDown();
    }
    void setClients() {
        // The conversions name the interface, and with it the setClient overload that is meant.
        module->setClient(std::shared_ptr<zell::dvcprx::rdx_tarvo::IControllerState>(controller));
        module->setClient(std::shared_ptr<zell::dvcprx::rdx_tarvo::IPrinterState>(printer));
        quiesce();
    }
    // A failed ASSERT leaves this helper alone; the calling test carries on.
    void run(zell::platform::Phase phase) { ASSERT_TRUE(zell::platform::runPhase(*module, phase)); }

    std::shared_ptr<CountingFactory> factory = std::make_shared<CountingFactory>();
    // Declared before the two clients because they are built from it; members are destroyed in
    // reverse, so the log also outlives them.
    CallLog calls;
    std::shared_ptr<RecordingControllerState> controller = std::make_shared<RecordingControllerState>(calls);
    std::shared_ptr<RecordingPrinterState> printer = std::make_shared<RecordingPrinterState>(calls);
    std::shared_ptr<TestProtocols> module;
};

} // namespace rdxtest
