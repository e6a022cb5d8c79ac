#pragma once
// The administration credential token: user name, "+", and the device secret
// enciphered with RC2 under a key that is the MD5 of the code and the local minute.

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

// Windows: the platform DLL, into which this library is linked, exports the token
// functions (one copy of their time-zone lock for the module and the simulated engine);
// what links the library itself calls its own copy.
// Elsewhere the library is built with hidden symbols and these alone leave the platform.
#if defined(_WIN32) && defined(RDX_CREDENTIAL_BUILD)
#define RDX_CREDENTIAL_API __declspec(dllexport)
#elif defined(_WIN32) && !defined(RDX_CREDENTIAL_STATIC)
#define RDX_CREDENTIAL_API __declspec(dllimport)
#elif !defined(_WIN32)
#define RDX_CREDENTIAL_API __attribute__((visibility("default")))
#else
#define RDX_CREDENTIAL_API
#endif

namespace zell::dvcprx::rdx_tarvo {

using TokenKey = std::array<std::uint8_t, 16>;

inline constexpr std::size_t kTokenInputLimit = 32;
// The administration step builds its token in a buffer of this many bytes: a longer
// token is refused there, and by rdx-token.
inline constexpr std::size_t kAdminTokenCapacity = 36;

// The token's length for these inputs: the user name, "+", and the secret's ciphertext in
// whole 8-byte blocks, the user name and the secret each cut to kTokenInputLimit.
constexpr std::size_t credentialTokenLength(std::string_view user, std::string_view secret) {
    const auto cut = [](std::size_t length) { return length < kTokenInputLimit ? length : kTokenInputLimit; };
    return cut(user.size()) + 1 + (cut(secret.size()) + 7) / 8 * 8;
}

// Key for the current local time plus offset minutes.
RDX_CREDENTIAL_API TokenKey deriveTokenKey(std::string_view code, int offsetMinutes);
// Key for the local minute that contains `when`.
RDX_CREDENTIAL_API TokenKey deriveTokenKeyAt(std::string_view code, std::time_t when);
// Key for a 12-digit stamp "YYYYMMDDhhmm" as it is.
RDX_CREDENTIAL_API TokenKey deriveTokenKeyFromStamp(std::string_view code, std::string_view stamp);

// On entry `capacity` is the buffer's size; on success it becomes the token length.
// Fails only when the buffer is too small; the buffer then holds nothing usable.
RDX_CREDENTIAL_API bool buildCredentialToken(std::string_view user, std::string_view code,
                                             std::string_view secret, std::uint8_t* buffer,
                                             std::size_t& capacity);
// The same with a given key (the token of a chosen minute).
RDX_CREDENTIAL_API bool buildCredentialTokenWithKey(std::string_view user, const TokenKey& key,
                                                    std::string_view secret, std::uint8_t* buffer,
                                                    std::size_t& capacity);

namespace crypto {
using Md5Digest = std::array<std::uint8_t, 16>;
Md5Digest md5(const void* data, std::size_t length);
// RFC 2268 with an effective key length in bits; ECB over 8-byte blocks. Keys longer than
// 128 bytes are cut, an empty or null key counts as one zero byte, 0 bits mean 1024.
class Rc2 {
public:
    Rc2(const std::uint8_t* key, std::size_t keyLength, unsigned effectiveBits);
    void encryptBlock(const std::uint8_t in[8], std::uint8_t out[8]) const;
    void decryptBlock(const std::uint8_t in[8], std::uint8_t out[8]) const;

private:
    std::array<std::uint16_t, 64> mK{};
};
} // namespace crypto

} // namespace zell::dvcprx::rdx_tarvo
