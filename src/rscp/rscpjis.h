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

#endif
