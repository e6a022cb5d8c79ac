// MD5 and RC2 against their published test vectors, and RC2 round trips.
#include "tests/credential/credential_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace credential_test;
using zell::dvcprx::rdx_tarvo::crypto::md5;
using zell::dvcprx::rdx_tarvo::crypto::Rc2;

// Checks md5 and Rc2 by comparing lower-case hex text with expected values. The digest tests hash
// a string by pointer and length; the cipher tests build an Rc2 from key bytes and an effective
// bit count, encrypt one 8-byte block, then decrypt that result with the same object. The last
// test has no expected ciphertext and asks only that decryption undoes encryption.
struct Md5Case {
    std::string input;
    const char* digest;
};

TEST(Md5, RfcTestSuite) {
    // The 62-byte and 80-byte inputs at the end need a second 64-byte block; the earlier ones fit
    // in one.
    const Md5Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toHex(md5(c.input.data(), c.input.size())), c.digest) << c.input;
}

// MD5 appends one marker byte and an 8-byte length: 55 + 1 + 8 fills 64 bytes exactly, while 56
// gives 65. At 64 the second block is padding only, and at 65 it also holds a data byte.
TEST(Md5, PaddingBoundaries) {
    // 55 bytes still fit the length in the last block, 56 to 64 need a second one.
    const Md5Case cases[] = {
        {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
        {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
        {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
        {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
        {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toHex(md5(c.input.data(), c.input.size())), c.digest) << c.input.size();
}

TEST(Md5, NullDataWithZeroLengthIsTheEmptyDigest) {
    EXPECT_EQ(toHex(md5(nullptr, 0)), "d41d8cd98f00b204e9800998ecf8427e");
}

// The key's byte length comes from its hex text and is separate from effectiveBits: "88" is a
// one-byte key used with 64 effective bits.
struct Rc2Case {
    unsigned effectiveBits;
    const char* key;
    const char* plain;
    const char* cipher;
};

TEST(Rc2, KnownVectorsEncryptAndDecrypt) {
    // Two rows share a 16-byte key and plaintext and differ only in 64 against 128 bits, so a
    // cipher that ignored the bit count would fail one of them. The counts 63 and 129 are not
    // whole bytes.
    const Rc2Case cases[] = {
        // The published vectors.
        {63, "0000000000000000", "0000000000000000", "ebb773f993278eff"},
        {64, "ffffffffffffffff", "ffffffffffffffff", "278b27e42e2f0d49"},
        {64, "3000000000000000", "1000000000000001", "30649edf9be7d2c2"},
        {64, "88", "0000000000000000", "61a8a244adacccf0"},
        {64, "88bca90e90875a", "0000000000000000", "6ccf4308974c267f"},
        {64, "88bca90e90875a7f0f79c384627bafb2", "0000000000000000", "1a807d272bbe5db1"},
        {128, "88bca90e90875a7f0f79c384627bafb2", "0000000000000000", "2269552ab0f85ca6"},
        {129, "88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e", "0000000000000000",
         "5b78d3a43dfff1f1"},
        // 16-byte keys cut to 40 effective bits, as the token uses them.
        {40, "00000000000000000000000000000000", "0000000000000000", "658a833a5de34555"},
        {40, "000102030405060708090a0b0c0d0e0f", "1122334455667788", "fdd254bc6b652d7a"},
        {40, "88bca90e90875a7f0f79c384627bafb2", "6162636465666768", "c6f5fb9ede860db0"},
    };
    for (const auto& c : cases) {
        const Bytes key = fromHex(c.key), plain = fromHex(c.plain);
        const Rc2 cipher(key.data(), key.size(), c.effectiveBits);
        std::uint8_t out[8];
        cipher.encryptBlock(plain.data(), out);
        EXPECT_EQ(toHex(out, 8), c.cipher) << c.key << "/" << c.effectiveBits;
        std::uint8_t back[8];
        // Decrypts the block just produced, not the expected one, so the round trip is still
        // judged when the ciphertext check has failed.
        cipher.decryptBlock(out, back);
        EXPECT_EQ(toHex(back, 8), c.plain) << c.key << "/" << c.effectiveBits;
    }
}

TEST(Rc2, AnyKeyLengthAndEffectiveLengthRoundTrips) {
    // Out-of-range arguments (empty or null key, 0 or over 1024 bits) must still give a cipher.
    const Bytes key(130, 0x5a);
    const std::uint8_t plain[8] = {0, 1, 2, 3, 0xfc, 0xfd, 0xfe, 0xff};
    // RC2 keys hold at most 128 bytes, so these lengths sit below, at and above that limit.
    const std::size_t keyLengths[] = {0, 1, 5, 16, 127, 128, 130};
    // 8 and 9 lie on either side of a byte boundary, 1023 and 1024 at the upper limit.
    const unsigned bits[] = {0, 1, 8, 9, 40, 1023, 1024, 5000};
    for (std::size_t length : keyLengths) {
        for (unsigned effective : bits) {
            const Rc2 cipher(key.data(), length, effective);
            std::uint8_t out[8], back[8];
            cipher.encryptBlock(plain, out);
            cipher.decryptBlock(out, back);
            EXPECT_EQ(toHex(back, 8), toHex(plain, 8)) << length << "/" << effective;
        }
    }
    // Here the pointer is null while the length claims 16 bytes; the zero length in the loop came
    // with a valid pointer.
    const Rc2 fromNull(nullptr, 16, 40);
    std::uint8_t out[8], back[8];
    fromNull.encryptBlock(plain, out);
    fromNull.decryptBlock(out, back);
    EXPECT_EQ(toHex(back, 8), toHex(plain, 8));
}

} // namespace
