// CRC-32 handles and the table kernel: reflected CRC-32, polynomial
// 0xEDB88320, eight table lookups per eight bytes.
#include "cs/cscrc32.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace {

// Four bytes as a little-endian word, whatever the host's byte order.
std::uint32_t Load32(const unsigned char *p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

} // namespace

std::uint32_t CRC32BufTable(std::uint32_t crc, const unsigned char *buf, std::uint32_t len) {
    const auto &t = crc32_slices;
    for (; len >= CRC32_SLICES; len -= CRC32_SLICES, buf += CRC32_SLICES) {
        const std::uint32_t lo = crc ^ Load32(buf);
        const std::uint32_t hi = Load32(buf + 4);
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^ t[3][hi & 0xFF] ^
              t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    }
    for (; len > 0; --len, ++buf) {
        crc = (crc >> 8) ^ crc32_tab[(crc ^ *buf) & 0xFF];
    }
    return crc;
}

namespace {

// a times b modulo the polynomial, both reflected (bit 31 is x^0).
constexpr std::uint32_t MulMod(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (std::uint32_t bit = 1u << 31; bit != 0; bit >>= 1) {
        if (a & bit)
            product ^= b;
        b = (b & 1) ? (b >> 1) ^ CRC32_POLY : b >> 1;
    }
    return product;
}

// x^(2^k) modulo the polynomial, reflected: enough powers for the bits of
// a 64-bit length of bytes (8 = 2^3 bits each).
constexpr std::array<std::uint32_t, 67> MakeSquares() {
    std::array<std::uint32_t, 67> squares{};
    squares[0] = 1u << 30; // x^1
    for (std::size_t k = 1; k < squares.size(); ++k)
        squares[k] = MulMod(squares[k - 1], squares[k - 1]);
    return squares;
}
constexpr std::array<std::uint32_t, 67> kSquares = MakeSquares();

} // namespace

std::uint32_t CRC32Combine(std::uint32_t crc1, std::uint32_t crc2, std::uint64_t len2) {
    // x^(8 len2), from the squares that the bits of len2 name.
    std::uint32_t shift = 1u << 31; // x^0
    for (std::size_t k = 3; len2 != 0; len2 >>= 1, ++k)
        if (len2 & 1)
            shift = MulMod(kSquares[k], shift);
    return MulMod(shift, crc1) ^ crc2;
}

std::uint32_t CRC32Buf(std::uint32_t crc, const unsigned char *buf, std::uint32_t len) {
    // Decided once, on first use; the answer never changes in a process.
    static const bool fold = CRC32FoldSupported();
    return fold ? CRC32BufFold(crc, buf, len) : CRC32BufTable(crc, buf, len);
}

CsCrc32Handle *CRC32NewHandle(std::uint32_t segLen) {
    auto *h = static_cast<CsCrc32Handle *>(std::malloc(sizeof(CsCrc32Handle)));
    if (h != nullptr) {
        *h = CsCrc32Handle{CRC32_INIT, 0, segLen == 0 ? CRC32_DEFAULT_SEGMENT : segLen, 0};
    }
    return h;
}

std::uint32_t CRC32HBuffer(CsCrc32Handle *h, const unsigned char *buf, std::uint32_t len, int stopAtSegment) {
    if (h == nullptr) {
        return 0;
    }
    if (stopAtSegment != 0) {
        len = std::min(len, h->segLen - h->pos);
    }
    h->crc = CRC32Buf(h->crc, buf, len);
    h->pos = static_cast<std::uint32_t>((static_cast<std::uint64_t>(h->pos) + len) % h->segLen);
    h->count += len;
    return len;
}

std::uint32_t CRC32FreeHandle(CsCrc32Handle *h) {
    if (h == nullptr) {
        return 0;
    }
    std::uint32_t crc = ~h->crc;
    std::free(h);
    return crc;
}
