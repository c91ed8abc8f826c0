// Bounded byte-string functions: copy, move, length, concatenation.
#include "text/rfbstr.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "text/rfbscan.h"
#include "text/strtmpl_internal.h"

namespace {

inline unsigned char *Bytes(QOR_UC *s) { return reinterpret_cast<unsigned char *>(s); }
inline const unsigned char *Bytes(const QOR_UC *s) { return reinterpret_cast<const unsigned char *>(s); }

using CopyFn = void *(*)(void *, const void *, std::size_t);

// The common frame of the two memory copies: copy when n fits, otherwise
// clear the whole destination so that no stale bytes pass for a result.
int CopyBounded(void *dst, std::size_t dstSize, const void *src, std::size_t n, CopyFn copy) {
    if (n <= dstSize) {
        if (n != 0)
            copy(dst, src, n);
        return 0;
    }
    if (dstSize != 0)
        std::memset(dst, 0, dstSize);
    return ERANGE;
}

} // namespace

int memcpy_sRFB(void *dst, std::size_t dstSize, const void *src, std::size_t n) {
    return CopyBounded(dst, dstSize, src, n,
                       [](void *d, const void *s, std::size_t k) { return std::memcpy(d, s, k); });
}

int memmove_sRFB(void *dst, std::size_t dstSize, const void *src, std::size_t n) {
    return CopyBounded(dst, dstSize, src, n,
                       [](void *d, const void *s, std::size_t k) { return std::memmove(d, s, k); });
}

std::size_t strnlenRFB(const QOR_UC *s, std::size_t max) { return RfbScanLength(Bytes(s), max); }

int strcpy_sRFB(QOR_UC *dst, std::size_t size, const QOR_UC *src) {
    if (size == 0)
        return 0;
    // One pass: a source that does not fit has then been copied in part, and
    // only the leading terminator makes the result the empty text.
    if (RfbScanCopy(Bytes(dst), Bytes(src), size) == size) {
        dst[0] = '\0';
        return ERANGE;
    }
    return 0;
}

int strncpy_sRFB(QOR_UC *dst, std::size_t size, const QOR_UC *src, std::size_t n) {
    if (size == 0)
        return 0;
    const std::size_t len = RfbScanCopy(Bytes(dst), Bytes(src), n < size - 1 ? n : size - 1);
    dst[len] = '\0';
    return 0;
}

int strcat_sRFB(QOR_UC *dst, std::size_t size, const QOR_UC *src) { return strncat_sRFB(dst, size, src, SIZE_MAX); }

int strncat_sRFB(QOR_UC *dst, std::size_t size, const QOR_UC *src, std::size_t n) {
    return strtmpl::AppendBounded(dst, size, src, n, strnlenRFB);
}
