// Blank-padded fixed-length fields.
#include "text/strfield.h"

#include <cstring>

#include "text/rfbstr.h"

namespace {
constexpr QOR_UC kPad = ' ';
}

void rscpuc_strffcpy(QOR_UC *dst, int dstLen, const QOR_UC *src, int srcLen) {
    if ((src == nullptr && srcLen == 0) || dstLen <= 0)
        return;
    // A negative srcLen is taken as 0, so the padding never runs past dst.
    const int taken = src == nullptr || srcLen < 0 ? 0 : (srcLen < dstLen ? srcLen : dstLen);
    if (taken > 0)
        std::memcpy(dst, src, static_cast<std::size_t>(taken));
    std::memset(dst + taken, kPad, static_cast<std::size_t>(dstLen - taken));
}

// A null source fills the field with blanks: srcLen must then not be 0.
void rscpuc_strfcpy(QOR_UC *field, const QOR_UC *src, int len) {
    if (len <= 0)
        return;
    const int srcLen = src == nullptr ? len : static_cast<int>(strnlenRFB(src, static_cast<std::size_t>(len)));
    rscpuc_strffcpy(field, len, src, srcLen);
}
