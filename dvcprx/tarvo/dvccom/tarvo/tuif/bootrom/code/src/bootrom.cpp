#include "dvcprx/interfaces/bootrom.h"

#include "proglibs/interfaces/logging.h"

#include <boost/regex.hpp>

#include <exception>
#include <map>
#include <utility>

#define BOOTROM_TRACE(level, ...)                                                                            \
    ZELL_TRACE(level, ::zell::log::kBootromComponent, "zell::dvcprx::tuif::Bootrom::parse", __VA_ARGS__)

namespace zell::dvcprx::tuif {
namespace {

struct Pattern {
    MessageType type;
    boost::regex regex;
};

// Ordered by type: parse tries them in this order. Compiled once, here.
const std::vector<Pattern>& patternTable() {
    static const std::vector<Pattern> table = [] {
        const std::pair<MessageType, const char*> texts[] = {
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
        std::vector<Pattern> out;
        for (const auto& [type, text] : texts)
            out.push_back(Pattern{type, boost::regex(text)});
        return out;
    }();
    return table;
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

// Both tables are complete before any caller can reach them.
[[maybe_unused]] const bool kTablesBuilt = (patternTable(), nameTable(), true);

bool contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

void setFlags(Bootrom::Message& message) {
    if (message.parameters.size() != 2) return;
    const std::string& result = message.parameters[1];
    message.failed = contains(result, "NG") || contains(result, "NOK") || contains(result, "error");
    message.ok = (!message.failed && contains(result, "OK")) || contains(result, "Upgrading complete");
}

bool matchWhole(const std::string& line, const boost::regex& regex, boost::smatch& match) {
    try {
        return boost::regex_match(line, match, regex);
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

std::vector<Bootrom::Message> Bootrom::parse(std::string text) {
    BOOTROM_TRACE(2, "[message=%s]", text.c_str());
    std::vector<Message> result;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        for (const Pattern& pattern : patternTable()) {
            boost::smatch match;
            if (!matchWhole(line, pattern.regex, match)) continue;
            Message message;
            message.type = pattern.type;
            BOOTROM_TRACE(2, "[MessageType=%s]", typeName(pattern.type));
            for (std::size_t k = 1; k < match.size(); ++k) {
                std::string group = match[k].matched ? match[k].str() : std::string();
                BOOTROM_TRACE(2, "[Submatch[%d]=%s]", static_cast<int>(k), group.c_str());
                message.parameters.push_back(std::move(group));
            }
            setFlags(message);
            result.push_back(std::move(message));
        }
    }
    return result;
}

} // namespace zell::dvcprx::tuif
