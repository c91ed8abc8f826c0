// Case-insensitive comparison and case change of text in the process code
// page, following the current character-type locale.
//
// The comparisons fold every byte with the locale's tolower; the case changes
// map 'a'..'z' and 'A'..'Z' by 32 in every locale and bytes of 0x80 or more
// through the locale's toupper or tolower.  In a multibyte locale
// (MB_CUR_MAX > 1) both bytes of a double-byte character stay unchanged.
#ifndef TEXT_RCASE_H
#define TEXT_RCASE_H

#include <cstddef>

#include "text/qortypes.h"

// 0 when equal, else the folded byte of s1 minus that of s2 at the first
// difference.  The counted form compares at most n bytes.
int strcasecmpR(const QOR_UC *s1, const QOR_UC *s2);
int strncasecmpR(const QOR_UC *s1, const QOR_UC *s2, std::size_t n);

// In place (the n forms change at most n bytes); the copy forms write src
// with its terminator, case-changed, to dst.  Each returns its first argument.
QOR_UC *strtoupperR(QOR_UC *s);
QOR_UC *strntoupperR(QOR_UC *s, std::size_t n);
QOR_UC *strcpytoupperR(QOR_UC *dst, const QOR_UC *src);
QOR_UC *strtolowerR(QOR_UC *s);
QOR_UC *strntolowerR(QOR_UC *s, std::size_t n);
QOR_UC *strcpytolowerR(QOR_UC *dst, const QOR_UC *src);

#endif
