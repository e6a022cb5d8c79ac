#pragma once
// Throwaway administration credentials of the provisioned forms, made at run time.
#include <random>
#include <string>

namespace accessortest {

struct Credentials {
    std::string user;
    std::string code;
    std::string secret;
};

inline std::string randomText(std::mt19937& rng, const std::string& alphabet, std::size_t length) {
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string out;
    for (std::size_t i = 0; i < length; ++i)
        out += alphabet[pick(rng)];
    return out;
}

// The letters of the user name never spell a word of a trace line.
inline Credentials makeCredentials() {
    std::mt19937 rng(std::random_device{}());
    return {randomText(rng, "jqxz", 4), randomText(rng, "0123456789", 6),
            randomText(rng, "abcdefghijklmnopqrstuvwxyz0123456789", 20)};
}

} // namespace accessortest
