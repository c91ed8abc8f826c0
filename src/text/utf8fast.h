// Fast paths between the program's 8-bit text and UTF-8.
//
// With 8-bit program text these paths pass bytes below 0x80 through and
// write one '#' for every other byte, so the output is exactly as long as
// the input.  Text to UTF-8 goes through UcToA7 (replacements are counted),
// UTF-8 to text is not counted.  Results: 0 when the whole source was
// converted, 32 when the destination filled up first.
#ifndef TEXT_UTF8FAST_H
#define TEXT_UTF8FAST_H

#include <cstddef>

#include "text/qortypes.h"

// Converts while both areas have room; both positions are left behind the
// last byte done.  The code page is ignored (callers pass null).
int UcnToUtf8nCPFast(const char *codePage, unsigned char **dst, const unsigned char *dstEnd, const QOR_UC **src,
                     const QOR_UC *srcEnd);
int Utf8nToUcnCPFast(const char *codePage, QOR_UC **dst, const QOR_UC *dstEnd, const unsigned char **src,
                     const unsigned char *srcEnd);

// String forms: convert into at most dstSize - 1 bytes (dstSize >= 1),
// terminate dst and store the bytes written, terminator excluded, in outLen
// when it is not null.  The Overlap forms allow dst to be (or overlap) src.
int UcsToUtf8sFast(unsigned char *dst, std::size_t dstSize, std::size_t *outLen, const QOR_UC *src);
int Utf8sToUcsFast(QOR_UC *dst, std::size_t dstSize, std::size_t *outLen, const unsigned char *src);
int UcsToUtf8sFastOverlap(unsigned char *dst, std::size_t dstSize, std::size_t *outLen, const QOR_UC *src);
int Utf8sToUcsFastOverlap(QOR_UC *dst, std::size_t dstSize, std::size_t *outLen, const unsigned char *src);

// Counted forms without terminator; dst may be src.
int UcnToUtf8nFastOverlap_2(unsigned char *dst, std::size_t dstLen, std::size_t *outLen, const QOR_UC *src,
                            std::size_t srcLen);
int Utf8nToUcnFastOverlap_2(QOR_UC *dst, std::size_t dstLen, std::size_t *outLen, const unsigned char *src,
                            std::size_t srcLen);

#endif
