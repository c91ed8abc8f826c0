// Formatting into a bounded buffer, and the system's error texts.
#include "text/rfbfmt.h"

#include <cstdio>

// The XSI strerror_r under its C-library name: the standard header declares
// the GNU form (returning a pointer) when GNU extensions are on, as they are
// for C++.
extern "C" int __xpg_strerror_r(int errnum, char *buf, std::size_t buflen);

namespace {

constexpr int kCut = -1;

// Formats into dst (size > 0) and returns the length written, or kCut after
// a cut or an output error, which leave dst terminated at its last byte.
int FormatInto(QOR_UC *dst, std::size_t size, const QOR_UC *format, va_list args) {
    const int r = std::vsnprintf(dst, size, format, args);
    if (r >= 0 && static_cast<std::size_t>(r) < size)
        return r;
    dst[size - 1] = '\0';
    return kCut;
}

} // namespace

int vsprintf_sRFB(QOR_UC *dst, std::size_t size, const QOR_UC *format, va_list args) {
    return size == 0 ? -1 : FormatInto(dst, size, format, args);
}

// Reports a cut as the full size, never the length that would have been
// needed, so callers cannot mistake it for a length that fits.
int vsnprintf_sRFB(QOR_UC *dst, std::size_t size, const QOR_UC *format, va_list args) {
    if (size == 0)
        return 0;
    const int r = FormatInto(dst, size, format, args);
    return r == kCut ? static_cast<int>(size) : r;
}

int sprintf_sRFB(QOR_UC *dst, std::size_t size, const QOR_UC *format, ...) {
    va_list args;
    va_start(args, format);
    const int r = vsprintf_sRFB(dst, size, format, args);
    va_end(args);
    return r;
}

int snprintf_sRFB(QOR_UC *dst, std::size_t size, const QOR_UC *format, ...) {
    va_list args;
    va_start(args, format);
    const int r = vsnprintf_sRFB(dst, size, format, args);
    va_end(args);
    return r;
}

int strerror_rR(int errnum, QOR_UC *buf, std::size_t buflen) { return __xpg_strerror_r(errnum, buf, buflen); }
