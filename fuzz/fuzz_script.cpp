// rdxhost's script parser on arbitrary text. A rejected script names a line that exists,
// and that line alone is rejected with the same message while the lines before it are
// read; an accepted command reads back the same from its own source written as a line
// (CRLF: a text of its own may end in a CR, which a bare LF line would take as its ending).
#include "fuzz/fuzz_support.h"

#include "harness/script.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace {

using rdxfuzz::check;

std::string_view lineAt(std::string_view text, int number) {
    for (int n = 1; n < number; ++n)
        text = text.substr(text.find('\n') + 1);
    return text.substr(0, text.find('\n'));
}

std::string_view trimmedRight(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The texts that run to the end of the line, without the blanks a source line drops.
rdxhost::Action trimmed(rdxhost::Action action) {
    if (auto* engine = std::get_if<rdxhost::command::Engine>(&action)) {
        if (auto* console = std::get_if<rdxhost::control::Console>(&engine->control))
            console->text = std::string(trimmedRight(console->text));
        if (auto* startup = std::get_if<rdxhost::control::Startup>(&engine->control))
            startup->text = std::string(trimmedRight(startup->text));
    }
    return action;
}

void checkSame(const rdxhost::Command& a, const rdxhost::Command& b) {
    check(trimmed(a.action) == trimmed(b.action));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Lines as the parser counts them: a final line break starts no line.
    int lines = 0;
    for (std::size_t at = 0; at < text.size(); ++lines) {
        const std::size_t end = text.find('\n', at);
        at = end == std::string_view::npos ? text.size() : end + 1;
    }
    const rdxhost::Script script = rdxhost::parseScript(text);
    if (script.error) {
        const rdxhost::ScriptError& error = *script.error;
        check(script.commands.empty());
        check(error.line >= 1 && error.line <= lines);
        check(!error.message.empty());
        const rdxhost::Script alone = rdxhost::parseScript(lineAt(text, error.line));
        check(alone.error && alone.error->line == 1 && alone.error->message == error.message);
        std::size_t prefixEnd = 0;
        for (int n = 1; n < error.line; ++n)
            prefixEnd = text.find('\n', prefixEnd) + 1;
        check(!rdxhost::parseScript(text.substr(0, prefixEnd)).error);
        return 0;
    }
    int previous = 0;
    for (const auto& command : script.commands) {
        check(command.line > previous && command.line <= lines);
        previous = command.line;
        check(!command.source.empty());
        const rdxhost::Script again = rdxhost::parseScript(command.source + "\r\n");
        check(!again.error && again.commands.size() == 1);
        checkSame(command, again.commands[0]);
    }
    return 0;
}
