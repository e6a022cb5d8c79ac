// The administration credential token and its minute key.
#include "credential/credential.h"
#include "credential/wipe.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>
#include <time.h> // tzset, _tzset

namespace zell::dvcprx::rdx_tarvo {
namespace {

constexpr unsigned kEffectiveKeyBits = 40;
constexpr std::size_t kBlock = 8;

// Appends value in decimal, zero-padded to width characters (a sign counts); any int fits.
char* appendPadded(char* out, long long value, int width) {
    char digits[24];
    const char* const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const char* first = digits;
    if (*first == '-') *out++ = *first++;
    for (auto length = end - digits; length < width; ++length)
        *out++ = '0';
    return std::copy(first, end, out);
}

// memcpy that also takes the null data of an empty view.
void copyBytes(void* to, const char* from, std::size_t length) {
    if (length > 0) std::memcpy(to, from, length);
}

bool toLocalTime(std::time_t when, std::tm& local) {
    // Neither run-time library re-reads TZ in the reentrant conversion: a zone changed while
    // the process runs would be missed. tzset rewrites the library's zone state, so the
    // module's and the simulated engine's threads take turns.
    static std::mutex* const mutex = new std::mutex; // never destroyed: used until the last thread ends
    std::lock_guard<std::mutex> lock(*mutex);
#if defined(_WIN32)
    // Not localtime_s: mingw's finds it in msvcrt at run time (GetModuleHandle, under the
    // loader lock), which a library's unload may hold while it waits for this very thread.
    // msvcrt's localtime keeps its result per thread, and the lock keeps the zone still.
    _tzset();
    const std::tm* broken = std::localtime(&when);
    if (broken == nullptr) return false;
    local = *broken;
    return true;
#else
    tzset();
    return localtime_r(&when, &local) != nullptr;
#endif
}

} // namespace

TokenKey deriveTokenKeyFromStamp(std::string_view code, std::string_view stamp) {
    code = code.substr(0, std::min(code.size(), kTokenInputLimit));
    // Code and stamp side by side, no separator; the stamp is normally 12 digits.
    char text[kTokenInputLimit + 64];
    stamp = stamp.substr(0, std::min(stamp.size(), sizeof text - kTokenInputLimit));
    copyBytes(text, code.data(), code.size());
    copyBytes(text + code.size(), stamp.data(), stamp.size());
    const TokenKey key = crypto::md5(text, code.size() + stamp.size());
    crypto::wipe(text, sizeof text);
    return key;
}

TokenKey deriveTokenKeyAt(std::string_view code, std::time_t when) {
    std::tm local{};
    // A time the run-time library cannot break down keeps the zeroed fields: still a key.
    if (!toLocalTime(when, local)) local = std::tm{};
    char stamp[64];
    char* end = appendPadded(stamp, static_cast<long long>(local.tm_year) + 1900, 4);
    end = appendPadded(end, static_cast<long long>(local.tm_mon) + 1, 2);
    end = appendPadded(end, local.tm_mday, 2);
    end = appendPadded(end, local.tm_hour, 2);
    end = appendPadded(end, local.tm_min, 2);
    return deriveTokenKeyFromStamp(code, std::string_view(stamp, static_cast<std::size_t>(end - stamp)));
}

TokenKey deriveTokenKey(std::string_view code, int offsetMinutes) {
    // In 64 bits, then held to what time_t can carry.
    using Limits = std::numeric_limits<std::time_t>;
    const long long now = static_cast<long long>(std::time(nullptr));
    const long long shift = static_cast<long long>(offsetMinutes) * 60;
    long long when = now + shift;
    if (when > static_cast<long long>(Limits::max())) when = static_cast<long long>(Limits::max());
    if (when < static_cast<long long>(Limits::lowest())) when = static_cast<long long>(Limits::lowest());
    return deriveTokenKeyAt(code, static_cast<std::time_t>(when));
}

bool buildCredentialTokenWithKey(std::string_view user, const TokenKey& key, std::string_view secret,
                                 std::uint8_t* buffer, std::size_t& capacity) {
    user = user.substr(0, std::min(user.size(), kTokenInputLimit));
    secret = secret.substr(0, std::min(secret.size(), kTokenInputLimit));
    const std::size_t tokenLength = credentialTokenLength(user, secret);
    if (buffer == nullptr || capacity < tokenLength) return false;

    copyBytes(buffer, user.data(), user.size());
    buffer[user.size()] = '+';
    const crypto::Rc2 cipher(key.data(), key.size(), kEffectiveKeyBits);
    std::uint8_t* out = buffer + user.size() + 1;
    for (std::size_t at = 0; at < secret.size(); at += kBlock, out += kBlock) {
        // The last block is filled up with zero bytes.
        std::uint8_t block[kBlock] = {};
        copyBytes(block, secret.data() + at, std::min(kBlock, secret.size() - at));
        cipher.encryptBlock(block, out);
        crypto::wipe(block, sizeof block);
    }
    capacity = tokenLength;
    return true;
}

bool buildCredentialToken(std::string_view user, std::string_view code, std::string_view secret,
                          std::uint8_t* buffer, std::size_t& capacity) {
    TokenKey key = deriveTokenKey(code, 0);
    const bool built = buildCredentialTokenWithKey(user, key, secret, buffer, capacity);
    crypto::wipe(key.data(), key.size());
    return built;
}

} // namespace zell::dvcprx::rdx_tarvo
