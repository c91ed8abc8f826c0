// hamd5.cpp - MD5 (RFC 1321) in the structure of the RFC's reference design:
// init, update through a 64-byte buffer, final with PADDING and the bit
// count, transform of one block, encode of the state words.
#include <cstring>

#include "smf/hadigest.h"

namespace {

// Hashes a message that may arrive in pieces of any length. haMD5Update collects bytes in the
// context's buffer and passes each full 64-byte block to haMD5Transform, which folds it into the
// four state words. The bit count doubles as the fill position of the buffer, so the two cannot
// drift apart. haMD5Final sends the padding and the length through haMD5Update too, then writes
// the state out and wipes the context, so haMD5Init must precede every message.
constexpr uint8_t PADDING[64] = {0x80};

// floor(abs(sin(i + 1)) * 2^32)
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Rotation of each step, four per round.
constexpr unsigned kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must lie in 1 to 31, since 0 would shift by the full 32 bits, which is undefined; kShift holds
// 4 to 23.
constexpr uint32_t Rotl(uint32_t x, unsigned n) { return x << n | x >> (32 - n); }

// Built byte by byte, so neither host byte order nor alignment matters: 01 02 03 04 gives
// 0x04030201. The casts come first because shifting a promoted int by 24 could reach its sign bit.
uint32_t LoadLittle(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

void haMD5Init(HaMD5Context *ctx) {
    if (ctx == nullptr) {
        return;
    }
    std::memset(ctx, 0, sizeof(*ctx));
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
}

void haMD5Transform(uint32_t state[4], const uint8_t block[64]) {
    if (state == nullptr || block == nullptr) {
        return;
    }
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        x[i] = LoadLittle(block + 4 * i);
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
#pragma GCC unroll 64
    for (int i = 0; i < 64; ++i) {
        uint32_t f;
        int g;
        switch (i / 16) {
        case 0:
            // Takes the bit of c where b is set and that of d elsewhere, without needing a
            // complement.
            f = d ^ (b & (c ^ d));
            g = i;
            break;
        case 1:
            f = c ^ (d & (b ^ c));
            // Each round reads the 16 words in its own order: i = 16, 17, 18 give words 1, 6, 11.
            g = (5 * i + 1) % 16;
            break;
        case 2:
            f = b ^ c ^ d;
            g = (3 * i + 5) % 16;
            break;
        default:
            f = c ^ (b | ~d);
            g = (7 * i) % 16;
            break;
        }
        // Must be computed before the variables move on, as it needs the old a and the f made from
        // the old b, c and d. The sum wraps modulo 2^32, as MD5 requires.
        const uint32_t sum = a + f + kT[i] + x[g];
        a = d;
        d = c;
        c = b;
        b = b + Rotl(sum, kShift[i / 16][i % 4]);
    }
    // The block's result is added to the state it started from, so each block depends on those
    // before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

void haMD5Update(HaMD5Context *ctx, const uint8_t *data, uint32_t len) {
    if (ctx == nullptr || data == nullptr || len == 0) {
        return;
    }
    // Bits to bytes, modulo 64: after 70 bytes the count is 560, and 560 >> 3 & 0x3F gives
    // position 6.
    uint32_t index = ctx->count[0] >> 3 & 0x3F;
    // The bit count is kept modulo 2^64, as the standard pads it.
    const uint32_t lowBits = len << 3;
    ctx->count[0] += lowBits;
    // A sum smaller than what was added means the low word wrapped, so one is carried.
    if (ctx->count[0] < lowBits) {
        ++ctx->count[1];
    }
    // These are the three bits that len << 3 pushed out: a len of 0x20000000 adds 0 to the low
    // word and 1 here.
    ctx->count[1] += len >> 29;

    uint32_t i = 0;
    const uint32_t partLen = 64 - index;
    // Equality counts as full, so the buffer never stays at 64 bytes and index remains within 0 to
    // 63.
    if (len >= partLen) {
        std::memcpy(ctx->buffer + index, data, partLen);
        haMD5Transform(ctx->state, ctx->buffer);
        // Whole blocks are read straight from the caller's data; i never exceeds len, so len - i
        // cannot wrap.
        for (i = partLen; len - i >= 64; i += 64) {
            haMD5Transform(ctx->state, data + i);
        }
        index = 0;
    }
    std::memcpy(ctx->buffer + index, data + i, len - i);
}

void haEncode(uint8_t *out, const uint32_t *words, uint32_t len) {
    if (out == nullptr || words == nullptr) {
        return;
    }
    // A tail shorter than four bytes would not be written.
    for (uint32_t i = 0; i + 4 <= len; i += 4) {
        const uint32_t w = words[i / 4];
        out[i] = static_cast<uint8_t>(w);
        out[i + 1] = static_cast<uint8_t>(w >> 8);
        out[i + 2] = static_cast<uint8_t>(w >> 16);
        out[i + 3] = static_cast<uint8_t>(w >> 24);
    }
}

void haMD5Final(uint8_t digest[16], HaMD5Context *ctx) {
    if (digest == nullptr || ctx == nullptr) {
        return;
    }
    uint8_t bits[8];
    // Saved before padding, because the haMD5Update calls below advance the count.
    haEncode(bits, ctx->count, 8);
    const uint32_t index = ctx->count[0] >> 3 & 0x3F;
    // Fills up to byte 56, leaving eight for the length, and adds at least one byte: index 55
    // gives 1, while index 56 gives 64, the whole of PADDING.
    const uint32_t padLen = index < 56 ? 56 - index : 120 - index;
    haMD5Update(ctx, PADDING, padLen);
    // These eight bytes complete the block, so the last transform runs inside this call.
    haMD5Update(ctx, bits, 8);
    haEncode(digest, ctx->state, 16);
    // The state says something about the message: leave nothing of it.
    std::memset(ctx, 0, sizeof(*ctx));
}
