// rscpcone.h - single characters of an activated converter object: the
// length of a text's first character, the conversion of exactly one
// character, a conversion by base units that replaces what it cannot
// convert, object keys and snapshots, and which shortcut table fits a
// converter.
//
// Each function that takes an object first brings it up to the cache's
// generation (the reorganisation check and a reload of its tables) and
// returns that step's error.  Reports go to the error sink with mask -1
// unless a mask is passed.
#ifndef RSCP_RSCPCONE_H
#define RSCP_RSCPCONE_H

#include <cstdint>

#include "rscp/rscpc.h"

// The cache is in a state converters may read (2, 4 or 5).
bool rscpICccUsable();
// The object's tables reloaded when the cache was reorganised since it was
// activated (both sides, or the input only); 0 or the error.
rscpReturnCode_t rscpICObjCurrent(rscpCObj_t *object, bool inputOnly, uint32_t errorMask);

// 0 with the byte length of the first character of [text, text + length)
// in *charLength, or an error (512 broken or cut, 2048 unknown) and 0.
rscpReturnCode_t rscplfc_length_of_1st_char(const unsigned char *text, int32_t length, rscpCObj_t *object,
                                            int32_t *charLength, uint32_t errorMask);
// Bytes the length function measured through the input tables.
extern uint64_t h_rscp_measured_bytes;

// Converts exactly one character: the input span grows by base units until
// it holds a character, the output span until the character fits.  0 with
// both positions behind it; 32 when it does not fit before outEnd.
rscpReturnCode_t rscpCConvOneChar(rscpCObj_t *object, unsigned char **out, const unsigned char *outEnd,
                                  const unsigned char **in, const unsigned char *inEnd);
// Converts the input character by character, a span of whole base units
// each, writing '#' for every character that cannot be converted; 512
// ("half of base character unit?") when the input ends inside a unit.
rscpReturnCode_t rscpCConvBaseChars(rscpCObj_t *object, unsigned char **out, const unsigned char *outEnd,
                                    const unsigned char **in, const unsigned char *inEnd);

// Two keys compared as two unsigned 64-bit numbers: -1, 0 or 1.
int rscpCmpCObjKey(const unsigned char a[RSCP_COBJ_KEY], const unsigned char b[RSCP_COBJ_KEY]);
// Adds n to the process's object-cache hits.
void rscpIncObjCacheCnt(void *ignored, uint32_t n);

// The object's generation and the low 28 bits of its ISO-2022 state; the
// top 4 bits of the second word stay as they were.
void rscpCTakeSnapshot(const rscpCObj_t *object, uint32_t snapshot[2]);
// 1 when the object still matches the snapshot, else 0.
uint8_t rscpCCmpSnapshot(const rscpCObj_t *object, const uint32_t snapshot[2]);

// Shortcut types.
constexpr int RSCP_SC_NONE = 0;
constexpr int RSCP_SC_SBCS_TO_UTF16 = 1;
constexpr int RSCP_SC_DBCS_TO_UTF16 = 2;
constexpr int RSCP_SC_UTF16_TO_SBCS = 3;
constexpr int RSCP_SC_UTF16_TO_DBCS = 4;
constexpr int RSCP_SC_UTF16_SWAPPED = 5;
constexpr int RSCP_SC_UTF16_SAME = 6;
// The shortcut table that fits the object; for none, one line through
// outlet 1 names the first condition that failed.
int rscpCGetShortCutType(const rscpCObj_t *object);
// The name of a code page kind of rscpKindiOfCP.
const char *rscpICPKindName(int kind);

#endif
