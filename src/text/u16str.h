// Memory and string functions for 16-bit text (QOR_UTF16 units).
//
// Each behaves as the standard function, or the bounded 8-bit function of
// rfbstr.h, of the same name without U16, with units in place of bytes:
// every size and count is a number of units, comparisons order by unit
// value, and surrogates are never paired, checked or split.  Results of the
// bounded forms: 0, or 34 (ERANGE).  16-bit strings lie on even addresses.
//
// The names ending in a bare U are the build's own character type, which is
// 8-bit: they do nothing and return 0 or null, except the plain allocation
// and copy forms, which call the C library.
#ifndef TEXT_U16STR_H
#define TEXT_U16STR_H

#include <cstddef>

#include "text/qortypes.h"

int memcmpU16(const QOR_UTF16 *a, const QOR_UTF16 *b, std::size_t n);
QOR_UTF16 *memchrU16(const QOR_UTF16 *s, int c, std::size_t n);
QOR_UTF16 *memsetU16(QOR_UTF16 *s, int c, std::size_t n);
int memcpy_sU16(QOR_UTF16 *dst, std::size_t dstSize, const QOR_UTF16 *src, std::size_t n);
int memmove_sU16(QOR_UTF16 *dst, std::size_t dstSize, const QOR_UTF16 *src, std::size_t n);

std::size_t strlenU16(const QOR_UTF16 *s);
// Never reads s[max]; max 0 returns 0 without reading s.
std::size_t strnlenU16(const QOR_UTF16 *s, std::size_t max);

QOR_UTF16 *strcatU16(QOR_UTF16 *dst, const QOR_UTF16 *src);
int strcat_sU16(QOR_UTF16 *dst, std::size_t size, const QOR_UTF16 *src);
QOR_UTF16 *strncatU16(QOR_UTF16 *dst, const QOR_UTF16 *src, std::size_t n);
int strncat_sU16(QOR_UTF16 *dst, std::size_t size, const QOR_UTF16 *src, std::size_t n);
QOR_UTF16 *strcpyU16(QOR_UTF16 *dst, const QOR_UTF16 *src);
int strcpy_sU16(QOR_UTF16 *dst, std::size_t size, const QOR_UTF16 *src);
QOR_UTF16 *strncpyU16(QOR_UTF16 *dst, const QOR_UTF16 *src, std::size_t n);
int strncpy_sU16(QOR_UTF16 *dst, std::size_t size, const QOR_UTF16 *src, std::size_t n);
// malloc of length + 1 units; null when it fails.  The caller frees.
QOR_UTF16 *strdupU16(const QOR_UTF16 *s);

int strcmpU16(const QOR_UTF16 *a, const QOR_UTF16 *b);
int strncmpU16(const QOR_UTF16 *a, const QOR_UTF16 *b, std::size_t n);
QOR_UTF16 *strchrU16(const QOR_UTF16 *s, int c);
QOR_UTF16 *strrchrU16(const QOR_UTF16 *s, int c);
std::size_t strspnU16(const QOR_UTF16 *s, const QOR_UTF16 *set);
std::size_t strcspnU16(const QOR_UTF16 *s, const QOR_UTF16 *set);
QOR_UTF16 *strpbrkU16(const QOR_UTF16 *s, const QOR_UTF16 *set);
QOR_UTF16 *strstrU16(const QOR_UTF16 *s, const QOR_UTF16 *sub);

// One position for the whole process: not reentrant.
QOR_UTF16 *strtokU16(QOR_UTF16 *s, const QOR_UTF16 *delims);
// As strtok_rRFB: null s with null *save gives EINVAL and null.
QOR_UTF16 *strtok_rU16(QOR_UTF16 *s, const QOR_UTF16 *delims, QOR_UTF16 **save);

void *mallocU(std::size_t size);
void *reallocU(void *p, std::size_t size);
void *callocU(std::size_t count, std::size_t size);
void *memmoveU(void *dst, const void *src, std::size_t n);
void *memcpyU(void *dst, const void *src, std::size_t n);

// Empty functions of the 8-bit build's own character type.
int memcmpU(const void *, const void *, std::size_t);
void *memchrU(const void *, int, std::size_t);
void *memsetU(void *, int, std::size_t);
std::size_t strlenU(const QOR_UC *);
QOR_UC *strcatU(QOR_UC *, const QOR_UC *);
QOR_UC *strchrU(const QOR_UC *, int);
int strcmpU(const QOR_UC *, const QOR_UC *);
QOR_UC *strcpyU(QOR_UC *, const QOR_UC *);
std::size_t strcspnU(const QOR_UC *, const QOR_UC *);
QOR_UC *strdupU(const QOR_UC *);
QOR_UC *strncatU(QOR_UC *, const QOR_UC *, std::size_t);
int strncmpU(const QOR_UC *, const QOR_UC *, std::size_t);
QOR_UC *strncpyU(QOR_UC *, const QOR_UC *, std::size_t);
QOR_UC *strpbrkU(const QOR_UC *, const QOR_UC *);
QOR_UC *strrchrU(const QOR_UC *, int);
std::size_t strspnU(const QOR_UC *, const QOR_UC *);
QOR_UC *strstrU(const QOR_UC *, const QOR_UC *);
QOR_UC *strtokU(QOR_UC *, const QOR_UC *);
QOR_UC *strtok_rU(QOR_UC *, const QOR_UC *, QOR_UC **);
int fgetcU(void *);
QOR_UC *fgetsU(QOR_UC *, int, void *);
QOR_UC *getsU(QOR_UC *);
std::size_t freadU(void *, std::size_t, std::size_t, void *);
int SwapUnicodeBuffer(void *, std::size_t);

#endif
