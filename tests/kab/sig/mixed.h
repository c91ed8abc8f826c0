// Test data of the signature tests: bytes that hardly compress, the same in
// every run for the same seed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace sigtest {

inline std::string Mixed(std::size_t count, std::uint32_t seed = 7) {
    std::string bytes(count, '\0');
    std::uint32_t state = seed;
    for (char &c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

} // namespace sigtest
