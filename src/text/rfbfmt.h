// Formatting into a bounded buffer, and the system's error texts.
//
// The formatting functions call vsnprintf once with the whole destination.
// When the output is cut (or vsnprintf fails) dst[size-1] is set to 0; the
// sprintf pair then returns -1, the snprintf pair the value of size.  With
// size 0 nothing is written and the format is not evaluated: the sprintf
// pair returns -1, the snprintf pair 0.
#ifndef TEXT_RFBFMT_H
#define TEXT_RFBFMT_H

#include <cstdarg>
#include <cstddef>

#include "text/qortypes.h"

int sprintf_sRFB(QOR_UC *dst, std::size_t size, const QOR_UC *format, ...) __attribute__((format(printf, 3, 4)));
int vsprintf_sRFB(QOR_UC *dst, std::size_t size, const QOR_UC *format, va_list args)
    __attribute__((format(printf, 3, 0)));
int snprintf_sRFB(QOR_UC *dst, std::size_t size, const QOR_UC *format, ...) __attribute__((format(printf, 3, 4)));
int vsnprintf_sRFB(QOR_UC *dst, std::size_t size, const QOR_UC *format, va_list args)
    __attribute__((format(printf, 3, 0)));

// The XSI form of strerror_r: writes the text of errnum into buf and returns
// 0, or the platform's error number (22 no text for errnum, 34 buffer too
// small) exactly as the platform returns it.
int strerror_rR(int errnum, QOR_UC *buf, std::size_t buflen);

#endif
