// hasha256.cpp - SHA-256 (FIPS 180-4): the portable block function, its slot,
// the processor test for the SHA instructions, and the public functions.
#include <cpuid.h>

#include "smf/hasha_internal.h"

namespace {

struct Sha256Rounds {
    using Word = uint32_t;
    static constexpr int kRounds = 64;
    static constexpr unsigned kSum0[3] = {2, 13, 22};
    static constexpr unsigned kSum1[3] = {6, 11, 25};
    static constexpr unsigned kS0[3] = {7, 18, 3};
    static constexpr unsigned kS1[3] = {17, 19, 10};
    static constexpr const uint32_t *kK = hasha::kSha256K;
};

struct Sha256 {
    using Context = HaSHA256Context;
    using Word = uint32_t;
    static constexpr size_t kDigestBytes = 32;
    static constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    static void Blocks(uint32_t *hash, const uint8_t *data, size_t blocks) {
        haSha256Blocks.load(std::memory_order_relaxed)(hash, data, blocks);
    }
};

} // namespace

std::atomic<HaShaBlocksFn> haSha256Blocks{
    hasha::ChooseBlocks<haSha256Blocks, HaSha256BlocksPortable, HaSha256BlocksShaNi>};

void HaSha256BlocksPortable(uint32_t *hash, const uint8_t *data, size_t blocks) {
    hasha::Sha2Blocks<Sha256Rounds>(hash, data, blocks);
}

// The SHA extensions (CPUID leaf 7, EBX bit 29) and the SSSE3 and SSE4.1
// shuffles and blends the block function needs around them.
bool HaCpuHasShaNi() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_SSSE3) == 0 || (ecx & bit_SSE4_1) == 0) {
        return false;
    }
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) {
        return false;
    }
    return (ebx & bit_SHA) != 0;
}

int32_t haSHA256Reset(HaSHA256Context *ctx) { return hasha::Reset<Sha256>(ctx); }

int32_t haSHA256Input(HaSHA256Context *ctx, const uint8_t *data, uint32_t len) {
    return hasha::Input<Sha256>(ctx, data, len);
}

int32_t haSHA256Result(HaSHA256Context *ctx, uint8_t digest[32]) { return hasha::Result<Sha256>(ctx, digest); }

void haSHA256ProcessMessageBlock(HaSHA256Context *ctx) { hasha::ProcessMessageBlock<Sha256>(ctx); }
