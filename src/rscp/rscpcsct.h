// rscpcsct.h - shortcut tables for hosts that convert with their own
// loops: single- and double-byte code pages to UTF-16 and back, built from
// the cache's tables of an activated converter object.
//
// The caller gives the tables, at the sizes below.  UTF-16 output values
// are the output's bytes in order, the first one in the high byte of each
// 16-bit value.  A converter whose method or options do not fit a table is
// refused with RSCPEINVAL ("CP9"), one whose tables hold what a shortcut
// table cannot express with RSCPENOCONV ("CP9"); the cache not initialised
// gives RSCPEINTERN ("F34").  All reports return (mask -1).
#ifndef RSCP_RSCPCSCT_H
#define RSCP_RSCPCSCT_H

#include <cstdint>

#include "rscp/rscpc.h"

constexpr int RSCP_SC_BYTES = 256;
constexpr int RSCP_SC_UNITS = 65536;
constexpr int RSCP_SC_GROUP = 1024;  // characters per high surrogate
constexpr int RSCP_SC_GROUPS = 1024; // high surrogates
constexpr int RSCP_SC_ROWS = 256;    // rows of the double-byte table at most

// Lead kinds of the double-byte table.
constexpr unsigned char RSCP_SC_NO_CHAR = 0;
constexpr unsigned char RSCP_SC_SINGLE = 1;
constexpr unsigned char RSCP_SC_LEAD = 2;
// A row entry whose second byte is no part of the character: the lead byte
// alone is one, its value is in the single table.
constexpr uint32_t RSCP_SC_LEAD_ALONE = 0xFFFF;

// table[2 * byte] and table[2 * byte + 1]: the UTF-16 bytes of each byte.
rscpReturnCode_t rscpCGetSingleByte2UnicodeTab(rscpCObj_t *object, unsigned char table[2 * RSCP_SC_BYTES]);
// Per first byte its lead kind; a single-byte character's UTF-16 bytes, or
// a lead byte's row start (row number x 256) high byte first, in rowStarts;
// rows: 256 entries per row, by second byte: the 16-bit value, a surrogate
// pair (the high surrogate in the upper 16 bits), RSCP_SC_LEAD_ALONE, or 0
// for no character; singles: the UTF-16 bytes of a lead byte alone.
rscpReturnCode_t rscpCGetDoubleByte2UnicodeTab(rscpCObj_t *object, unsigned char leadKinds[RSCP_SC_BYTES],
                                               unsigned char rowStarts[2 * RSCP_SC_BYTES],
                                               uint32_t rows[RSCP_SC_ROWS * RSCP_SC_BYTES], int32_t *rowCount,
                                               unsigned char singles[2 * RSCP_SC_BYTES]);
// The output byte of every UTF-16 unit (the substitute's for none); *end
// one more than the last unit with a code of its own.
rscpReturnCode_t rscpCGetUnicode2SingleByteTab(rscpCObj_t *object, unsigned char table[RSCP_SC_UNITS], uint32_t *end);
// The output code of every BMP unit (first byte x 256 + second, or the
// byte); for a high surrogate the row of second whose 1,024 codes, by the
// low surrogate's low 10 bits, are those of its characters.  Groups without
// a code share one row of substitutes; *count the rows up to the last one
// with a code.
rscpReturnCode_t rscpCGetUnicode2DoubleByteTab(rscpCObj_t *object, uint16_t table[RSCP_SC_UNITS],
                                               uint16_t second[RSCP_SC_GROUPS * RSCP_SC_GROUP], int32_t *count);

#endif
