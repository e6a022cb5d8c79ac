#pragma once
// Helpers of the credential tests: hex, throwaway credentials, scoped environment.

#include "credential/credential.h"
#include "platform/sim/engine.h"

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace credential_test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes fromHex(const std::string& hex) {
    Bytes bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

inline std::string toHex(const std::uint8_t* data, std::size_t length) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (std::size_t i = 0; i < length; ++i) {
        hex += kDigits[data[i] >> 4];
        hex += kDigits[data[i] & 0xF];
    }
    return hex;
}
template <typename Container> std::string toHex(const Container& c) {
    return toHex(reinterpret_cast<const std::uint8_t*>(c.data()), c.size());
}

// Random text over an alphabet; every run makes new throwaway credentials.
inline std::string randomText(std::size_t length, const std::string& alphabet) {
    static std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string text;
    for (std::size_t i = 0; i < length; ++i)
        text += alphabet[pick(engine)];
    return text;
}

using zell::platform::sim::Credentials;
using zell::platform::sim::throwawayCredentials;

inline void setEnv(const char* name, const std::optional<std::string>& value) {
#if defined(_WIN32)
    _putenv_s(name, value ? value->c_str() : ""); // "" removes the variable
#else
    if (value) {
        setenv(name, value->c_str(), 1);
    } else {
        unsetenv(name);
    }
#endif
}

// Sets (or removes) an environment variable and puts the old value back on scope exit.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value) : mName(name) {
        if (const char* old = std::getenv(name)) mOld = old;
        setEnv(name, value);
    }
    ~ScopedEnv() { setEnv(mName, mOld); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* mName;
    std::optional<std::string> mOld;
};

inline void applyTimeZone() {
#if defined(_WIN32)
    _tzset();
#else
    tzset();
#endif
}

// A local time zone for the scope of a test, restored after.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& tz) {
        mEnv.emplace("TZ", tz);
        applyTimeZone();
    }
    ~ScopedTimeZone() {
        mEnv.reset();
        applyTimeZone();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<ScopedEnv> mEnv;
};

} // namespace credential_test
