// Block kernels behind the bounded length and copy (internal to the text
// runtime).
//
// RfbScanLength (s, max): bytes before the first 0 among the first max bytes
// of s, or max.  RfbScanCopy (dst, src, max): copies src up to and including
// its first 0 among the first max bytes and returns its length, or copies
// all max bytes and returns max.  Neither touches a byte at or beyond
// offset max of its areas.  The widest block the processor supports is
// chosen on first use.
#ifndef TEXT_RFBSCAN_H
#define TEXT_RFBSCAN_H

#include <cstddef>

std::size_t RfbScanLength(const unsigned char *s, std::size_t max);
std::size_t RfbScanCopy(unsigned char *dst, const unsigned char *src, std::size_t max);

// One set of kernels per block width.
struct RfbScanKernels {
    std::size_t (*length)(const unsigned char *s, std::size_t max);
    std::size_t (*copy)(unsigned char *dst, const unsigned char *src, std::size_t max);
};

extern const RfbScanKernels kRfbScanSse2;
extern const RfbScanKernels kRfbScanAvx2;

#endif
