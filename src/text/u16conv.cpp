// Conversions between UTF-8 strings and 16-bit text, and the digit string
// of a floating-point number.
#include "text/u16conv.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "text/u16utf8_internal.h"

namespace {

using u16utf8::kInvalid;

// Writes the units of v (one, or a pair) at dst + i within size units;
// returns the units written: a pair with one unit left writes its high unit.
std::size_t PutUnits(QOR_UTF16 *dst, std::size_t i, std::size_t size, uint32_t v) {
    if (v < 0x10000) {
        dst[i] = static_cast<QOR_UTF16>(v);
        return 1;
    }
    // The high unit takes the upper ten of the twenty bits left after subtracting 0x10000, the low
    // unit the lower ten. U+1F600 leaves 0xF600, so the pair is 0xD83D and 0xDE00.
    dst[i] = static_cast<QOR_UTF16>(0xD800 + ((v - 0x10000) >> 10));
    if (i + 1 == size)
        return 1;
    // The low ten bits of 0x10000 are 0, so v can be masked without the subtraction.
    dst[i + 1] = static_cast<QOR_UTF16>(0xDC00 + (v & 0x3FF));
    return 2;
}

inline std::size_t UnitsOf(uint32_t v) { return v < 0x10000 ? 1 : 2; }

// The longest text for 502 digits is sign, digit, point, 501 digits and an exponent such as e+308:
// 509 characters, and the terminator makes 510.
constexpr int kEcvtMaxDigits = 502;
constexpr std::size_t kEcvtBuffer = 510;

} // namespace

std::size_t Utf8sToU2s(QOR_UTF16 *dst, const unsigned char *src, std::size_t size) {
    if (dst != nullptr && size == 0)
        return 0;
    std::size_t units = 0;
    for (;;) {
        // Tested before decoding, so a string of exactly size units returns size without a
        // terminator, and bytes behind a full destination are not examined.
        if (dst != nullptr && units == size)
            return size;
        uint32_t v = 0;
        const int length = u16utf8::Decode(src, u16utf8::kUnbounded, &v);
        if (length == kInvalid) {
            errno = EILSEQ;
            return static_cast<std::size_t>(-1);
        }
        if (v == 0) {
            if (dst != nullptr)
                dst[units] = 0;
            return units;
        }
        src += length;
        units += dst != nullptr ? PutUnits(dst, units, size, v) : UnitsOf(v);
    }
}

std::size_t Utf8snToU2n(QOR_UTF16 *dst, std::size_t dstSize, const unsigned char *src, std::size_t srcLen,
                        std::size_t *errCount, uint32_t subst) {
    if (errCount != nullptr)
        *errCount = 0;
    // Counting runs the same loop with the same handling of invalid input but stores nothing, so
    // its result can size the buffer for a second call.
    const bool counting = dst == nullptr || dstSize == 0;
    const bool terminated = srcLen == SIZE_MAX;
    std::size_t units = 0;
    std::size_t i = 0;
    while (terminated || i < srcLen) {
        uint32_t v = 0;
        const std::size_t avail = terminated ? u16utf8::kUnbounded : srcLen - i;
        const int length = u16utf8::Decode(src + i, avail, &v);
        int used = length;
        if (length == kInvalid) {
            if (errCount == nullptr) {
                // Ends the units converted so far as a string; a full dst has no room for the 0.
                if (!counting && units < dstSize)
                    dst[units] = 0;
                errno = EILSEQ;
                return 0;
            }
            ++*errCount;
            // Cut to 16 bits so that the replacement is one unit and not a pair. Decoding resumes
            // behind the lead byte: E2 41 gives the substitute and then 'A'.
            v = subst & 0xFFFF;
            used = 1;
        }
        // units does not exceed dstSize, so the subtraction cannot wrap. A pair that finds one
        // unit left is refused whole, unlike in Utf8sToU2s.
        if (!counting && dstSize - units < UnitsOf(v)) {
            errno = ERANGE;
            return 0;
        }
        if (!counting)
            PutUnits(dst, units, dstSize, v);
        units += UnitsOf(v);
        i += static_cast<std::size_t>(used);
        // The terminator is already counted in units here. The test of length keeps a substitute
        // of 0 from being taken for the end of the string.
        if (terminated && v == 0 && length != kInvalid)
            break;
    }
    return units;
}

std::size_t U2sToUtf8s(unsigned char *dst, const QOR_UTF16 *src, std::size_t size) {
    if (dst == nullptr) {
        std::size_t bytes = 0;
        for (; *src != 0; ++src)
            bytes += u16utf8::EncodedLength(*src);
        return bytes;
    }
    std::size_t bytes = 0;
    for (; bytes < size; ++src) {
        // bytes is below size here, so the terminator has its place. With size 4 and two units of
        // three bytes each, 3 bytes are written and then the 0.
        if (*src == 0 || size - bytes < u16utf8::EncodedLength(*src)) {
            dst[bytes] = 0;
            return bytes;
        }
        bytes += u16utf8::Encode(dst + bytes, *src);
    }
    return size;
}

// Nothing limits the output, so dst must have room for up to three bytes per unit.
std::size_t U2nToUtf8(unsigned char *dst, const QOR_UTF16 *src, std::size_t n) {
    if (dst == nullptr)
        return static_cast<std::size_t>(-1);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < n; ++i)
        bytes += u16utf8::Encode(dst + bytes, src[i]);
    return bytes;
}

std::size_t U2snToUtf8n(unsigned char *dst, std::size_t dstSize, const QOR_UTF16 *src, std::size_t srcLen) {
    const bool counting = dst == nullptr || dstSize == 0;
    const bool terminated = srcLen == SIZE_MAX;
    std::size_t bytes = 0;
    for (std::size_t i = 0; terminated || i < srcLen; ++i) {
        const std::size_t length = u16utf8::EncodedLength(src[i]);
        if (!counting) {
            // The characters stored before the failure remain in dst, although the result is 0.
            if (dstSize - bytes < length) {
                errno = ERANGE;
                return 0;
            }
            u16utf8::Encode(dst + bytes, src[i]);
        }
        bytes += length;
        if (terminated && src[i] == 0)
            break;
    }
    return bytes;
}

std::size_t ascii7bitToU16(QOR_UTF16 *dst, const char *src, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        dst[i] = static_cast<unsigned char>(src[i]);
        if (src[i] == 0)
            return i;
    }
    return n;
}

char *nlsui_ecvt(int ndigit, int *decpt, int *sign, double value) {
    static char buffer[kEcvtBuffer];
    *decpt = 0;
    *sign = std::signbit(value) ? 1 : 0;
    if (ndigit < 1 || !std::isfinite(value)) {
        std::snprintf(buffer, sizeof buffer, "%s", ndigit < 1 ? "" : std::isnan(value) ? "nan" : "inf");
        return buffer;
    }
    if (ndigit > kEcvtMaxDigits)
        ndigit = kEcvtMaxDigits;
    // "+d.ddde+xx": the sign, one digit, the point, ndigit - 1 digits.
    std::snprintf(buffer, sizeof buffer, "%-+#*.*e", ndigit + 7, ndigit - 1, value);
    *sign = buffer[0] == '-' ? 1 : 0;
    // The exponent has to be read before the terminator goes in at buffer[ndigit], which lies in
    // front of the e.
    const char *e = std::strchr(buffer, 'e');
    const int exponent = e != nullptr ? std::atoi(e + 1) : 0;
    // 1234.5 with three digits prints as +1.23e+03: the 1 moves over the sign, 23 closes up behind
    // it to give 123, and *decpt becomes 3 + 1 = 4.
    buffer[0] = buffer[1];
    std::memmove(buffer + 1, buffer + 3, static_cast<std::size_t>(ndigit - 1));
    buffer[ndigit] = '\0';
    *decpt = value == 0.0 ? 0 : exponent + 1;
    return buffer;
}
