// rscpmblen.h - the byte length of the first character of a multi-byte
// text, told from its bytes by the encoding family (NLS major) of its code
// page, without tables.
#ifndef RSCP_RSCPMBLEN_H
#define RSCP_RSCPMBLEN_H

#include <cstdint>

// The length of the character at bytes: above length when the character
// goes on beyond the given bytes; 0 when no character can be told (no
// bytes, a byte that starts none, a major without a rule -- the single-byte
// major 0 included, whose callers decide lengths themselves).  Nothing
// beyond length is read.
int32_t rscpFastLengthOf1stChar(const unsigned char *bytes, int32_t length, uint32_t major);

// The longest character of a major (1..39), else 0.
int32_t NLS_max_length_of_char(uint32_t major);

// The module's ident line; with which 1 the text behind its "@(#) $Id: ".
const char *rscpllowId(int which);

#endif
