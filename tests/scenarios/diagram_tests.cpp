// The diagram's rows, as the page draws them, and the page's data staying data.
#include "harness/diagram.h"
#include "harness/engine_controls.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using rdxhost::Event;

Event step(long long line, const std::string& text) {
    return rdxhost::event::Step{line, text};
}

TEST(Diagram, RowsNameTheirLifelinesAndCalls) {
    const std::vector<Event> events = {
        step(1, "phase connect"),
        rdxhost::event::Platform{"tuif.send", {256LL, std::string("01")}},
        step(2, "engine power 2"),
        rdxhost::event::Client{"printer", "onPowerStateChanged", {1LL}},
        step(3, "engine fail initAdminPort result"),
        rdxhost::event::Engine{"fmvl.reportStatus", {4LL}},
        rdxhost::event::Fatal{"Protocols::setClient", std::string(300, 'x')},
        step(4, "controller ping 10"),
        rdxhost::event::Error{"line 4: the module library is unloaded"},
        rdxhost::event::Host{"libraryUnloaded"},
        rdxhost::event::Result{1, "failed"},
    };
    struct Expected {
        const char* kind;
        const char* from;
        const char* to;
        std::string label;
        std::size_t seq;
    };
    const std::vector<Expected> expected = {
        {"phase", "", "", "line 1: phase connect", 1},
        {"platform", "module", "tuif", "tuif.send(256, \"01\")", 2},
        {"step", "", "", "line 2: engine power 2", 3},
        // The event the line injects comes from the engine; it has no transcript line.
        {"inject", "engine", "module", "power 2", 0},
        {"client", "module", "printer", "onPowerStateChanged(1)", 4},
        // Setting how the engine answers injects nothing.
        {"step", "", "", "line 3: engine fail initAdminPort result", 5},
        {"engine", "fmvl", "module", "fmvl.reportStatus(4)", 6},
        // A fatal report whole, however long.
        {"fatal", "module", "module", "FATAL Protocols::setClient: " + std::string(300, 'x'), 7},
        {"step", "", "", "line 4: controller ping 10", 8},
        {"error", "host", "host", "ERROR line 4: the module library is unloaded", 9},
        {"host", "host", "module", "libraryUnloaded", 10},
    };
    const std::vector<rdxhost::DiagramRow> rows = rdxhost::diagramRows(events);
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "row " << i);
        EXPECT_EQ(rows[i].kind, expected[i].kind);
        EXPECT_EQ(rows[i].from, expected[i].from);
        EXPECT_EQ(rows[i].to, expected[i].to);
        EXPECT_EQ(rows[i].label, expected[i].label);
        EXPECT_EQ(rows[i].seq, expected[i].seq);
        // The line whose request failed stands out.
        EXPECT_EQ(rows[i].failed, i == 8);
    }
}

// Which lines draw an arrow from the engine follows the control list: each control's
// example line, and only those that send the module something.
TEST(Diagram, InjectingControlsAreTheListsOwn) {
    std::vector<std::string> drawn;
    for (std::size_t i = 0; i < rdxhost::engineControlHelps().size(); ++i) {
        const std::string line = rdxhost::scriptLine(rdxhost::exampleOf(i));
        const std::vector<rdxhost::DiagramRow> rows = rdxhost::diagramRows({step(1, line)});
        const bool arrow = rows.size() == 2 && rows[1].kind == "inject";
        EXPECT_EQ(arrow, rdxhost::engineControlHelps()[i].injects) << line;
        if (arrow) drawn.emplace_back(rdxhost::engineControlHelps()[i].name);
    }
    EXPECT_EQ(drawn, (std::vector<std::string>{"power", "event", "console", "startup", "link-down",
                                               "accessor-error", "transfer-disconnected", "answer-held"}));
}

TEST(Diagram, OutsideTextStaysDataInThePage) {
    const std::string hostile = "</script><script>alert(1)</script><!--";
    const std::vector<Event> events = {step(1, "engine console " + hostile),
                                       rdxhost::event::Fatal{"f", hostile},
                                       rdxhost::event::Result{1, hostile}};
    const std::string page = rdxhost::diagramPage(events, hostile);
    std::size_t scripts = 0;
    for (std::size_t at = page.find("<script"); at != std::string::npos; at = page.find("<script", at + 1))
        ++scripts;
    // The data and the page's own script, nothing else.
    EXPECT_EQ(scripts, 2u);
    EXPECT_EQ(page.find("<!--"), std::string::npos);
    EXPECT_NE(page.find("&lt;/script&gt;"), std::string::npos) << "the report at the top, escaped";
    // Only the page's own script may run.
    EXPECT_NE(page.find("script-src 'sha256-"), std::string::npos);
    EXPECT_EQ(page.find("script-src 'unsafe-inline'"), std::string::npos);
}

// A trace's page speaks of trace lines: its script is the page's with two lines changed, and
// an edit of the page's script that moves either must not leave it speaking of script lines.
TEST(Diagram, TracePageScriptSpeaksOfTraceLines) {
    rdxhost::DiagramWords words;
    words.trace = true;
    const std::string page = rdxhost::diagramPage({rdxhost::event::Result{1, "ok"}}, "t", words);
    for (const char* said : {"'between trace lines'", "'nothing drawn for trace line '"})
        EXPECT_NE(page.find(said), std::string::npos) << said;
    for (const char* unsaid : {"' (script line '", "'no script line '"})
        EXPECT_EQ(page.find(unsaid), std::string::npos) << unsaid;
}

} // namespace
