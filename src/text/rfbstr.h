// Bounded byte-string functions used instead of the unbounded C ones.
//
// Strings are NUL-terminated arrays of QOR_UC.  A size argument counts the
// whole destination, terminator included; a count argument n limits what is
// taken from a source, terminator not included.  Results: 0, or 34 (ERANGE)
// when the destination is too small or holds no terminator.  A destination
// that is too small is never overrun.  Pointers are not tested for null; a
// size or count of 0 is handled before any pointer is used.
#ifndef TEXT_RFBSTR_H
#define TEXT_RFBSTR_H

#include <cstddef>

#include "text/qortypes.h"

// Copies n bytes when n <= dstSize and returns 0.  Otherwise returns 34 and
// sets all dstSize bytes of dst to 0 (none when dstSize is 0); src is not
// read.  memcpy_sRFB needs disjoint areas, memmove_sRFB allows overlap.
int memcpy_sRFB(void *dst, std::size_t dstSize, const void *src, std::size_t n);
int memmove_sRFB(void *dst, std::size_t dstSize, const void *src, std::size_t n);

// Number of bytes before the first terminator among the first max bytes of
// s, or max when there is none.  Never reads s[max] or beyond; max 0 returns
// 0 without reading s.
std::size_t strnlenRFB(const QOR_UC *s, std::size_t max);

// size 0: 0, dst untouched.  src shorter than size: copied with its
// terminator, 0.  Otherwise 34 with dst[0] = 0.  Reads at most size bytes
// of src.
int strcpy_sRFB(QOR_UC *dst, std::size_t size, const QOR_UC *src);

// Copies the first min(length of src, n, size - 1) bytes and a terminator;
// truncation is silent.  Always 0; size 0 leaves dst untouched.
int strncpy_sRFB(QOR_UC *dst, std::size_t size, const QOR_UC *src, std::size_t n);

// Appends src.  No terminator within the first size bytes of dst (also size
// 0): 34, dst untouched.  The joined text does not fit: 34 with dst[0] = 0.
int strcat_sRFB(QOR_UC *dst, std::size_t size, const QOR_UC *src);

// Appends the first min(n, length of src) bytes of src and a terminator.
// No terminator within size bytes of dst: 34, dst untouched.  When n and
// the length of src both reach the room left (size - length of dst): 34
// with dst[0] = 0 and nothing appended.
int strncat_sRFB(QOR_UC *dst, std::size_t size, const QOR_UC *src, std::size_t n);

#endif
