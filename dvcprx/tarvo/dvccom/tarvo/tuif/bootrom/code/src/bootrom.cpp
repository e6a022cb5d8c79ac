#include "factory/bootrom.h"

#include "interfaces/logging.h"

#include <boost/regex.hpp>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#define BOOTROM_TRACE(level, ...)                                                                            \
    ZELL_TRACE(level, ::zell::log::kBootromComponent, "zell::dvcprx::tuif::Bootrom::parse", __VA_ARGS__)

namespace zell::dvcprx::tuif {
namespace {

// Every pattern opens with a fixed head ("ECODE," or "DLM,"/"EXT,"), then with a lead
// that every line it matches begins with, and some hold a fixed text further on that no
// repeat or group can stand in for: a line without all of them cannot match, so its
// regex is not run.
enum class Head { Ecode, DlmOrExt };
constexpr std::size_t kHeads = 2;

struct Pattern {
    MessageType type;
    Head head;
    std::string_view lead;
    std::string_view inner; // empty, or found somewhere after the lead
    boost::regex regex;
};

// Ordered by type: parse tries them in this order. Compiled once, here.
const std::vector<Pattern>& patternTable() {
    static const std::vector<Pattern> table = [] {
        struct Text {
            MessageType type;
            Head head;
            const char* lead;
            const char* inner;
            const char* pattern;
        };
        const Text texts[] = {
            {MessageType_BootromError, Head::Ecode, "E", "", R"(ECODE,E([[:digit:]]+),([[:digit:]]+).*)"},
            {MessageType_DownloadModeOrange, Head::DlmOrExt, "---", " Download Mode ",
             R"((?:DLM|EXT),-{3,} Download Mode -{3,}.*)"},
            {MessageType_DownloadMode, Head::DlmOrExt, "Download Mode Version", "",
             R"((?:DLM|EXT),Download Mode Version.*)"},
            {MessageType_DownloadShell, Head::DlmOrExt, "<<<<<<<<<<", " download-shell >>>>>>>>>>",
             R"((?:DLM|EXT),<{10,} download-shell >{10,}.*)"},
            // The dots after Writing match any character: the lead stops before them.
            {MessageType_WritingBootrom, Head::DlmOrExt, "[BOOTROM] Writing", " Don't cut power",
             R"((?:DLM|EXT),\[BOOTROM\] Writing... Don't cut power.*)"},
            {MessageType_UploadingFile, Head::DlmOrExt, "///", "'. Do not cut power",
             R"((?:DLM|EXT),/{3,}Upload '(.*)'\. Do not cut power./{3,}.*)"},
            {MessageType_UploadingFileFailed, Head::DlmOrExt, "[", " /Upload] NG!",
             R"((?:DLM|EXT),\[(.*) /Upload\] (NG)!.*)"},
            {MessageType_FileProgress, Head::DlmOrExt, "[", "] ", R"((?:DLM|EXT),\[([^/]*)\] (.*))"},
            {MessageType_Rebooting, Head::DlmOrExt, "+++", " REBOOT +++",
             R"((?:DLM|EXT),\+{3,} REBOOT \+{3,}.*)"},
            {MessageType_RequestRebootViaResetKey, Head::DlmOrExt, "---",
             " Please hit Reset Key to start shutdown",
             R"((?:DLM|EXT),-{3,} Please hit Reset Key to start shutdown. -{3,}.*)"},
            {MessageType_RequestRebootViaPowerSwitch, Head::DlmOrExt, "+++", " Switch OFF the power then ON",
             R"((?:DLM|EXT),\+{3,} Switch OFF the power then ON. \+{3,}.*)"},
            {MessageType_DeepSleepEnter, Head::DlmOrExt, "DEEPSLEEP IN", "", R"((?:DLM|EXT),DEEPSLEEP IN)"},
            {MessageType_DeepSleepLeave, Head::DlmOrExt, "DEEPSLEEP OUT", "", R"((?:DLM|EXT),DEEPSLEEP OUT)"},
        };
        std::vector<Pattern> out;
        for (const Text& text : texts)
            out.push_back(Pattern{text.type, text.head, text.lead, text.inner, boost::regex(text.pattern)});
        return out;
    }();
    return table;
}

// The patterns worth trying for a head and the first character after it, in table order.
using Candidates = std::vector<const Pattern*>;
const Candidates& candidates(Head head, char first) {
    static const auto byFirst = [] {
        std::array<std::array<Candidates, 256>, kHeads> out;
        for (const Pattern& pattern : patternTable())
            out[static_cast<std::size_t>(pattern.head)][static_cast<unsigned char>(pattern.lead.front())]
                .push_back(&pattern);
        return out;
    }();
    return byFirst[static_cast<std::size_t>(head)][static_cast<unsigned char>(first)];
}

const std::map<MessageType, const char*>& nameTable() {
    static const std::map<MessageType, const char*> table = {
        {MessageType_BootromError, "MessageType_BootromError"},
        {MessageType_DownloadModeOrange, "MessageType_DownloadModeOrange"},
        {MessageType_DownloadMode, "MessageType_DownloadMode"},
        {MessageType_DownloadShell, "MessageType_DownloadShell"},
        {MessageType_WritingBootrom, "MessageType_WritingBootrom"},
        {MessageType_UploadingFile, "MessageType_UploadingFile"},
        {MessageType_UploadingFileFailed, "MessageType_UploadingFileFailed"},
        {MessageType_FileProgress, "MessageType_FileProgress"},
        {MessageType_Rebooting, "MessageType_Rebooting"},
        {MessageType_RequestRebootViaResetKey, "MessageType_RequestRebootViaResetKey"},
        {MessageType_RequestRebootViaPowerSwitch, "MessageType_RequestRebootViaPowerSwitch"},
        {MessageType_DeepSleepEnter, "MessageType_DeepSleepEnter"},
        {MessageType_DeepSleepLeave, "MessageType_DeepSleepLeave"},
        {MessageType_Other, "MessageType_Other"},
    };
    return table;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

void setFlags(Bootrom::Found& found) {
    if (found.parameterCount != 2) return;
    const std::string_view result = found.parameterStore[1];
    found.failed = contains(result, "NG") || contains(result, "NOK") || contains(result, "error");
    found.ok = (!found.failed && contains(result, "OK")) || contains(result, "Upgrading complete");
}

using Iterator = const char*;
using Match = boost::match_results<Iterator>;

bool matchWhole(Iterator begin, Iterator end, const boost::regex& regex, Match& match) {
    try {
        return boost::regex_match(begin, end, match, regex);
    } catch (const std::exception&) {
        // A line too complex to match (the engine of the regex gave up) matches nothing.
        return false;
    }
}

} // namespace

const char* Bootrom::typeName(MessageType type) {
    const auto& names = nameTable();
    const auto it = names.find(type);
    return it == names.end() ? "UNKNOWN" : it->second;
}

namespace {

bool startsWith(Iterator begin, Iterator end, std::string_view prefix) {
    return static_cast<std::size_t>(end - begin) >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), begin);
}

bool containsAfter(Iterator begin, Iterator end, std::string_view part) {
    return contains(std::string_view(begin, static_cast<std::size_t>(end - begin)), part);
}

// The head a line opens with, and where the text after it starts; false when the line
// opens with neither head, so that no pattern can match it.
bool headOf(Iterator begin, Iterator end, Head& head, Iterator& rest) {
    if (startsWith(begin, end, "DLM,") || startsWith(begin, end, "EXT,")) {
        head = Head::DlmOrExt;
        rest = begin + 4;
        return true;
    }
    if (startsWith(begin, end, "ECODE,")) {
        head = Head::Ecode;
        rest = begin + 6;
        return true;
    }
    return false;
}

// Hands each message of the line [begin, end) to `found`, in table order, each pattern
// matched with `regexOf(pattern)`. The level-2 lines are written only when `traced`: the
// gate is asked once per text.
template <class RegexOf, class Sink>
void classifyLine(Iterator begin, Iterator end, Match& match, bool traced, RegexOf&& regexOf, Sink&& found) {
    Head head;
    Iterator rest;
    if (!headOf(begin, end, head, rest) || rest == end) return;
    for (const Pattern* candidate : candidates(head, *rest)) {
        const Pattern& pattern = *candidate;
        if (!startsWith(rest, end, pattern.lead)) continue;
        if (!pattern.inner.empty() &&
            !containsAfter(rest + static_cast<std::ptrdiff_t>(pattern.lead.size()), end, pattern.inner))
            continue;
        if (!matchWhole(begin, end, regexOf(pattern), match)) continue;
        Bootrom::Found message;
        message.type = pattern.type;
        if (traced) BOOTROM_TRACE(2, "[MessageType=%s]", Bootrom::typeName(pattern.type));
        // The table's patterns capture at most two groups.
        const std::size_t groups = std::min(match.size() - 1, message.parameterStore.size());
        for (std::size_t k = 1; k <= groups; ++k) {
            const std::string_view group =
                match[k].matched
                    ? std::string_view(match[k].first,
                                       static_cast<std::size_t>(match[k].second - match[k].first))
                    : std::string_view();
            if (traced)
                BOOTROM_TRACE(2, "[Submatch[%d]=%s]", static_cast<int>(k), std::string(group).c_str());
            message.parameterStore[message.parameterCount++] = group;
        }
        setFlags(message);
        found(message);
    }
}

} // namespace

void Bootrom::prepare() {
    patternTable();
    candidates(Head::Ecode, 'E');
    nameTable();
    // A line that runs a regex, untraced: the matcher's own statics come with its first match.
    constexpr std::string_view line = "DLM,Download Mode Version";
    Match match;
    classifyLine(
        line.data(), line.data() + line.size(), match, false,
        [](const Pattern& pattern) -> const boost::regex& { return pattern.regex; }, [](const Found&) {});
}

std::vector<Bootrom::Message> Bootrom::parse(std::string text) {
    const bool traced = trace_enabled(2) != 0;
    if (traced) BOOTROM_TRACE(2, "[message=%s]", text.c_str());
    std::vector<Message> result;
    // Reused: its storage outlives one line.
    Match match;
    const Iterator last = text.data() + text.size();
    Iterator start = text.data();
    for (;;) {
        const void* newline =
            start == last ? nullptr : std::memchr(start, '\n', static_cast<std::size_t>(last - start));
        const Iterator end = newline ? static_cast<Iterator>(newline) : last;
        // An empty line matches nothing, and is too short for any head.
        classifyLine(
            start, end, match, traced,
            [](const Pattern& pattern) -> const boost::regex& { return pattern.regex; },
            [&](const Found& found) {
                Message& message = result.emplace_back();
                message.type = found.type;
                message.parameters.assign(found.parameters().begin(), found.parameters().end());
                message.ok = found.ok;
                message.failed = found.failed;
            });
        if (end == last) break;
        start = end + 1;
    }
    return result;
}

struct Bootrom::LineClassifier::State {
    Match match;
    std::vector<Found> found;
    // The table's patterns compiled again, in its order: every match takes a reference to
    // its regex's shared data, which classifiers on several threads would fight over.
    std::vector<boost::regex> regexes;
};

Bootrom::LineClassifier::LineClassifier() : mState(std::make_unique<State>()) {
    mState->found.reserve(patternTable().size());
    for (const Pattern& pattern : patternTable())
        mState->regexes.emplace_back(pattern.regex.str());
}

Bootrom::LineClassifier::~LineClassifier() = default;

std::span<const Bootrom::Found> Bootrom::LineClassifier::classify(std::string_view line) {
    const bool traced = trace_enabled(2) != 0;
    if (traced) BOOTROM_TRACE(2, "[message=%s]", std::string(line).c_str());
    mState->found.clear();
    const Pattern* const first = patternTable().data();
    classifyLine(
        line.data(), line.data() + line.size(), mState->match, traced,
        [&](const Pattern& pattern) -> const boost::regex& {
            return mState->regexes[static_cast<std::size_t>(&pattern - first)];
        },
        [&](const Found& found) { mState->found.push_back(found); });
    return mState->found;
}

} // namespace zell::dvcprx::tuif
