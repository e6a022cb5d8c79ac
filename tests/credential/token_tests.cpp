// The credential token: layout, padding, input limits, capacity, and the minute key.
#include "tests/credential/credential_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace credential_test;
namespace rt = zell::dvcprx::rdx_tarvo;
using rt::crypto::md5;
using rt::crypto::Rc2;

// Builds credential tokens and takes them apart again. A token is the user text, a '+', then the
// secret enciphered in 8-byte RC2 blocks under a key that is the MD5 of the code followed by a
// local-minute stamp. Layout tests mostly fix the stamp so the clock plays no part, while the key
// tests vary the time, the offset and TZ. Credentials are random on each run, so expected values
// are computed from them. TZ belongs to the whole process, so tests that change it restore it
// through scoped helpers.
constexpr std::size_t kAdminBuffer = 36;
// Year, month, day, hour and minute without separators: 29 February 2024, 13:05.
const char* const kStamp = "202402291305";

// Gives the expected key as hex, computed from the plain text of code and stamp without the derive
// functions under test.
std::string md5Hex(const std::string& text) {
    return toHex(md5(text.data(), text.size()));
}

// The token's ciphertext deciphered with the key: the plaintext blocks.
std::string decipher(const rt::TokenKey& key, const std::uint8_t* cipher, std::size_t length) {
    // The 40 effective bits must match the builder's, or the blocks decipher to other bytes.
    const Rc2 rc2(key.data(), key.size(), 40);
    std::string plain;
    // Blocks are deciphered independently, with no chaining. Trailing bytes short of a block are
    // ignored, and a length of 0 gives an empty string.
    for (std::size_t at = 0; at + 8 <= length; at += 8) {
        std::uint8_t block[8];
        rc2.decryptBlock(cipher + at, block);
        plain.append(reinterpret_cast<const char*>(block), 8);
    }
    return plain;
}

// When built is false, bytes stays empty.
struct Token {
    bool built = false;
    std::vector<std::uint8_t> bytes;
};

Token buildWithKey(const std::string& user, const rt::TokenKey& key, const std::string& secret,
                   std::size_t capacity = 128) {
    std::vector<std::uint8_t> buffer(capacity);
    Token token;
    // The builder takes capacity by reference: the room on entry, the token's length after
    // success. The default of 128 is ample for the longest token tested, 65 bytes.
    token.built = rt::buildCredentialTokenWithKey(user, key, secret, buffer.data(), capacity);
    if (token.built)
        token.bytes.assign(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(capacity));
    return token;
}

// A 4-character user, the separator and 20 secret bytes padded to 24 make 4 + 1 + 24 = 29.
TEST(CredentialToken, DeployedFormsGive29BytesInTheAdministrationBuffer) {
    const Credentials c = throwawayCredentials();
    const rt::TokenKey key = rt::deriveTokenKeyFromStamp(c.code, kStamp);
    std::array<std::uint8_t, kAdminBuffer> buffer{};
    std::size_t capacity = buffer.size();
    ASSERT_TRUE(rt::buildCredentialTokenWithKey(c.user, key, c.secret, buffer.data(), capacity));
    ASSERT_EQ(capacity, 29u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 5), c.user + "+");
    // 20 secret bytes in three blocks, the last four bytes zero.
    EXPECT_EQ(decipher(key, buffer.data() + 5, 24), c.secret + std::string(4, '\0'));
}

TEST(CredentialToken, CurrentMinuteTokenUsesTheCurrentKey) {
    const Credentials c = throwawayCredentials();
    // Retried when the minute turns between the token and the key.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::array<std::uint8_t, kAdminBuffer> buffer{};
        std::size_t capacity = buffer.size();
        ASSERT_TRUE(rt::buildCredentialToken(c.user, c.code, c.secret, buffer.data(), capacity));
        ASSERT_EQ(capacity, 29u);
        // The key is derived after the token, so a minute turning in between gives a mismatch;
        // that costs one attempt, and only three in a row fail the test.
        const std::string plain = decipher(rt::deriveTokenKey(c.code, 0), buffer.data() + 5, 24);
        if (plain == c.secret + std::string(4, '\0')) return;
    }
    FAIL() << "the token's ciphertext does not decipher with the current minute's key";
}

// Lengths of the user and secret passed in, and of the token expected.
struct LengthCase {
    std::size_t user, secret, token;
};

TEST(CredentialToken, LengthIsUserPlusSeparatorPlusWholeBlocks) {
    // With 4 and 9 the secret takes two blocks: 4 + 1 + 16 = 21. An empty secret adds no block,
    // and 40 and 40 are each cut to 32, giving 32 + 1 + 32 = 65.
    const LengthCase cases[] = {
        {4, 20, 29}, {4, 0, 5},   {0, 0, 1},   {4, 1, 13},  {4, 7, 13},   {4, 8, 13},
        {4, 9, 21},  {4, 16, 21}, {4, 32, 37}, {4, 33, 37}, {32, 32, 65}, {40, 40, 65},
    };
    const rt::TokenKey key = rt::deriveTokenKeyFromStamp(throwawayCredentials().code, kStamp);
    for (const auto& c : cases) {
        const std::string user = randomText(c.user, "abcdefghijklmnopqrstuvwxyz");
        const std::string secret = randomText(c.secret, "abcdefghijklmnopqrstuvwxyz0123456789");
        const Token token = buildWithKey(user, key, secret);
        ASSERT_TRUE(token.built) << c.user << "/" << c.secret;
        EXPECT_EQ(token.bytes.size(), c.token) << c.user << "/" << c.secret;
        // Repeats the 32-character limit, so that the offset and the expected plaintext match what
        // the token really holds.
        const std::size_t used = std::min<std::size_t>(c.secret, 32);
        const std::size_t offset = std::min<std::size_t>(c.user, 32) + 1;
        EXPECT_EQ(token.bytes[offset - 1], '+');
        const std::string plain = decipher(key, token.bytes.data() + offset, token.bytes.size() - offset);
        // Whole blocks get no padding block; a short last one is filled with zeros.
        EXPECT_EQ(plain, secret.substr(0, used) + std::string(plain.size() - used, '\0'))
            << c.user << "/" << c.secret;
    }
}

TEST(CredentialToken, OnlyTheFirst32CharactersOfEachInputCount) {
    const std::string base = randomText(32, "abcdefghijklmnopqrstuvwxyz0123456789");
    const std::string longer = base + randomText(9, "abcdefghijklmnopqrstuvwxyz0123456789");
    EXPECT_EQ(rt::deriveTokenKeyFromStamp(longer, kStamp), rt::deriveTokenKeyFromStamp(base, kStamp));
    // The code is cut before the stamp is appended, so a long code never pushes the minute out of
    // the key.
    EXPECT_EQ(toHex(rt::deriveTokenKeyFromStamp(longer, kStamp)), md5Hex(base + kStamp));

    const rt::TokenKey key = rt::deriveTokenKeyFromStamp(base, kStamp);
    const Token reference = buildWithKey(base, key, base);
    ASSERT_TRUE(reference.built);
    // Each input is lengthened alone and then both together, so a failure shows which limit was
    // missed.
    EXPECT_EQ(buildWithKey(longer, key, base).bytes, reference.bytes);
    EXPECT_EQ(buildWithKey(base, key, longer).bytes, reference.bytes);
    EXPECT_EQ(buildWithKey(longer, key, longer).bytes, reference.bytes);
}

TEST(CredentialToken, CapacityMustHoldTheWholeToken) {
    const Credentials c = throwawayCredentials();
    const rt::TokenKey key = rt::deriveTokenKeyFromStamp(c.code, kStamp);
    // Exactly the needed size must succeed; the buffer below is one byte shorter.
    const Token exact = buildWithKey(c.user, key, c.secret, 29);
    ASSERT_TRUE(exact.built);
    EXPECT_EQ(exact.bytes.size(), 29u);

    std::array<std::uint8_t, 28> shortBuffer{};
    std::size_t capacity = shortBuffer.size();
    EXPECT_FALSE(rt::buildCredentialTokenWithKey(c.user, key, c.secret, shortBuffer.data(), capacity));
    // A refused build leaves capacity as it was; it does not report the size needed.
    EXPECT_EQ(capacity, 28u);
    // Nothing of the credentials is left in a buffer that was too small.
    EXPECT_EQ(shortBuffer, (std::array<std::uint8_t, 28>{}));

    capacity = 0;
    EXPECT_FALSE(rt::buildCredentialToken(c.user, c.code, c.secret, nullptr, capacity));
    capacity = 100;
    EXPECT_FALSE(rt::buildCredentialToken(c.user, c.code, c.secret, nullptr, capacity));
    // Even empty inputs need one byte for the separator, so no room at all is still a failure.
    capacity = 0;
    EXPECT_FALSE(rt::buildCredentialToken("", "", "", nullptr, capacity));
}

TEST(CredentialToken, ArbitraryBytesAreTakenAsTheyAre) {
    // The explicit lengths keep the embedded zero bytes, which a plain C string would end at. The
    // secret is eight zeros and 0xfe, so it needs two blocks.
    const std::string user("a\0b\xff", 4), code("\0\x80", 2), secret("\0\0\0\0\0\0\0\0\xfe", 9);
    const rt::TokenKey key = rt::deriveTokenKeyFromStamp(code, kStamp);
    const Token token = buildWithKey(user, key, secret);
    ASSERT_TRUE(token.built);
    ASSERT_EQ(token.bytes.size(), 4u + 1 + 16);
    EXPECT_EQ(decipher(key, token.bytes.data() + 5, 16), secret + std::string(7, '\0'));
}

// Seconds since the epoch of a UTC calendar minute.
std::time_t utc(int year, int month, int day, int hour, int minute) {
    const auto days = [](int y, int m, int d) { // days from civil, proleptic Gregorian
        // January and February count as months of the previous year, which puts the leap day at
        // the year's end.
        y -= m <= 2;
        const int era = (y >= 0 ? y : y - 399) / 400;
        const int yoe = y - era * 400;
        const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        // 400 years have 146097 days, and 719468 moves the origin to 1970. For 2024-02-29 the year
        // becomes 2023, era 5, yoe 23, doy 365 and doe 8765, so 730485 + 8765 - 719468 = 19782.
        return era * 146097 + doe - 719468;
    };
    // The cast comes before the multiplication, since more than 24855 days in seconds would
    // overflow a 32-bit int.
    return static_cast<std::time_t>(days(year, month, day)) * 86400 + hour * 3600 + minute * 60;
}

// In a TZ string a positive offset lies west of UTC, so "IST-5:30" is ahead of it and "EST5"
// behind.
struct StampCase {
    const char* tz;
    std::time_t when;
    const char* stamp;
};

TEST(TokenKey, IsTheDigestOfCodeAndLocalMinute) {
    const StampCase cases[] = {
        {"UTC0", utc(2024, 2, 29, 13, 5), "202402291305"},
        {"UTC0", utc(2001, 1, 2, 3, 4) + 59, "200101020304"},
        {"UTC0", utc(1999, 12, 31, 23, 59), "199912312359"},
        {"IST-5:30", utc(2024, 2, 29, 13, 5), "202402291835"},
        {"EST5", utc(2024, 3, 1, 2, 0), "202402292100"},
#if !defined(_WIN32)
        // Years of other widths: the Windows run-time library breaks down none of these.
        {"UTC0", utc(999, 3, 4, 5, 6), "099903040506"},
        {"UTC0", utc(12345, 11, 30, 22, 9), "1234511302209"},
        {"UTC0", utc(-1, 1, 1, 0, 0), "-00101010000"},
#endif
    };
    const std::string code = throwawayCredentials().code;
    for (const auto& c : cases) {
        const ScopedTimeZone zone(c.tz);
        EXPECT_EQ(toHex(rt::deriveTokenKeyAt(code, c.when)), md5Hex(code + c.stamp))
            << c.tz << " " << c.stamp;
    }
}

TEST(TokenKey, SameMinuteSameTokenNextMinuteAnother) {
    const ScopedTimeZone zone("UTC0");
    const Credentials c = throwawayCredentials();
    // The last minute of June: 59 seconds later is still the same minute, 60 seconds later is 1
    // July 00:00, and one second earlier is 23:58.
    const std::time_t minute = utc(2024, 6, 30, 23, 59);
    const auto tokenAt = [&](std::time_t when) {
        return buildWithKey(c.user, rt::deriveTokenKeyAt(c.code, when), c.secret).bytes;
    };
    EXPECT_EQ(tokenAt(minute), tokenAt(minute + 59));
    EXPECT_NE(tokenAt(minute), tokenAt(minute + 60));
    EXPECT_NE(tokenAt(minute), tokenAt(minute - 1));
}

TEST(TokenKey, LocalTimeZoneChangesTheKey) {
    const std::string code = throwawayCredentials().code;
    const std::time_t when = utc(2024, 2, 29, 13, 5);
    // Declared outside the blocks so both keys outlive their zones; the first zone is restored
    // before the second is set.
    rt::TokenKey utcKey{}, shiftedKey{};
    {
        const ScopedTimeZone zone("UTC0");
        utcKey = rt::deriveTokenKeyAt(code, when);
    }
    {
        const ScopedTimeZone zone("IST-5:30");
        shiftedKey = rt::deriveTokenKeyAt(code, when);
    }
    EXPECT_NE(utcKey, shiftedKey);
}

TEST(TokenKey, ZoneChangedWhileRunningIsSeenWithoutTzset) {
    // TZ changed in the environment only, as another part of the process might; the key
    // must follow it without anyone calling tzset.
    struct Step {
        const char* tz;
        bool sameAsPrevious;
    };
    // The first flag is not used, as there is no previous key yet. At five hours ahead 13:05
    // becomes 18:05, so the key must change, stay the same on the repeat, and change again on the
    // return to UTC.
    const Step steps[] = {
        {"UTC0", false}, {"UTC0", true}, {"XXX-5", false}, {"XXX-5", true}, {"UTC0", false}};
    const std::string code = throwawayCredentials().code;
    const std::time_t when = utc(2024, 2, 29, 13, 5);
    std::optional<rt::TokenKey> previous;
    {
        const ScopedEnv restored("TZ", std::nullopt);
        for (const Step& step : steps) {
            // Changes the variable alone; ScopedTimeZone would also call tzset and hide what is
            // being tested.
            setEnv("TZ", std::string(step.tz));
            const rt::TokenKey key = rt::deriveTokenKeyAt(code, when);
            if (previous) {
                EXPECT_EQ(key == *previous, step.sameAsPrevious) << step.tz;
            }
            previous = key;
        }
        // The current key too: five hours east now is UTC five hours on. Compared only when
        // the minute did not turn between the two.
        bool compared = false;
        for (int attempt = 0; attempt < 3 && !compared; ++attempt) {
            const std::time_t before = std::time(nullptr);
            setEnv("TZ", std::string("XXX-5"));
            const rt::TokenKey east = rt::deriveTokenKey(code, 0);
            setEnv("TZ", std::string("UTC0"));
            // The offset is in minutes, so 5 * 60 moves the UTC clock on by the same five hours.
            const rt::TokenKey utcLater = rt::deriveTokenKey(code, 5 * 60);
            if (std::time(nullptr) / 60 != before / 60) continue;
            compared = true;
            EXPECT_EQ(east, utcLater);
        }
        EXPECT_TRUE(compared);
    }
    // The block's end has put the old TZ back, and this makes the C library read it again for
    // later tests.
    applyTimeZone();
}

// `when` moved by `minutes`, held to what time_t can carry.
std::time_t shifted(std::time_t when, int minutes) {
    using Limits = std::numeric_limits<std::time_t>;
    return static_cast<std::time_t>(
        std::clamp(static_cast<long long>(when) + static_cast<long long>(minutes) * 60,
                   static_cast<long long>(Limits::lowest()), static_cast<long long>(Limits::max())));
}

TEST(TokenKey, CurrentKeyFollowsTheClockWithTheOffset) {
    const std::string code = throwawayCredentials().code;
    // The extremes too: the offset in minutes does not overflow on its way to seconds.
    const int offsets[] = {0, 1, -1, -90, 24 * 60, INT_MAX, INT_MIN};
    for (int offset : offsets) {
        // Compared only when the clock stayed in one minute around the call.
        bool compared = false;
        for (int attempt = 0; attempt < 3 && !compared; ++attempt) {
            const std::time_t before = std::time(nullptr);
            const rt::TokenKey key = rt::deriveTokenKey(code, offset);
            const std::time_t after = std::time(nullptr);
            if (before / 60 != after / 60) continue;
            compared = true;
            EXPECT_EQ(key, rt::deriveTokenKeyAt(code, shifted(before, offset))) << offset;
        }
        EXPECT_TRUE(compared) << offset;
    }
}

TEST(TokenKey, ExtremeTimesStillGiveAKey) {
    // The run-time library may refuse to break these down; the key is still made, the same
    // each time and of the code.
    const std::string code = throwawayCredentials().code;
    const std::string other = code + "1";
    for (const int offset : {INT_MAX, INT_MIN})
        EXPECT_NE(rt::deriveTokenKey(code, offset), rt::deriveTokenKey(other, offset)) << offset;
    for (const std::time_t when :
         {std::numeric_limits<std::time_t>::max(), std::numeric_limits<std::time_t>::lowest()}) {
        const rt::TokenKey key = rt::deriveTokenKeyAt(code, when);
        EXPECT_EQ(key, rt::deriveTokenKeyAt(code, when)) << when;
        EXPECT_NE(key, rt::deriveTokenKeyAt(other, when)) << when;
    }
}

} // namespace
