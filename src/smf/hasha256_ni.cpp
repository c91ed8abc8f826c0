// hasha256_ni.cpp - the SHA-256 block function on the processor's SHA
// instructions.  Only this function is compiled for them (target attribute),
// and it is called only where HaCpuHasShaNi() said they exist.
//
// The instructions keep the eight working words in two registers, ABEF and
// CDGH; each sha256rnds2 runs two rounds.  The message schedule is kept as
// four registers of four words, extended with sha256msg1 and sha256msg2.
#include <immintrin.h>

#include "smf/hasha_internal.h"

HA_SHA_TARGET void HaSha256BlocksShaNi(uint32_t *hash, const uint8_t *data, size_t blocks) {
    // Byte order of each 32-bit word reversed: the message is big-endian.
    const __m128i swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    const __m128i *k = reinterpret_cast<const __m128i *>(hasha::kSha256K);

    // hash[0..3] = A B C D and hash[4..7] = E F G H, into ABEF and CDGH.
    __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(hash)), 0xB1);
    __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(hash + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abefStart = abef;
        const __m128i cdghStart = cdgh;
        __m128i m[4];
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            // m[g % 4] becomes the words 4g .. 4g+3 of the schedule.
            if (g < 4) {
                m[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(data + 16 * g)), swap);
            } else {
                const __m128i w9 = _mm_alignr_epi8(m[(g + 3) % 4], m[(g + 2) % 4], 4);
                m[g % 4] = _mm_sha256msg2_epu32(_mm_add_epi32(m[g % 4], w9), m[(g + 3) % 4]);
            }
            const __m128i wk = _mm_add_epi32(m[g % 4], _mm_loadu_si128(k + g));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(wk, 0x0E));
            // Words 4(g-2) .. 4(g-2)+3 are no longer needed as they are, only
            // for the words 4(g+2) .. 4(g+2)+3: add sigma0 of their successors.
            if (g >= 2 && g <= 13) {
                m[(g + 2) % 4] = _mm_sha256msg1_epu32(m[(g + 2) % 4], m[(g + 3) % 4]);
            }
        }
        abef = _mm_add_epi32(abef, abefStart);
        cdgh = _mm_add_epi32(cdgh, cdghStart);
    }

    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(hash), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(hash + 4), _mm_alignr_epi8(dchg, feba, 8));
}
