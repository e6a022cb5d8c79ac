/*
 * Builds a Tuif or TuifW6K over the simulated engine link and turns the platform journal and the
 * log into strings a test can compare. make() gives an unconnected component; connect() also opens
 * the link, waits for that to settle and then clears the journal and the log. Calls into the link
 * are read back through linkCalls(), while callbacks land in `client`. The journal belongs to the
 * platform rather than to the component, so a test clears it before the step it wants to measure.
 */
#pragma once
// A Tuif against the simulated engine link, with a recording client and log capture.
#include "generic/settings.h"
#include "tests/tuif/tuif_support.h"

#include "w6k/tuifmessagefactoryw6k.h"
#include "generic/tuif.h"
#include "w6k/tuifw6k.h"

#include <memory>
#include <string>
#include <vector>

namespace rdxtest {

using zell::dvcprx::rdx_tarvo::ITuifMessageFactory;
using zell::dvcprx::rdx_tarvo::ReallyRebootMessageFactory;
using zell::dvcprx::rdx_tarvo::Tuif;
using zell::dvcprx::rdx_tarvo::TuifMessageFactory;
using zell::dvcprx::rdx_tarvo::TuifW6K;
using GenericFactory = TuifMessageFactory<TuifW6K>;

inline constexpr const char* kFactoryFn =
    "zell::dvcprx::rdx_tarvo::TuifMessageFactory<struct zell::dvcprx::rdx_tarvo::TuifW6K>::";
inline constexpr const char* kTuifFn = "zell::dvcprx::rdx_tarvo::Tuif::";

class TuifTest : public PlatformTest {
protected:
    void SetUp() override {
        PlatformTest::SetUp();
        zell::platform::forgetSettingReports();
        setAddresses();
    }
    void TearDown() override {
        // The component holds a plain pointer to `client`, so it goes first, before the base class
        // tears down.
        tuif.reset();
        PlatformTest::TearDown();
    }

    // A TuifW6K, or a Tuif over the given factory (kept in `factory`).
    void make(std::shared_ptr<ITuifMessageFactory> withFactory = nullptr) {
        factory = std::move(withFactory);
        tuif = factory ? std::make_shared<Tuif>(&client, factory) : std::make_shared<TuifW6K>(&client);
    }
    void connect(std::shared_ptr<ITuifMessageFactory> withFactory = nullptr) {
        make(std::move(withFactory));
        tuif->connectIPC();
        // Without this wait, work that connecting set off could still be recorded after the two
        // clears.
        quiesce();
        zell::platform::journal().clear();
        log.clear();
    }

    // Engine link calls as "tuif.send(256,768,4,00000100)".
    static std::vector<std::string> linkCalls() {
        std::vector<std::string> out;
        for (const auto& e : zell::platform::journal().entries()) {
            // rfind() from position 0 can match at the start only, so this is a prefix test.
            if (e.call.rfind("tuif.", 0) != 0 && e.call.rfind("startup.", 0) != 0) continue;
            std::string text = e.call + "(";
            for (std::size_t i = 0; i < e.args.size(); ++i)
                text += (i == 0 ? "" : ",") + zell::platform::toString(e.args[i]);
            out.push_back(text + ")");
        }
        return out;
    }
    std::vector<std::string> fatalsOf(const std::string& function) const {
        std::vector<std::string> out;
        for (const auto& r : log.of(zell::platform::LogRecord::Kind::Fatal))
            if (r.function == function) out.push_back(r.text);
        return out;
    }
    bool hasTraceAt(int level, const std::string& function, const std::string& text) const {
        for (const auto& r : log.of(zell::platform::LogRecord::Kind::Trace))
            if (r.level == level && r.function == function && r.text == text) return true;
        return false;
    }

    LogCapture log;
    RecordingTuifClient client;
    std::shared_ptr<ITuifMessageFactory> factory;
    std::shared_ptr<Tuif> tuif;
};

} // namespace rdxtest
