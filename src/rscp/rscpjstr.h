// rscpjstr.h - Japanese texts between Shift-JIS (full and level 1), EUC-JP,
// 7-bit JIS with ISO-2022-JP shift sequences, the kanji mode of the ESC/P
// printer language (plain or macro commands) and the two-byte NEC printer
// form, by the character arithmetic of rscpjis.h.
//
// Every function takes (output, &capacity, input, &length).  On return, with
// any result, capacity holds the bytes written and length the bytes
// consumed, always at a character boundary, so a caller resumes exactly
// where the call stopped.  Results: 0 the input is consumed; 32 the output
// is full (or the capacity below 1) with input left; 2048 (only
// nls_str_o_sjisl1_euc) the next byte starts no level-1 pair.  Nothing is
// read outside the input: a lead byte or an ESC in the last positions is a
// single byte.  The functions that write shift sequences close a double-byte
// run at the end of every call, keeping room for it; the JIS readers start
// every call in single-byte mode, so resume at a shift sequence.  An input
// at the output's own address (nls_str_sjis_euc only) is taken up to its
// first 256 bytes.
#ifndef RSCP_RSCPJSTR_H
#define RSCP_RSCPJSTR_H

#include <cstdint>

constexpr int32_t NLS_SJIS_EUC_INPLACE_MAX = 256;

int nls_str_sjis_euc(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length);
int nls_str_o_sjisl1_euc(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length);
int nls_str_euc_sjis(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length);
// Half-width katakana become "#": level 1 has none.
int nls_str_euc_sjisl1(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length);

// JIS readers: ESC $ B starts double-byte pairs, ESC ( J and ESC ( B end
// them; control bytes are copied in either mode.
int nls_str_jis_sjis(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length);
int nls_str_jis_sjisl1(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length);
int nls_str_jis_euc(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length);

// JIS writers: ESC $ B before double-byte pairs, ESC ( J before single bytes
// (also at the start) and at the end of a double-byte run.
int nls_str_euc_jis(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length);
int nls_str_sjis_jis(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length);
int nls_str_sjisl1_jis(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length);

// ESC/P: FS & and FS . (macro: GS "1;1smM" and GS "0;1smM") around JIS pairs.
int nls_str_sjis_escp(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length);
int nls_str_sjisl1_escp(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length);
int nls_str_sjis_escp_macro(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length);
int nls_str_sjisl1_escp_macro(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length);

// NEC form: two bytes per character, 0x00 and the byte or the JIS pair.
// The full form takes every byte but 0x00..0x7F and 0xA1..0xDF as a lead
// byte, whatever follows it.
int nls_str_sjis_NEC(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length);
int nls_str_sjisl1_NEC(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length);

// Shift-JIS to the JIS-like form of an output code page (four decimal
// digits): 8200 JIS, 8210 ESC/P, 8211 ESC/P macro, any other the NEC form.
// Only the leading run of double-byte characters is converted (lead byte
// 0x81..0x9F or from 0xE0, level 1 up to 0x9F; trail byte from 0x40 but
// 0x7F, level 1 up to 0xFC); length hands back what of it was consumed.
int nls_str_sjis_some_jis(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length,
                          const char codePage[4]);
int nls_str_sjisl1_some_jis(unsigned char *output, int32_t *capacity, const unsigned char *input, int32_t *length,
                            const char codePage[4]);

#endif
