#include "harness/script_words.h"

#include "harness/text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace rdxhost::words {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string joined(const std::vector<std::string>& words) {
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i != 0) out += i + 1 == words.size() ? " or " : ", ";
        out += words[i];
    }
    return out;
}

} // namespace

std::string_view Cursor::word() {
    skipBlanks();
    if (mPos >= mLine.size() || mLine[mPos] == '#') {
        mPos = mLine.size();
        return {};
    }
    const std::size_t start = mPos;
    while (mPos < mLine.size() && !isBlank(mLine[mPos]))
        ++mPos;
    return mLine.substr(start, mPos - start);
}

std::string_view Cursor::rest() {
    skipBlanks();
    std::string_view out = mLine.substr(mPos);
    mPos = mLine.size();
    return out;
}

std::string_view Cursor::consumed() const {
    std::string_view out = mLine.substr(0, mPos);
    while (!out.empty() && isBlank(out.back()))
        out.remove_suffix(1);
    while (!out.empty() && isBlank(out.front()))
        out.remove_prefix(1);
    return out;
}

void Cursor::skipBlanks() {
    while (mPos < mLine.size() && isBlank(mLine[mPos]))
        ++mPos;
}

std::string quoted(std::string_view word) {
    return "\"" + rdxtext::printable(word, 40) + "\"";
}

long long integer(std::string_view word, long long min, long long max, const std::string& what) {
    const std::string text(word);
    const auto fail = [&] {
        return LineError{"expected " + what + " (" + std::to_string(min) + " to " + std::to_string(max) +
                         "), found " + (text.empty() ? std::string("nothing") : quoted(text))};
    };
    if (text.empty()) throw fail();
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(hex ? begin + 2 : begin, &end, hex ? 16 : 10);
    if (errno != 0 || end == nullptr || *end != '\0' || end == (hex ? begin + 2 : begin) ||
        (hex && (text[2] == '-' || text[2] == '+')) || value < min || value > max)
        throw fail();
    return value;
}

void expectEnd(Cursor& cursor, std::string_view command) {
    const std::string_view extra = cursor.word();
    if (!extra.empty())
        throw LineError{"expected nothing after " + std::string(command) + ", found " + quoted(extra)};
}

std::string choice(std::string_view word, const std::vector<std::string>& choices, const std::string& what) {
    if (std::find(choices.begin(), choices.end(), word) != choices.end()) return std::string(word);
    throw LineError{"expected " + what + " (" + joined(choices) + "), found " +
                    (word.empty() ? std::string("nothing") : quoted(word))};
}

std::vector<std::uint8_t> hexBytes(std::string_view text) {
    std::string digits;
    for (char c : text) {
        if (isBlank(c)) continue;
        if (c == '#') break;
        digits += c;
    }
    const auto value = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    const bool allHex = std::all_of(digits.begin(), digits.end(), [&](char c) { return value(c) >= 0; });
    if (!allHex || digits.size() % 2 != 0)
        throw LineError{"expected payload bytes as pairs of hex digits (e.g. 01000000), found " +
                        quoted(digits)};
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(value(digits[i]) * 16 + value(digits[i + 1])));
    return bytes;
}

} // namespace rdxhost::words
