// rscpstrf.h - fixed-length fields and plain search and translation helpers.
//
// A field of n characters holds its value left-aligned, padded with blanks
// (0x20) and without terminator; trailing blanks are never part of the
// value.  Absent pointers and lengths below 1 are handled as each function
// says; no function writes outside the lengths and sizes it is given.
#ifndef RSCP_RSCPSTRF_H
#define RSCP_RSCPSTRF_H

#include <cstddef>

#include "text/qortypes.h"

// Filling.  strfcpy: source cut at n or padded to n (no source: n blanks).
// strffcpy: m counted characters likewise (no source: n blanks, unless m is
// 0).  strzcpy: the value as a terminated string.  strz2cpy: the first word
// of src (up to a blank or NUL), at most maximum characters and a NUL;
// returns the count.  strz3cpy: the value terminated in size bytes, cut to
// size - 1 when it does not fit (*complete 0, else 1).  strcatTruncating:
// appends what fits into size bytes and fills the rest with NULs.
void strfcpy(QOR_UC *field, const QOR_UC *src, int n);
void strffcpy(QOR_UC *field, int n, const QOR_UC *src, int m);
QOR_UC *strzcpy(QOR_UC *dst, const QOR_UC *field, int n);
int strz2cpy(QOR_UC *dst, const QOR_UC *src, int maximum);
int strz2cpyR(char *dst, const char *src, int maximum);
void strz3cpy(QOR_UC *dst, int size, const QOR_UC *field, int n, int *complete);
QOR_UC *strcatTruncating(QOR_UC *dst, std::size_t size, const QOR_UC *src);

// Measuring.  strflen: the value's length.  strfempty, strfall: 1 when all
// n characters are blanks (or c); also for n below 1.  strfchr: the first c.
int strflen(const QOR_UC *field, int n);
int strfempty(const QOR_UC *field, int n);
int strfall(const QOR_UC *field, int c, int n);
int strfallR(const char *field, int c, int n);
const QOR_UC *strfchr(const QOR_UC *field, int c, int n);

// Comparing values: 0 equal, else the bytewise difference at the first
// unequal position, or, when one value is a prefix of the other, the next
// character of the longer one (negated when it is the second argument's).
int strfcmp(const QOR_UC *field, const QOR_UC *string, int n);
int strffcmp(const QOR_UC *a, int n, const QOR_UC *b, int m);
// 1 when equal (fields of different length: the rest of the longer one is
// blanks); with one side absent, 1 only when both are.
unsigned char strfeql(const QOR_UC *field, const QOR_UC *string, int n);
unsigned char strffeql(const QOR_UC *a, int n, const QOR_UC *b, int m);

// strca_: every '_' becomes a blank; strct_: only the trailing run of '_'.
QOR_UC *strca_(QOR_UC *string);
QOR_UC *strct_(QOR_UC *string);

// Translation through a 256-byte table.  memtr works in place and, under a
// locale with multibyte characters, leaves two-byte characters unchanged.
void memtr(void *buffer, std::size_t length, const unsigned char *table);
void memctr(void *dst, const void *src, std::size_t length, const unsigned char *table);

// Searching.  The first (last) position of the needle in the haystack;
// NULL when the needle is longer; an empty needle is found at the start
// (MemFindRevMem: at the end, start + length).
const void *MemFindMem(const void *haystack, std::size_t length, const void *needle, std::size_t needleLength);
const void *MemFindRevMem(const void *haystack, std::size_t length, const void *needle, std::size_t needleLength);
const QOR_UC *UcaFindUca(const QOR_UC *haystack, std::size_t length, const QOR_UC *needle, std::size_t needleLength);
// The last occurrence in a terminated haystack; an empty needle is found at
// the terminator.
const QOR_UC *UcsFindRevUcs(const QOR_UC *haystack, const QOR_UC *needle);

#endif
