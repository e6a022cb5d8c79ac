// The tools' JSON strings: the block-at-a-time escape gives what a byte-at-a-time one gives.
#include "harness/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

namespace {

// Byte by byte, as the tools wrote JSON strings before.
std::string reference(std::string_view text) {
    std::string out = "\"";
    char escaped[8];
    // The loop header has no step: a whole sequence moves i by its length, while an escaped or
    // rejected byte moves it by one.
    for (std::size_t i = 0; i < text.size();) {
        // The unsigned type keeps bytes from 0x80 up out of the c < 0x20 case where char is
        // signed.
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = rdxtext::utf8Length(text, i);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else if (length == 0) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        ++i;
    }
    return out + "\"";
}

void expectSame(const std::string& text) {
    // The leading x shows that appendJsonString adds to what the string already holds instead of
    // replacing it.
    std::string got = "x";
    const bool valid = rdxtext::appendJsonString(got, text);
    EXPECT_EQ(got, "x" + reference(text)) << rdxtext::hexOf(text);
    EXPECT_EQ(valid, rdxtext::isValidUtf8(text)) << rdxtext::hexOf(text);
    EXPECT_EQ(rdxtext::jsonString(text), reference(text));
}

TEST(JsonText, EveryByteAtEveryPlaceOfABlock) {
    for (int byte = 0; byte < 256; ++byte)
        for (std::size_t at = 0; at < 17; ++at) {
            // Seventeen bytes cover every offset in a block of up to sixteen, and one byte beyond
            // it.
            std::string text(17, 'a');
            text[at] = static_cast<char>(byte);
            expectSame(text);
        }
}

TEST(JsonText, MixedTexts) {
    for (const char* text :
         {"", "plain", "say \"hi\" \\ caf\xC3\xA9", "\xFF\tOK", "\xE2\x82", "\xE2\x82\xAC twelve bytes",
          "\xF0\x9F\x98\x80 and more than eight", "\xED\xA0\x80 surrogate", "\xC0\xAF overlong"})
        expectSame(text);
}

TEST(JsonText, RandomTexts) {
    // The fixed seed repeats the same texts on each run, so a failure can be reproduced.
    std::mt19937 rng(19);
    // Mostly printable ASCII, some of everything else.
    std::uniform_int_distribution<int> kind(0, 9), any(0, 255), ascii(0x20, 0x7E), length(0, 40);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        for (int n = length(rng); n > 0; --n)
            text += static_cast<char>(kind(rng) < 8 ? ascii(rng) : any(rng));
        expectSame(text);
    }
}

} // namespace
