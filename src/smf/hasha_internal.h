// hasha_internal.h - the state rules shared by SHA-1, SHA-256, SHA-384 and
// SHA-512, written once around each algorithm's block function.
//
// An algorithm A supplies: Context (an HaShaContextT), Word, kDigestBytes,
// kInitial (the initial hash words) and Blocks(hash, data, count), which runs
// count whole blocks through the compression function.  Input feeds whole
// blocks straight from the caller's data and keeps only the remainder in the
// context, so memory stays constant and long inputs take the fast path.
#ifndef SMF_HASHA_INTERNAL_H
#define SMF_HASHA_INTERNAL_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "smf/hadigest.h"

// Block functions of SHA-1 and SHA-256: a portable one each and one built on
// the processor's SHA instructions.  The digest functions call through the
// slots haSha1Blocks and haSha256Blocks, which pick one on their first call;
// tests and benchmarks may set them.
using HaShaBlocksFn = void (*)(uint32_t *hash, const uint8_t *data, size_t blocks);
void HaSha1BlocksPortable(uint32_t *hash, const uint8_t *data, size_t blocks);
void HaSha1BlocksShaNi(uint32_t *hash, const uint8_t *data, size_t blocks);
void HaSha256BlocksPortable(uint32_t *hash, const uint8_t *data, size_t blocks);
void HaSha256BlocksShaNi(uint32_t *hash, const uint8_t *data, size_t blocks);
bool HaCpuHasShaNi();
// The instructions the SHA block functions are compiled for, function by function.
#define HA_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))
extern std::atomic<HaShaBlocksFn> haSha1Blocks;
extern std::atomic<HaShaBlocksFn> haSha256Blocks;

namespace hasha {

// Round constants of SHA-256, shared by both block functions.
inline constexpr uint32_t kSha256K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// What a slot holds until its first call: the choice for this processor,
// which it stores in the slot and runs.
template <std::atomic<HaShaBlocksFn> &Slot, HaShaBlocksFn Portable, HaShaBlocksFn ShaNi>
void ChooseBlocks(uint32_t *hash, const uint8_t *data, size_t blocks) {
    const HaShaBlocksFn fn = HaCpuHasShaNi() ? ShaNi : Portable;
    Slot.store(fn, std::memory_order_relaxed);
    fn(hash, data, blocks);
}

constexpr int32_t SHA_SUCCESS = 0;
constexpr int32_t SHA_NULL = 1;        // also: the bit counter overflowed
constexpr int32_t SHA_STATE_ERROR = 3; // input after the digest was computed

template <typename Word> inline Word LoadBig(const uint8_t *p) {
    Word w = 0;
    for (size_t i = 0; i < sizeof(Word); ++i) {
        w = static_cast<Word>(w << 8 | p[i]);
    }
    return w;
}

template <typename Word> inline void StoreBig(uint8_t *p, Word w) {
    for (size_t i = sizeof(Word); i-- > 0;) {
        p[i] = static_cast<uint8_t>(w);
        w = static_cast<Word>(w >> 8);
    }
}

template <typename Word> constexpr Word Rotr(Word x, unsigned n) {
    return static_cast<Word>(x >> n | x << (sizeof(Word) * 8 - n));
}

// Adds len bytes to the two-word bit counter; false when it would overflow
// (2^64 bits for 32-bit words, 2^128 for 64-bit ones).
template <typename Context> bool AddLength(Context *c, uint32_t len) {
    using Word = decltype(c->lengthLow);
    const uint64_t bits = static_cast<uint64_t>(len) << 3;
    Word addHigh = 0;
    if constexpr (sizeof(Word) < sizeof(uint64_t)) {
        addHigh = static_cast<Word>(bits >> 32);
    }
    const Word low = static_cast<Word>(c->lengthLow + static_cast<Word>(bits));
    const Word carry = low < c->lengthLow ? 1 : 0;
    Word high = 0;
    if (__builtin_add_overflow(c->lengthHigh, addHigh, &high) || __builtin_add_overflow(high, carry, &high)) {
        return false;
    }
    c->lengthLow = low;
    c->lengthHigh = high;
    return true;
}

template <class A> int32_t Reset(typename A::Context *c) {
    if (c == nullptr) {
        return SHA_NULL;
    }
    std::memset(c, 0, sizeof(*c));
    std::memcpy(c->intermediateHash, A::kInitial, sizeof(c->intermediateHash));
    return SHA_SUCCESS;
}

template <class A> void ProcessMessageBlock(typename A::Context *c) {
    if (c == nullptr) {
        return;
    }
    A::Blocks(c->intermediateHash, c->messageBlock, 1);
    c->messageBlockIndex = 0;
}

template <class A> int32_t Input(typename A::Context *c, const uint8_t *data, uint32_t len) {
    constexpr uint32_t kBlock = sizeof(c->messageBlock);
    if (len == 0) {
        return SHA_SUCCESS;
    }
    if (c == nullptr || data == nullptr) {
        return SHA_NULL;
    }
    if (c->computed != 0) {
        c->corrupted = SHA_STATE_ERROR;
        return SHA_STATE_ERROR;
    }
    if (c->corrupted != 0) {
        return c->corrupted;
    }
    if (!AddLength(c, len)) {
        // Nothing of this call is digested: the digest could not be the
        // standard one any more, so every later call reports the failure.
        c->corrupted = SHA_NULL;
        return SHA_NULL;
    }
    uint32_t index = static_cast<uint32_t>(c->messageBlockIndex) % kBlock;
    if (index != 0) {
        const uint32_t take = len < kBlock - index ? len : kBlock - index;
        std::memcpy(c->messageBlock + index, data, take);
        data += take;
        len -= take;
        index += take;
        if (index < kBlock) {
            c->messageBlockIndex = static_cast<int32_t>(index);
            return SHA_SUCCESS;
        }
        A::Blocks(c->intermediateHash, c->messageBlock, 1);
    }
    if (len >= kBlock) {
        A::Blocks(c->intermediateHash, data, len / kBlock);
        data += len / kBlock * kBlock;
        len %= kBlock;
    }
    std::memcpy(c->messageBlock, data, len);
    c->messageBlockIndex = static_cast<int32_t>(len);
    return SHA_SUCCESS;
}

// 0x80, zeros, and the bit count big-endian in the last two words' bytes;
// an extra block when the count does not fit behind the 0x80.
template <class A> void Pad(typename A::Context *c) {
    using Word = typename A::Word;
    constexpr uint32_t kBlock = sizeof(c->messageBlock);
    constexpr uint32_t kLengthAt = kBlock - 2 * sizeof(Word);
    uint32_t index = static_cast<uint32_t>(c->messageBlockIndex) % kBlock;
    c->messageBlock[index++] = 0x80;
    if (index > kLengthAt) {
        std::memset(c->messageBlock + index, 0, kBlock - index);
        A::Blocks(c->intermediateHash, c->messageBlock, 1);
        index = 0;
    }
    std::memset(c->messageBlock + index, 0, kLengthAt - index);
    StoreBig<Word>(c->messageBlock + kLengthAt, c->lengthHigh);
    StoreBig<Word>(c->messageBlock + kLengthAt + sizeof(Word), c->lengthLow);
    A::Blocks(c->intermediateHash, c->messageBlock, 1);
}

template <class A> int32_t Result(typename A::Context *c, uint8_t *digest) {
    using Word = typename A::Word;
    if (c == nullptr || digest == nullptr) {
        return SHA_NULL;
    }
    if (c->corrupted != 0) {
        return c->corrupted;
    }
    if (c->computed == 0) {
        Pad<A>(c);
        // The message is gone; only the hash words stay, for a repeated Result.
        std::memset(c->messageBlock, 0, sizeof(c->messageBlock));
        c->messageBlockIndex = 0;
        c->lengthLow = 0;
        c->lengthHigh = 0;
        c->computed = 1;
    }
    for (size_t i = 0; i < A::kDigestBytes / sizeof(Word); ++i) {
        StoreBig<Word>(digest + i * sizeof(Word), c->intermediateHash[i]);
    }
    return SHA_SUCCESS;
}

// The SHA-2 compression function over whole blocks, for 32-bit (SHA-256) and
// 64-bit (SHA-384, SHA-512) words.  R supplies Word, kRounds, kK (the round
// constants) and the rotation counts of the four sigma functions.
template <class R> void Sha2Blocks(typename R::Word *hash, const uint8_t *data, size_t blocks) {
    using Word = typename R::Word;
    for (; blocks > 0; --blocks, data += 16 * sizeof(Word)) {
        Word w[16];
        for (int t = 0; t < 16; ++t) {
            w[t] = LoadBig<Word>(data + t * sizeof(Word));
        }
        Word a = hash[0], b = hash[1], c = hash[2], d = hash[3];
        Word e = hash[4], f = hash[5], g = hash[6], h = hash[7];
#pragma GCC unroll 80
        for (int t = 0; t < R::kRounds; ++t) {
            if (t >= 16) {
                const Word w15 = w[(t - 15) & 15];
                const Word w2 = w[(t - 2) & 15];
                const Word s0 = Rotr(w15, R::kS0[0]) ^ Rotr(w15, R::kS0[1]) ^ (w15 >> R::kS0[2]);
                const Word s1 = Rotr(w2, R::kS1[0]) ^ Rotr(w2, R::kS1[1]) ^ (w2 >> R::kS1[2]);
                w[t & 15] += s0 + w[(t - 7) & 15] + s1;
            }
            const Word sum1 = Rotr(e, R::kSum1[0]) ^ Rotr(e, R::kSum1[1]) ^ Rotr(e, R::kSum1[2]);
            const Word t1 = h + sum1 + (g ^ (e & (f ^ g))) + R::kK[t] + w[t & 15];
            const Word sum0 = Rotr(a, R::kSum0[0]) ^ Rotr(a, R::kSum0[1]) ^ Rotr(a, R::kSum0[2]);
            const Word t2 = sum0 + ((a & b) | (c & (a | b)));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        hash[0] += a;
        hash[1] += b;
        hash[2] += c;
        hash[3] += d;
        hash[4] += e;
        hash[5] += f;
        hash[6] += g;
        hash[7] += h;
    }
}

} // namespace hasha

#endif
