#include "harness/text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace rdxtext {

std::size_t utf8Length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned min = 0;
    unsigned code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1Fu;
        min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0Fu;
        min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07u;
        min = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0u) != 0x80u) return 0;
        code = (code << 6) | (byte(i + k) & 0x3Fu);
    }
    // Overlong forms and surrogates are not valid UTF-8.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return length;
}

bool isValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8Length(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

namespace {

// True when one of the 8 bytes is a control byte, '"', '\\', DEL or above: such a block is
// looked at byte by byte, any other is copied as it is.
bool needsCare(std::uint64_t block) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    constexpr std::uint64_t kHigh = 0x8080808080808080u;
    const auto hasZero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHigh; };
    const std::uint64_t below20 = (block - kOnes * 0x20) & ~block & kHigh;
    const std::uint64_t from7F = (((block & ~kHigh) + kOnes) | block) & kHigh;
    return (below20 | from7F | hasZero(block ^ (kOnes * '"')) | hasZero(block ^ (kOnes * '\\'))) != 0;
}

} // namespace

char* writeJsonString(char* to, std::string_view text, bool& valid) {
    *to++ = '"';
    valid = true;
    std::size_t i = 0;
    while (i < text.size()) {
        // Bytes that need nothing are copied a block at a time.
        if (std::uint64_t block; text.size() - i >= 8) {
            std::memcpy(&block, text.data() + i, 8);
            if (!needsCare(block)) {
                std::memcpy(to, &block, 8);
                to += 8;
                i += 8;
                continue;
            }
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            *to++ = static_cast<char>(c);
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            *to++ = '\\';
            *to++ = static_cast<char>(c);
            ++i;
        } else if (c == '\n' || c == '\t') {
            *to++ = '\\';
            *to++ = c == '\n' ? 'n' : 't';
            ++i;
        } else if (c < 0x80) {
            static constexpr char kDigits[] = "0123456789abcdef";
            std::memcpy(to, "\\u00", 4);
            to[4] = kDigits[c >> 4];
            to[5] = kDigits[c & 0xFu];
            to += 6;
            ++i;
        } else if (const std::size_t length = utf8Length(text, i); length == 0) {
            std::memcpy(to, "\xEF\xBF\xBD", 3); // U+FFFD
            to += 3;
            valid = false;
            ++i;
        } else {
            std::memcpy(to, text.data() + i, length);
            to += length;
            i += length;
        }
    }
    *to++ = '"';
    return to;
}

bool appendJsonString(std::string& out, std::string_view text) {
    const std::size_t used = out.size();
    out.resize(used + jsonStringBound(text.size()));
    bool valid = true;
    const char* end = writeJsonString(out.data() + used, text, valid);
    out.resize(static_cast<std::size_t>(end - out.data()));
    return valid;
}

std::string jsonString(std::string_view text) {
    std::string out;
    appendJsonString(out, text);
    return out;
}

char* writeHex(char* to, std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        *to++ = kDigits[byte >> 4];
        *to++ = kDigits[byte & 0xFu];
    }
    return to;
}

std::string hexOf(std::string_view bytes) {
    std::string out(bytes.size() * 2, '\0');
    writeHex(out.data(), bytes);
    return out;
}

std::string printable(std::string_view text, std::size_t limit) {
    std::string out;
    std::size_t i = 0;
    char escaped[8];
    while (i < text.size() && out.size() < limit) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = utf8Length(text, i);
        if (c < 0x20 || c == 0x7F || length == 0) {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    if (i < text.size()) out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

} // namespace rdxtext
