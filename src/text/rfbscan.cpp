// Choice of the block kernels for this processor.
#include "text/rfbscan.h"

namespace {

// Chosen on first use rather than at static initialisation, so that callers
// running in other files' static constructors find it ready.
const RfbScanKernels &Kernels() {
    static const RfbScanKernels &chosen = []() -> const RfbScanKernels & {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? kRfbScanAvx2 : kRfbScanSse2;
    }();
    return chosen;
}

} // namespace

std::size_t RfbScanLength(const unsigned char *s, std::size_t max) { return Kernels().length(s, max); }

std::size_t RfbScanCopy(unsigned char *dst, const unsigned char *src, std::size_t max) {
    return Kernels().copy(dst, src, max);
}
