// Block kernels of the bounded length and copy with 16-byte SSE2 blocks,
// which every x86-64 processor has.
#include <emmintrin.h>

#include "text/rfbscan.h"
#include "text/rfbscan_kernels.h"

namespace {

struct Sse2Block {
    using Type = __m128i;
    static constexpr std::size_t kBytes = sizeof(Type);

    __attribute__((no_sanitize("address", "thread"))) static Type Load(const unsigned char *p) {
        return _mm_load_si128(reinterpret_cast<const Type *>(p));
    }
    static void Store(unsigned char *p, Type v) { _mm_storeu_si128(reinterpret_cast<Type *>(p), v); }
    static std::uint64_t ZeroMask(Type v) {
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
    }
};

} // namespace

const RfbScanKernels kRfbScanSse2 = {BlockLength<Sse2Block>, BlockCopy<Sse2Block>};
