// Character classes and case mapping of single 16-bit units, and the
// case-insensitive comparison and case change of 16-bit strings.
//
// The data are Unicode 3.1's for U+0000..U+FFFF, independent of the locale.
// A class function returns 1 or 0; a value outside 0..0xFFFF, and a
// surrogate unit, belong to no class.  tolowerU16 and toupperU16 return the
// simple (one-to-one) mapping, or the value itself when it has none
// (negative values and those above 0xFFFF included).  The string functions
// treat units one by one.
#ifndef TEXT_U16CTYPE_H
#define TEXT_U16CTYPE_H

#include <cstddef>

#include "text/qortypes.h"

int isupperU16(int c);
int islowerU16(int c);
int isalphaU16(int c);
int isalnumU16(int c);
int isprintU16(int c);
int isgraphU16(int c); // printable but U+0020
int ispunctU16(int c); // printable but alphanumeric and U+0020
int isxdigitU16(int c);
int isspaceU16(int c);
int iscntrlU16(int c);
int tolowerU16(int c);
int toupperU16(int c);

// 0 when equal (or the same pointer); else the difference of the first
// differing lower-cased units.  The n form compares at most n units.
int strcasecmpU16(const QOR_UTF16 *a, const QOR_UTF16 *b);
int strncasecmpU16(const QOR_UTF16 *a, const QOR_UTF16 *b, std::size_t n);

// In place (the n forms stop after n units or at the terminator); the copy
// forms write src with its terminator, case-changed, to dst.  Each returns
// its first argument.
QOR_UTF16 *strtoupperU16(QOR_UTF16 *s);
QOR_UTF16 *strntoupperU16(QOR_UTF16 *s, std::size_t n);
QOR_UTF16 *strcpytoupperU16(QOR_UTF16 *dst, const QOR_UTF16 *src);
QOR_UTF16 *strtolowerU16(QOR_UTF16 *s);
QOR_UTF16 *strntolowerU16(QOR_UTF16 *s, std::size_t n);
QOR_UTF16 *strcpytolowerU16(QOR_UTF16 *dst, const QOR_UTF16 *src);

#endif
