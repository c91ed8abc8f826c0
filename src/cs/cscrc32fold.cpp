// CRC-32 folding kernel: carry-less multiplication over 64 bytes a step.
//
// Four 128-bit lanes hold the message so far, reduced but not yet to 32
// bits: each step multiplies every lane by x^512 modulo the polynomial and
// adds the next 64 bytes.  The lanes then fold into one, which is added to
// the next 16 bytes while 16 remain.  The last lane is congruent to all the
// bytes before it, so the table kernel over its 16 bytes, from a zero
// register, followed by the tail, gives the register: no reduction step of
// its own is needed.
//
// In the reflected order of this CRC the first byte's low bit is the
// highest power.  A lane's low 64 bits are then its high half H and its
// high 64 bits its low half L: lane * x^D = H * x^(D+64) + L * x^D.  A
// carry-less product of two reflected values comes out one power short,
// hence the constants x^(D+63) and x^(D-1) modulo the polynomial.
#include <immintrin.h>

#include "cs/cscrc32.h"

namespace {

constexpr unsigned LANE = 16;
constexpr unsigned LANES = 4;
constexpr unsigned STEP = LANE * LANES;
// Shorter buffers gain nothing from the setup: the table kernel takes them.
constexpr unsigned FOLD_MIN = 2 * STEP;

// x^n modulo the polynomial, reflected, as the upper half of a 64-bit
// reflected value (bits 32 to 63 hold x^31 down to x^0).
constexpr std::uint64_t XPowMod(unsigned n) {
    std::uint32_t r = 0x80000000u; // x^0
    for (unsigned i = 0; i < n; ++i) {
        r = (r & 1) != 0 ? (r >> 1) ^ CRC32_POLY : r >> 1;
    }
    return static_cast<std::uint64_t>(r) << 32;
}

// Constants for moving a lane forward by d bits: low half for H, high for L.
struct FoldConstants {
    std::uint64_t high; // x^(d+63)
    std::uint64_t low;  // x^(d-1)
};
constexpr FoldConstants FOLD_STEP{XPowMod(STEP * 8 + 63), XPowMod(STEP * 8 - 1)};
constexpr FoldConstants FOLD_LANE{XPowMod(LANE * 8 + 63), XPowMod(LANE * 8 - 1)};

__attribute__((target("pclmul,sse2"))) inline __m128i Fold(__m128i lane, __m128i k, __m128i next) {
    const __m128i h = _mm_clmulepi64_si128(lane, k, 0x00);
    const __m128i l = _mm_clmulepi64_si128(lane, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(h, l), next);
}

__attribute__((target("sse2"))) inline __m128i Load(const unsigned char *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

__attribute__((target("sse2"))) inline __m128i Constants(const FoldConstants &c) {
    return _mm_set_epi64x(static_cast<long long>(c.low), static_cast<long long>(c.high));
}

} // namespace

bool CRC32FoldSupported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") != 0;
}

__attribute__((target("pclmul,sse2"))) std::uint32_t CRC32BufFold(std::uint32_t crc, const unsigned char *buf,
                                                                  std::uint32_t len) {
    if (len < FOLD_MIN) {
        return CRC32BufTable(crc, buf, len);
    }
    // The register joins the first four bytes: from there on it is all message.
    __m128i x0 = _mm_xor_si128(Load(buf), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = Load(buf + LANE);
    __m128i x2 = Load(buf + 2 * LANE);
    __m128i x3 = Load(buf + 3 * LANE);
    buf += STEP;
    len -= STEP;
    const __m128i kStep = Constants(FOLD_STEP);
    for (; len >= STEP; len -= STEP, buf += STEP) {
        x0 = Fold(x0, kStep, Load(buf));
        x1 = Fold(x1, kStep, Load(buf + LANE));
        x2 = Fold(x2, kStep, Load(buf + 2 * LANE));
        x3 = Fold(x3, kStep, Load(buf + 3 * LANE));
    }
    const __m128i kLane = Constants(FOLD_LANE);
    __m128i x = Fold(Fold(Fold(x0, kLane, x1), kLane, x2), kLane, x3);
    for (; len >= LANE; len -= LANE, buf += LANE) {
        x = Fold(x, kLane, Load(buf));
    }
    alignas(LANE) unsigned char last[LANE];
    _mm_store_si128(reinterpret_cast<__m128i *>(last), x);
    return CRC32BufTable(CRC32BufTable(0, last, LANE), buf, len);
}
