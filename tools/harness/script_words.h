#pragma once
// The words of one script line, and the readers of its arguments: the script's commands
// and the engine controls read their lines with these, so that errors read alike.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace rdxhost::words {

// Thrown by the readers; the parser names the line.
struct LineError {
    std::string message;
};

// Words of one line. A word that starts with '#' begins a comment, except inside the
// texts that run to the end of the line.
class Cursor {
public:
    explicit Cursor(std::string_view line) : mLine(line) {}

    std::string_view word();
    // The rest of the line exactly as written, after the blanks that separate it.
    std::string_view rest();
    // The command as written, without a trailing comment.
    std::string_view consumed() const;

private:
    void skipBlanks();

    std::string_view mLine;
    std::size_t mPos = 0;
};

// Escaped and shortened: a binary file read as a script must not reach the terminal raw.
std::string quoted(std::string_view word);
// Decimal, or hexadecimal after 0x.
long long integer(std::string_view word, long long min, long long max, const std::string& what);
void expectEnd(Cursor& cursor, std::string_view command);
std::string choice(std::string_view word, const std::vector<std::string>& choices, const std::string& what);
// Pairs of hex digits, blanks between them allowed, up to a comment.
std::vector<std::uint8_t> hexBytes(std::string_view text);

} // namespace rdxhost::words
