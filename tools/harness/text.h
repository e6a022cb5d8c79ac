#pragma once
// Texts of outside input (scripts, console lines, file names) as the tools write them: JSON
// strings that keep valid UTF-8 as it is, and one-line readable forms for messages.

#include <cstddef>
#include <string>
#include <string_view>

namespace rdxtext {

// Length of the valid UTF-8 sequence at text[i] (1 for ASCII), 0 when the bytes there are
// not one.
std::size_t utf8Length(std::string_view text, std::size_t i);
bool isValidUtf8(std::string_view text);

// A JSON string literal. Valid UTF-8 passes unchanged; control characters are escaped; each
// byte that is not part of valid UTF-8 becomes U+FFFD, so the result is always valid JSON
// (and lossy only where isValidUtf8 is false: keep hexOf beside it then).
std::string jsonString(std::string_view text);
// The same literal appended to `out`; true when the text was valid UTF-8 (nothing lost).
bool appendJsonString(std::string& out, std::string_view text);
// Lowercase hex of every byte.
std::string hexOf(std::string_view bytes);

// The same, written at `to`, which has room for jsonStringBound(text.size()) bytes, or
// for twice the bytes; each returns the end of what it wrote. `valid` as appendJsonString
// returns it.
constexpr std::size_t jsonStringBound(std::size_t size) {
    return size * 6 + 2;
}
char* writeJsonString(char* to, std::string_view text, bool& valid);
char* writeHex(char* to, std::string_view bytes);

// One line for a message: control characters and bytes outside valid UTF-8 as \xNN, and a
// text longer than `limit` bytes cut at a character boundary with "..." and its length.
std::string printable(std::string_view text, std::size_t limit = 120);

} // namespace rdxtext
