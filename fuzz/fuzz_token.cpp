// The credential token on arbitrary user names, codes, secrets and capacities. The
// buffer is exactly as large as the capacity says, so a write past it is caught. The
// token of a fixed stamp is checked against its layout and deciphered back.
#include "fuzz/fuzz_support.h"

#include "credential/credential.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

using namespace zell::dvcprx::rdx_tarvo;
using rdxfuzz::check;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    rdxfuzz::quietPlatform();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rdxfuzz::Input in(data, size);
    const std::size_t low = in.byte();
    const std::size_t capacity = low | static_cast<std::size_t>(in.byte() & 0x01) << 8;
    const std::string user = in.text();
    const std::string code = in.text();
    const std::string stamp = in.text();
    const std::string secret = in.text();

    const std::size_t n = std::min(user.size(), kTokenInputLimit);
    const std::size_t s = std::min(secret.size(), kTokenInputLimit);
    const std::size_t expected = n + 1 + (s + 7) / 8 * 8;

    // The current minute's token: only its length and success depend on the input.
    {
        auto buffer = std::make_unique<std::uint8_t[]>(capacity);
        std::size_t length = capacity;
        const bool ok = buildCredentialToken(user, code, secret, buffer.get(), length);
        check(ok == (capacity >= expected));
        if (ok) check(length == expected);
    }

    const TokenKey key = deriveTokenKeyFromStamp(code, stamp);
    auto buffer = std::make_unique<std::uint8_t[]>(capacity);
    std::size_t length = capacity;
    if (!buildCredentialTokenWithKey(user, key, secret, buffer.get(), length)) {
        check(capacity < expected);
        return 0;
    }
    check(length == expected);
    check(std::memcmp(buffer.get(), user.data(), n) == 0 && buffer[n] == '+');
    const crypto::Rc2 cipher(key.data(), key.size(), 40);
    for (std::size_t at = 0; at < length - n - 1; at += 8) {
        std::uint8_t plain[8];
        cipher.decryptBlock(buffer.get() + n + 1 + at, plain);
        for (std::size_t i = 0; i < 8; ++i)
            check(plain[i] == (at + i < s ? static_cast<std::uint8_t>(secret[at + i]) : 0));
    }
    return 0;
}
