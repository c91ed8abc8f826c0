// hasha1.cpp - SHA-1 (FIPS 180-4): the portable block function (80 rounds over
// five 32-bit words, the message schedule a rolling window of 16 words), its
// slot, and the public functions.
#include "smf/hasha_internal.h"

namespace {

// Supplies SHA-1's block function and ties it to the templates shared by the SHA family. The
// public functions instantiate those templates with Sha1, which names the context type, digest
// size, initial words and block function. Sha1::Blocks calls through the atomic pointer
// haSha1Blocks, so the portable code and the SHA-instruction code are interchangeable and must
// give the same hash for the same blocks.
constexpr uint32_t Rotl(uint32_t x, unsigned n) { return x << n | x >> (32 - n); }

} // namespace

// Updates hash in place after each 64-byte block, so consecutive blocks chain; with blocks at 0 it
// stays unchanged.
void HaSha1BlocksPortable(uint32_t *hash, const uint8_t *data, size_t blocks) {
    for (; blocks > 0; --blocks, data += 64) {
        uint32_t w[16];
        for (int t = 0; t < 16; ++t) {
            w[t] = hasha::LoadBig<uint32_t>(data + 4 * t);
        }
        uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3], e = hash[4];
#pragma GCC unroll 80
        for (int t = 0; t < 80; ++t) {
            if (t >= 16) {
                // Slot t & 15 still holds word t - 16 when it is read, then takes word t. For t =
                // 16 the inputs are slots 13, 8, 2 and 0.
                w[t & 15] = Rotl(w[(t - 3) & 15] ^ w[(t - 8) & 15] ^ w[(t - 14) & 15] ^ w[t & 15], 1);
            }
            uint32_t f;
            uint32_t k;
            if (t < 20) {
                f = d ^ (b & (c ^ d));
                k = 0x5A827999;
            } else if (t < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (t < 60) {
                // Majority: a result bit is set when at least two of b, c and d have it set.
                f = (b & c) | (d & (b | c));
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            // Taken before the shift below, since it needs the old a and e.
            const uint32_t temp = Rotl(a, 5) + f + e + k + w[t & 15];
            e = d;
            d = c;
            c = Rotl(b, 30);
            b = a;
            a = temp;
        }
        hash[0] += a;
        hash[1] += b;
        hash[2] += c;
        hash[3] += d;
        hash[4] += e;
    }
}

std::atomic<HaShaBlocksFn> haSha1Blocks{hasha::ChooseBlocks<haSha1Blocks, HaSha1BlocksPortable, HaSha1BlocksShaNi>};

namespace {

struct Sha1 {
    using Context = HaSHA1Context;
    using Word = uint32_t;
    static constexpr size_t kDigestBytes = 20;
    static constexpr uint32_t kInitial[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    static void Blocks(uint32_t *hash, const uint8_t *data, size_t blocks) {
        // The relaxed load reads the pointer whole but orders no other memory, so a replacement
        // function must not rely on data published along with it.
        haSha1Blocks.load(std::memory_order_relaxed)(hash, data, blocks);
    }
};

} // namespace

int32_t haSHA1Reset(HaSHA1Context *ctx) { return hasha::Reset<Sha1>(ctx); }

int32_t haSHA1Input(HaSHA1Context *ctx, const uint8_t *data, uint32_t len) {
    return hasha::Input<Sha1>(ctx, data, len);
}

int32_t haSHA1Result(HaSHA1Context *ctx, uint8_t digest[20]) { return hasha::Result<Sha1>(ctx, digest); }

void haSHA1ProcessMessageBlock(HaSHA1Context *ctx) { hasha::ProcessMessageBlock<Sha1>(ctx); }
