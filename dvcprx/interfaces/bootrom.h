#pragma once
// Engine boot-ROM console output: its classification line by line against a fixed table
// of patterns. Plain text in, so that it needs nothing of the engine link.
#include <cstdint>
#include <string>
#include <vector>

namespace zell::dvcprx::tuif {

enum MessageType : int {
    MessageType_BootromError = 0,
    MessageType_DownloadModeOrange = 1,
    MessageType_DownloadMode = 2,
    MessageType_DownloadShell = 3,
    MessageType_WritingBootrom = 5,
    MessageType_UploadingFile = 6,
    MessageType_UploadingFileFailed = 7,
    MessageType_FileProgress = 8,
    MessageType_Rebooting = 9,
    MessageType_RequestRebootViaResetKey = 10,
    MessageType_RequestRebootViaPowerSwitch = 11,
    MessageType_DeepSleepEnter = 12,
    MessageType_DeepSleepLeave = 13,
    MessageType_Other = 14,
};

inline constexpr std::uint32_t kBootromSuid = 0x5700;

class Bootrom {
public:
    struct Message {
        std::vector<std::string> parameters;
        MessageType type = MessageType_Other;
        bool ok = false;
        bool failed = false;
    };

    // One message per pattern that matches a whole line, lines in order, patterns in
    // ascending type.
    static std::vector<Message> parse(std::string text);
    // The name table's entry, or "UNKNOWN".
    static const char* typeName(MessageType type);
};

} // namespace zell::dvcprx::tuif
