#pragma once
// Engine boot-ROM console output: its classification line by line against a fixed table
// of patterns. Plain text in, so that it needs nothing of the engine link.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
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
    // Builds the tables and whatever a parse reaches of the regex library's own statics.
    // A library whose sessions may classify lines calls it before it builds what owns
    // those sessions: statics die in the reverse order of their construction, so the
    // tables then outlive every session, whatever the link order.
    static void prepare();

    // A message whose parameters are views into the line it was found in. No pattern
    // captures more than two groups.
    struct Found {
        std::array<std::string_view, 2> parameterStore{};
        std::size_t parameterCount = 0;
        MessageType type = MessageType_Other;
        bool ok = false;
        bool failed = false;
        std::span<const std::string_view> parameters() const {
            return {parameterStore.data(), parameterCount};
        }
    };

    // What parse finds in a text of one line, with the same trace lines, for a caller that
    // classifies line after line: no text, message or match state is made per line (only
    // the regex engine's working block of each match comes from the heap). One per thread;
    // each compiles the patterns for itself, so that classifiers on several threads share
    // nothing they write.
    class LineClassifier {
    public:
        LineClassifier();
        ~LineClassifier();
        LineClassifier(const LineClassifier&) = delete;
        LineClassifier& operator=(const LineClassifier&) = delete;

        // `line` holds no line feed. The result is valid until the next call and while
        // the line's bytes are.
        std::span<const Found> classify(std::string_view line);

    private:
        struct State;
        std::unique_ptr<State> mState;
    };
};

} // namespace zell::dvcprx::tuif
