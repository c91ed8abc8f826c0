// Shared by the SSL layer's fuzz targets: the abort that reports a broken
// invariant, and NUL-separated pieces of an input, each in its own heap
// allocation so that a read past its end is seen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace sslfuzz {

inline void Check(bool ok) {
    if (!ok)
        std::abort();
}

// The next piece of the input up to a NUL byte or its end; the caller
// frees it.
inline char *NextPiece(const uint8_t *&data, size_t &size) {
    const uint8_t *end = static_cast<const uint8_t *>(std::memchr(data, 0, size));
    size_t len = end != nullptr ? static_cast<size_t>(end - data) : size;
    char *piece = static_cast<char *>(std::malloc(len + 1));
    std::memcpy(piece, data, len);
    piece[len] = '\0';
    data += end != nullptr ? len + 1 : len;
    size -= end != nullptr ? len + 1 : len;
    return piece;
}

} // namespace sslfuzz
