// Code tables of the LZH bit format (RFC 1951), shared by the compressor and
// the decoder (internal).
//
// Literal/length symbols: 0-255 bytes, 256 the end of a block, 257-285 the
// lengths 3 to 258 with their extra bits.  Distance symbols 0-29: distances
// 1 to 24,577.  Code-length symbols 0-15 are lengths, 16 repeats the last
// length 3-6 times, 17 and 18 write 3-10 and 11-138 zeros.
#ifndef CS_LZHCODES_H
#define CS_LZHCODES_H

#include <array>
#include <cstdint>

constexpr int LZH_LITERALS = 256;
constexpr int LZH_END_BLOCK = 256;
constexpr int LZH_LENGTH_CODES = 29;
constexpr int LZH_LIT_CODES_MAX = LZH_LITERALS + 1 + LZH_LENGTH_CODES; // 286: a header may announce
constexpr int LZH_FIXED_LIT_CODES = LZH_LIT_CODES_MAX + 2;             // 288, two never used
constexpr int LZH_DIST_CODES_MAX = 30;
constexpr int LZH_CLEN_CODES = 19;
constexpr int LZH_MAX_BITS = 15;     // longest literal/length or distance code
constexpr int LZH_MAX_CLEN_BITS = 7; // longest code-length code
constexpr int LZH_FIXED_DIST_BITS = 5;

constexpr unsigned LZH_MIN_MATCH = 3;
constexpr unsigned LZH_MAX_MATCH = 258;

// First length of each length code and its extra bits.
inline constexpr std::uint16_t LZH_LEN_BASE[LZH_LENGTH_CODES] = {
    3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr std::uint8_t LZH_LEN_EXTRA[LZH_LENGTH_CODES] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                                 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

// First distance of each distance code and its extra bits.
inline constexpr std::uint16_t LZH_DIST_BASE[LZH_DIST_CODES_MAX] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr std::uint8_t LZH_DIST_EXTRA[LZH_DIST_CODES_MAX] = {
    0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Code-length symbols 16, 17, 18: extra bits and the smallest count of each.
constexpr int LZH_CLEN_REPEAT = 16;
constexpr int LZH_CLEN_ZEROS_SHORT = 17;
constexpr int LZH_CLEN_ZEROS_LONG = 18;
inline constexpr std::uint8_t LZH_CLEN_RUN_EXTRA[3] = {2, 3, 7};
inline constexpr std::uint8_t LZH_CLEN_RUN_BASE[3] = {3, 3, 11};

// The order in which a dynamic block sends the code-length code lengths.
inline constexpr std::uint8_t LZH_CLEN_ORDER[LZH_CLEN_CODES] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                11, 4,  12, 3, 13, 2, 14, 1, 15};

// Length of a literal/length symbol in the fixed code (all distances: 5).
constexpr int LzhFixedLitLength(int sym) { return sym < 144 ? 8 : sym < 256 ? 9 : sym < 280 ? 7 : 8; }

// The stream sends a code from its first bit on: codes are kept bit-reversed.
// Each byte with its bits in reverse order.
inline constexpr std::array<std::uint8_t, 256> LZH_REVERSED_BYTES = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned byte = 0; byte < 256; ++byte) {
        unsigned reversed = 0;
        for (int bit = 0; bit < 8; ++bit) {
            reversed |= ((byte >> bit) & 1u) << (7 - bit);
        }
        table[byte] = static_cast<std::uint8_t>(reversed);
    }
    return table;
}();

// The low `len` bits of code (len up to 16), last bit first: two byte
// lookups instead of a step per bit, since tables reverse every code of
// every block.
constexpr unsigned LzhBitReverse(unsigned code, int len) {
    const unsigned reversed = (unsigned{LZH_REVERSED_BYTES[code & 0xFF]} << 8) | LZH_REVERSED_BYTES[(code >> 8) & 0xFF];
    return reversed >> (16 - len);
}

#endif
