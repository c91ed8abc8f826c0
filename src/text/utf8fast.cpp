// Fast paths between the program's 8-bit text and UTF-8.
#include "text/utf8fast.h"

#include <cstring>

#include "text/sbconv.h"
#include "text/scratch.h"

namespace {

constexpr int kOverflow = 32; // the destination filled up first
constexpr unsigned kFirstHigh = 0x80;
constexpr unsigned char kNoImage = '#';

// Converts byte by byte while both areas have room; the output position
// never passes the input position, so dst may be src.
template <typename Out, typename In, typename ByteMap>
int ConvertBytes(Out **dst, const Out *dstEnd, const In **src, const In *srcEnd, ByteMap map) {
    Out *d = *dst;
    const In *s = *src;
    for (; d < dstEnd && s < srcEnd; ++d, ++s)
        *d = static_cast<Out>(map(*s));
    *dst = d;
    *src = s;
    return s == srcEnd ? 0 : kOverflow;
}

// 8-bit text to UTF-8: bytes without a 7-bit image are counted by UcToA7.
int TextToUtf8(unsigned char **dst, const unsigned char *dstEnd, const QOR_UC **src, const QOR_UC *srcEnd) {
    return ConvertBytes(dst, dstEnd, src, srcEnd, [](QOR_UC c) { return UcToA7(c); });
}

// UTF-8 to 8-bit text: every byte of a multi-byte sequence becomes '#'.
int Utf8ToText(QOR_UC **dst, const QOR_UC *dstEnd, const unsigned char **src, const unsigned char *srcEnd) {
    return ConvertBytes(dst, dstEnd, src, srcEnd, [](unsigned char c) { return c < kFirstHigh ? c : kNoImage; });
}

// The string frame shared by both directions: converts src into at most
// dstSize - 1 bytes and terminates dst.
template <typename Out, typename In, typename Convert>
int ConvertString(Out *dst, std::size_t dstSize, std::size_t *outLen, const In *src, Convert convert) {
    const std::size_t len = std::strlen(reinterpret_cast<const char *>(src));
    Out *d = dst;
    const In *s = src;
    const int rc = convert(&d, dst + dstSize - 1, &s, src + len);
    *d = 0;
    if (outLen != nullptr)
        *outLen = static_cast<std::size_t>(d - dst);
    return rc;
}

// Converts through a scratch block and copies the terminated result to dst,
// so dst may overlap src in any way.  The block needs no more room than the
// result can take: the source and its terminator, at most dstSize bytes.
template <typename Out, typename In, typename Convert>
int ConvertStringOverlap(Out *dst, std::size_t dstSize, std::size_t *outLen, const In *src, Convert convert) {
    const std::size_t need = std::strlen(reinterpret_cast<const char *>(src)) + 1;
    const std::size_t size = need < dstSize ? need : dstSize;
    auto *block = static_cast<Out *>(rscpuc_next_buff(static_cast<int>(size)));
    std::size_t written = 0;
    const int rc = ConvertString(block, size, &written, src, convert);
    std::memcpy(dst, block, written + 1);
    if (outLen != nullptr)
        *outLen = written;
    return rc;
}

template <typename Out, typename In, typename Convert>
int ConvertCounted(Out *dst, std::size_t dstLen, std::size_t *outLen, const In *src, std::size_t srcLen,
                   Convert convert) {
    Out *d = dst;
    const In *s = src;
    const int rc = convert(&d, dst + dstLen, &s, src + srcLen);
    if (outLen != nullptr)
        *outLen = static_cast<std::size_t>(d - dst);
    return rc;
}

} // namespace

int UcnToUtf8nCPFast(const char * /*codePage*/, unsigned char **dst, const unsigned char *dstEnd, const QOR_UC **src,
                     const QOR_UC *srcEnd) {
    return TextToUtf8(dst, dstEnd, src, srcEnd);
}

int Utf8nToUcnCPFast(const char * /*codePage*/, QOR_UC **dst, const QOR_UC *dstEnd, const unsigned char **src,
                     const unsigned char *srcEnd) {
    return Utf8ToText(dst, dstEnd, src, srcEnd);
}

int UcsToUtf8sFast(unsigned char *dst, std::size_t dstSize, std::size_t *outLen, const QOR_UC *src) {
    return ConvertString(dst, dstSize, outLen, src, TextToUtf8);
}

int Utf8sToUcsFast(QOR_UC *dst, std::size_t dstSize, std::size_t *outLen, const unsigned char *src) {
    return ConvertString(dst, dstSize, outLen, src, Utf8ToText);
}

int UcsToUtf8sFastOverlap(unsigned char *dst, std::size_t dstSize, std::size_t *outLen, const QOR_UC *src) {
    return ConvertStringOverlap(dst, dstSize, outLen, src, TextToUtf8);
}

int Utf8sToUcsFastOverlap(QOR_UC *dst, std::size_t dstSize, std::size_t *outLen, const unsigned char *src) {
    return ConvertStringOverlap(dst, dstSize, outLen, src, Utf8ToText);
}

int UcnToUtf8nFastOverlap_2(unsigned char *dst, std::size_t dstLen, std::size_t *outLen, const QOR_UC *src,
                            std::size_t srcLen) {
    return ConvertCounted(dst, dstLen, outLen, src, srcLen, TextToUtf8);
}

int Utf8nToUcnFastOverlap_2(QOR_UC *dst, std::size_t dstLen, std::size_t *outLen, const unsigned char *src,
                            std::size_t srcLen) {
    return ConvertCounted(dst, dstLen, outLen, src, srcLen, Utf8ToText);
}
