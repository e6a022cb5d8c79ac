#pragma once
// Clearing of key material and plaintext left in local buffers.

#include <cstddef>

namespace zell::dvcprx::rdx_tarvo::crypto {

// Volatile stores, so that the compiler keeps them although the buffer is dead afterwards.
inline void wipe(void* data, std::size_t length) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < length; ++i)
        p[i] = 0;
}

} // namespace zell::dvcprx::rdx_tarvo::crypto
