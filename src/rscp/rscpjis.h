// rscpjis.h - Japanese double-byte characters between Shift-JIS, EUC-JP and
// JIS X 0208 by arithmetic, without tables.
//
// Each function converts one character held in two byte variables in place:
// first the lead (row) byte, then the trail (cell) byte.  No range is
// checked: any two bytes give two bytes, all arithmetic modulo 256.  The
// "sjisl1" forms are the level-1 Shift-JIS of the code pages whose lead
// bytes are 0x81..0x9F only; their rows all follow the first lead-byte
// formula, so JIS rows from 0x5F on land on lead bytes 0xA0 and above.
#ifndef RSCP_RSCPJIS_H
#define RSCP_RSCPJIS_H

#include <cstdint>

void nls_sjis_jis(unsigned char *first, unsigned char *second);
void nls_sjisl1_jis(unsigned char *first, unsigned char *second);
void nls_sjis_euc(unsigned char *first, unsigned char *second);
void nls_sjisl1_euc(unsigned char *first, unsigned char *second);
void nls_jis_sjis(unsigned char *first, unsigned char *second);
void nls_jis_sjisl1(unsigned char *first, unsigned char *second);
void nls_euc_sjis(unsigned char *first, unsigned char *second);
void nls_euc_sjisl1(unsigned char *first, unsigned char *second);
// Adding 0x80 to both bytes serves both directions.
void nls_jis_euc(unsigned char *first, unsigned char *second);
void nls_euc_jis(unsigned char *first, unsigned char *second);

// Byte length of the first character of an EUC-JP text: 2 for a pair or a
// half-width katakana, 1 for any other byte, 0 for a lead byte alone or no
// bytes.  The three-byte characters of single shift 3 are not recognised.
int32_t nls_euc_lg(const unsigned char *bytes, int32_t length);
// Byte length of the first character of a JIS text: 1 for a byte above
// 0x1F, 3 for a control byte with ( J, and for one with $ B the whole
// double-byte run up to and including the ( J behind it.  0 for no bytes or
// another control byte.  Above length when the bytes end before the
// character does (a control byte with fewer than two bytes behind it, an
// unfinished run).
int32_t nls_jis_lg(const unsigned char *bytes, int32_t length);

#endif
