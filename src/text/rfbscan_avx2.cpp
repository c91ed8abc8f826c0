// Block kernels of the bounded length and copy with 32-byte AVX2 blocks.
// This file alone is compiled for AVX2 and used only where the processor has
// it.  Its code lives in an unnamed namespace and it includes no header whose
// inline functions would be emitted here, so no AVX2 copy of a shared inline
// function can replace the plain one used elsewhere.
#include <immintrin.h>

#include "text/rfbscan.h"
#include "text/rfbscan_kernels.h"

namespace {

struct Avx2Block {
    using Type = __m256i;
    static constexpr std::size_t kBytes = sizeof(Type);

    __attribute__((no_sanitize("address", "thread"))) static Type Load(const unsigned char *p) {
        return _mm256_load_si256(reinterpret_cast<const Type *>(p));
    }
    static void Store(unsigned char *p, Type v) { _mm256_storeu_si256(reinterpret_cast<Type *>(p), v); }
    static std::uint64_t ZeroMask(Type v) {
        return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, _mm256_setzero_si256())));
    }
};

} // namespace

const RfbScanKernels kRfbScanAvx2 = {BlockLength<Avx2Block>, BlockCopy<Avx2Block>};
