// A schedule read back from its script, through rdxhost's parser.
#include "rdx-explore/explorer.h"
#include "rdx-explore/script_io.h"

#include <algorithm>

namespace rdxexplore {
namespace {

namespace d = directive;

struct LineError {
    std::string message;
};

bool wholeNumber(std::string_view text, unsigned long long& out) {
    if (text.empty() || text.size() > 19 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    out = std::stoull(std::string(text));
    return true;
}

rdxhost::Action command(std::string_view line) {
    rdxhost::Script script = rdxhost::parseScript(line);
    if (script.error) throw LineError{script.error->message};
    if (script.commands.empty()) throw LineError{"expected a command, found nothing"};
    const rdxhost::Action& a = script.commands.front().action;
    using namespace rdxhost::command;
    if (std::holds_alternative<Await>(a) || std::holds_alternative<Sleep>(a) ||
        std::holds_alternative<Advance>(a))
        throw LineError{"a schedule has no await, sleep or advance: they wait on real time"};
    return a;
}

class Reader {
public:
    // One line, without its line end.
    void line(std::string_view text) {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
            text.remove_prefix(1);
        if (text.empty()) return;
        if (text.front() == '#') return comment(text.substr(text.size() > 1 && text[1] == ' ' ? 2 : 1));
        // The schedule's end, and the lines that stand in for a release, are not its actions.
        if (mEnded || text.ends_with(d::kForRelease)) return;
        add(command(text));
    }
    Schedule& schedule() { return mSchedule; }
    bool seeded() const { return mSeeded; }

private:
    void comment(std::string_view text) {
        if (text.starts_with(d::kSeed)) {
            unsigned long long seed = 0;
            if (!wholeNumber(text.substr(std::string_view(d::kSeed).size()), seed))
                throw LineError{"the seed is a whole number"};
            mSchedule.seed = seed;
            mSeeded = true;
        } else if (text.starts_with(d::kTestFault)) {
            const auto fault =
                testFaultNamed(std::string(text.substr(std::string_view(d::kTestFault).size())));
            if (!fault) throw LineError{"no such test fault"};
            mSchedule.testFault = *fault;
        } else if (text == d::kWholeLife) {
            mSchedule.phases = Phases::Any;
        } else if (text == d::kNoDisconnectPhase) {
            mSchedule.withDisconnectPhase = false;
        } else if (text.starts_with(d::kAfter) && text.ends_with(d::kSteps)) {
            gap(text.substr(std::string_view(d::kAfter).size(), text.size() -
                                                                    std::string_view(d::kAfter).size() -
                                                                    std::string_view(d::kSteps).size()));
        } else if (text == d::kBegin) {
            // What came before is what a host does before the schedule.
            mSchedule.actions.clear();
            mGap = 0;
        } else if (text == d::kEnd) {
            mEnded = true;
        } else if (!mEnded && text == d::kRelease) {
            add(Release{});
        } else if (!mEnded && text.starts_with(d::kLeftOut) &&
                   text.find(d::kLeftOutEnd) != std::string_view::npos) {
            add(command(text.substr(text.find(d::kLeftOutEnd) + std::string_view(d::kLeftOutEnd).size())));
        }
    }
    void gap(std::string_view number) {
        unsigned long long steps = 0;
        if (!wholeNumber(number, steps) || steps == 0 || steps > 0xFFFFFFFFull)
            throw LineError{"a gap is 1 to 4294967295 steps"};
        mGap = static_cast<std::uint32_t>(steps);
    }
    void add(Action action) {
        mSchedule.actions.push_back(Step{std::move(action), mGap});
        mGap = 0;
    }

    Schedule mSchedule;
    bool mSeeded = false;
    bool mEnded = false;
    std::uint32_t mGap = 0;
};

} // namespace

std::optional<Schedule> parseSchedule(const std::string& text, std::string& error) {
    Reader reader;
    std::size_t number = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + at, end - at);
        at = end + 1;
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        try {
            reader.line(line);
        } catch (const LineError& e) {
            error = "line " + std::to_string(number) + ": " + e.message;
            return std::nullopt;
        }
    }
    if (!reader.seeded()) {
        error = "no \"# seed N\" line";
        return std::nullopt;
    }
    return std::move(reader.schedule());
}

} // namespace rdxexplore
