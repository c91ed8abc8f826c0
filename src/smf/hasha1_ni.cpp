// hasha1_ni.cpp - the SHA-1 block function on the processor's SHA
// instructions.  Only this function is compiled for them (target attribute),
// and it is called only where HaCpuHasShaNi() said they exist.
//
// A, B, C, D live in one register (A in the highest word), E in the highest
// word of another; each sha1rnds4 runs four rounds, and sha1nexte derives
// the next E from the A of four rounds before, adding the next four message
// words to it.  The schedule is four registers of four words.
#include <immintrin.h>

#include "smf/hasha_internal.h"

HA_SHA_TARGET void HaSha1BlocksShaNi(uint32_t *hash, const uint8_t *data, size_t blocks) {
    // The whole 16 bytes reversed: big-endian words, the first in the highest lane.
    const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(hash)), 0x1B);
    __m128i e = _mm_set_epi32(static_cast<int>(hash[4]), 0, 0, 0);

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abcdStart = abcd;
        const __m128i eStart = e;
        __m128i abcdBefore = abcd;
        __m128i m[4];
#pragma GCC unroll 20
        for (int g = 0; g < 20; ++g) {
            // m[g % 4] becomes the words 4g .. 4g+3 of the schedule.
            if (g < 4) {
                m[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * g)), reverse);
            } else {
                const __m128i x = _mm_xor_si128(_mm_sha1msg1_epu32(m[g % 4], m[(g + 1) % 4]), m[(g + 2) % 4]);
                m[g % 4] = _mm_sha1msg2_epu32(x, m[(g + 3) % 4]);
            }
            const __m128i ew = g == 0 ? _mm_add_epi32(e, m[0]) : _mm_sha1nexte_epu32(abcdBefore, m[g % 4]);
            abcdBefore = abcd;
            switch (g / 5) { // the round function and constant: an immediate operand
            case 0:
                abcd = _mm_sha1rnds4_epu32(abcd, ew, 0);
                break;
            case 1:
                abcd = _mm_sha1rnds4_epu32(abcd, ew, 1);
                break;
            case 2:
                abcd = _mm_sha1rnds4_epu32(abcd, ew, 2);
                break;
            default:
                abcd = _mm_sha1rnds4_epu32(abcd, ew, 3);
                break;
            }
        }
        e = _mm_sha1nexte_epu32(abcdBefore, eStart);
        abcd = _mm_add_epi32(abcd, abcdStart);
    }

    _mm_storeu_si128(reinterpret_cast<__m128i *>(hash), _mm_shuffle_epi32(abcd, 0x1B));
    hash[4] = static_cast<uint32_t>(_mm_extract_epi32(e, 3));
}
