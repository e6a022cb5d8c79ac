#pragma once
// The classifier read literally: every pattern tried on every line, no shortcut. The
// benchmark's baseline (compiling each pattern for each line) and the oracle the
// prefilter is checked against (patterns compiled once).
#include "factory/bootrom.h"

#include <boost/regex.hpp>

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace rdxbench {

using zell::dvcprx::tuif::Bootrom;
using zell::dvcprx::tuif::MessageType;

struct ReferencePattern {
    MessageType type;
    const char* text;
};

inline const std::vector<ReferencePattern>& referencePatterns() {
    using namespace zell::dvcprx::tuif;
    static const std::vector<ReferencePattern> table = {
        {MessageType_BootromError, R"(ECODE,E([[:digit:]]+),([[:digit:]]+).*)"},
        {MessageType_DownloadModeOrange, R"((?:DLM|EXT),-{3,} Download Mode -{3,}.*)"},
        {MessageType_DownloadMode, R"((?:DLM|EXT),Download Mode Version.*)"},
        {MessageType_DownloadShell, R"((?:DLM|EXT),<{10,} download-shell >{10,}.*)"},
        {MessageType_WritingBootrom, R"((?:DLM|EXT),\[BOOTROM\] Writing... Don't cut power.*)"},
        {MessageType_UploadingFile, R"((?:DLM|EXT),/{3,}Upload '(.*)'\. Do not cut power./{3,}.*)"},
        {MessageType_UploadingFileFailed, R"((?:DLM|EXT),\[(.*) /Upload\] (NG)!.*)"},
        {MessageType_FileProgress, R"((?:DLM|EXT),\[([^/]*)\] (.*))"},
        {MessageType_Rebooting, R"((?:DLM|EXT),\+{3,} REBOOT \+{3,}.*)"},
        {MessageType_RequestRebootViaResetKey,
         R"((?:DLM|EXT),-{3,} Please hit Reset Key to start shutdown. -{3,}.*)"},
        {MessageType_RequestRebootViaPowerSwitch,
         R"((?:DLM|EXT),\+{3,} Switch OFF the power then ON. \+{3,}.*)"},
        {MessageType_DeepSleepEnter, R"((?:DLM|EXT),DEEPSLEEP IN)"},
        {MessageType_DeepSleepLeave, R"((?:DLM|EXT),DEEPSLEEP OUT)"},
    };
    return table;
}

inline bool referenceContains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

// One match of one pattern on one line, as the classifier reports it.
inline Bootrom::Message referenceMessage(MessageType type, const boost::smatch& match) {
    Bootrom::Message message;
    message.type = type;
    for (std::size_t k = 1; k < match.size(); ++k)
        message.parameters.push_back(match[k].matched ? match[k].str() : std::string());
    if (message.parameters.size() == 2) {
        const std::string& result = message.parameters[1];
        message.failed = referenceContains(result, "NG") || referenceContains(result, "NOK") ||
                         referenceContains(result, "error");
        message.ok = (!message.failed && referenceContains(result, "OK")) ||
                     referenceContains(result, "Upgrading complete");
    }
    return message;
}

// `Compile` is called once per pattern per line and returns the regex to match with.
template <class Compile>
std::vector<Bootrom::Message> referenceParse(const std::string& text, Compile compile) {
    std::vector<Bootrom::Message> result;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        const auto& patterns = referencePatterns();
        for (std::size_t i = 0; i < patterns.size(); ++i) {
            boost::smatch match;
            bool matched = false;
            try {
                matched = boost::regex_match(line, match, compile(i));
            } catch (const std::exception&) {
                matched = false; // too complex for the engine: no match
            }
            if (matched) result.push_back(referenceMessage(patterns[i].type, match));
        }
    }
    return result;
}

// Literal reading: each pattern compiled for each line.
inline std::vector<Bootrom::Message> parseCompilingPerLine(const std::string& text) {
    return referenceParse(text, [](std::size_t i) { return boost::regex(referencePatterns()[i].text); });
}

// Every pattern on every line, compiled once.
inline std::vector<Bootrom::Message> parseWithoutPrefilter(const std::string& text) {
    static const std::vector<boost::regex> compiled = [] {
        std::vector<boost::regex> out;
        for (const auto& p : referencePatterns())
            out.emplace_back(p.text);
        return out;
    }();
    return referenceParse(text, [](std::size_t i) -> const boost::regex& { return compiled[i]; });
}

} // namespace rdxbench
