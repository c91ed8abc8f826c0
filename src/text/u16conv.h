// Conversions between UTF-8 strings and 16-bit text for the 16-bit
// runtime's calls to the operating system, in the manner of the standard
// multibyte conversions: a count as result, a null destination asks for the
// count only, errors through errno.  Lighter than the converters of
// utf16conv.h: no check of overlong forms or surrogate code points.
//
// Decoding: a lead byte below 0x80 is one byte, 110xxxxx takes one follow
// byte (10xxxxxx), 1110xxxx two, 11110xxx three; a four-byte value above
// 0x10FFFF, any other lead byte and a missing follow byte are invalid.  A
// value of U+10000 or more becomes a surrogate pair.  Encoding: every unit
// by itself in one to three bytes (a pair becomes two three-byte forms).
// Counts of 16-bit text are in units, of UTF-8 in bytes.
#ifndef TEXT_U16CONV_H
#define TEXT_U16CONV_H

#include <cstddef>
#include <cstdint>

#include "text/qortypes.h"

// A UTF-8 string into at most size units.  Null dst: the units the whole
// string needs.  Else the units written, terminated when the terminator was
// reached with room; size when the units fill dst (a pair with one unit
// left stores its high unit last); (size_t)-1 and errno EILSEQ on invalid
// input.  The two-byte form of 0 (C0 80) ends the string.
std::size_t Utf8sToU2s(QOR_UTF16 *dst, const unsigned char *src, std::size_t size);

// srcLen bytes (SIZE_MAX: up to and with the first 0 byte) into at most
// dstSize units (null dst or dstSize 0: count only).  An invalid sequence is
// replaced by the low 16 bits of subst and counted when errCount is given
// (its lead byte only; decoding goes on behind it); without errCount a 0
// unit is written there and the result is 0 with errno EILSEQ.  A full
// destination with bytes left: 0 with errno ERANGE.  Else the units written.
std::size_t Utf8snToU2n(QOR_UTF16 *dst, std::size_t dstSize, const unsigned char *src, std::size_t srcLen,
                        std::size_t *errCount, uint32_t subst);

// A 16-bit string into at most size bytes.  Null dst: the bytes needed.
// Else the bytes written, terminated when there is room; a character that
// does not fit ends the text (terminated, not reported); size when the
// bytes fill dst without terminator.
std::size_t U2sToUtf8s(unsigned char *dst, const QOR_UTF16 *src, std::size_t size);

// n units without limit or terminator: the bytes written; null dst gives
// (size_t)-1.
std::size_t U2nToUtf8(unsigned char *dst, const QOR_UTF16 *src, std::size_t n);

// srcLen units (SIZE_MAX: up to and with the 0 unit, which then counts one
// byte) into at most dstSize bytes (null dst or dstSize 0: the bytes
// needed).  A character that does not fit, or a full destination with units
// left: 0 with errno ERANGE.  Else the bytes written.
std::size_t U2snToUtf8n(unsigned char *dst, std::size_t dstSize, const QOR_UTF16 *src, std::size_t srcLen);

// Bytes into units by zero extension, up to and with the terminator (result:
// the units before it) or n units (result n, no terminator).
std::size_t ascii7bitToU16(QOR_UTF16 *dst, const char *src, std::size_t n);

// The first ndigit (at most 502) significant digits of value, rounded,
// without sign or point; *sign 1 for a negative value, *decpt the position
// of the decimal point relative to the digits (0 for 0.0).  The result lies
// in one static buffer, overwritten by the next call: not reentrant.
char *nlsui_ecvt(int ndigit, int *decpt, int *sign, double value);

#endif
