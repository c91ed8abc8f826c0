// rscpcrul.h - output of the rules that need more than a table entry:
// four-byte ranges, ISO-2022 designations around a code, and icons.
#ifndef RSCP_RSCPCRUL_H
#define RSCP_RSCPCRUL_H

#include <cstdint>

#include "rscp/rscpc.h"
#include "rscp/rscpccc.h"

// The code of a character of a range rule at position (not advanced),
// *count its length: 0, 1 no room (free bytes), 2 below the first code, 3
// above the highest, 4 a bad sequence length; nothing written but for 0.
int XMLRuleOut(const rscpRuleInfo_t *rule, uint32_t character, unsigned char *position, int *count, int free);
// The character of a code: 0, 1 a byte out of range or a length above 4,
// 3 below the lowest character, 4 above the highest, 5 a length below 1.
int XMLRuleIn(const rscpRuleInfo_t *rule, uint32_t *character, const unsigned char *bytes);

// A two-byte code (rule 58..67) or one-byte code (rule 73..82) inside its
// designation: STRT, the code, BACK; directly behind the same
// designation's BACK the code joins it.  0, or 32 without room (nothing
// written).
rscpReturnCode_t JIS__to__l_out(rscpCObj_t *object, unsigned char *start, unsigned char **position,
                                const unsigned char *end, uint32_t rule, uint16_t code);
rscpReturnCode_t S1B__to__l_out(rscpCObj_t *object, unsigned char *start, unsigned char **position,
                                const unsigned char *end, uint32_t rule, unsigned char code);
// An icon in the layout of rule 53..57; status 1 without room.
void Rulebased__t1e_icon__to__l_out(uint32_t character, uint32_t rule, unsigned char **position,
                                    const unsigned char *end, int *status);

// "len=%d,data=" and at most 10 bytes in hexadecimal, terminated.
constexpr int RSCP_SHOW_BYTES = 48;
void show_bytes(char buffer[RSCP_SHOW_BYTES], const unsigned char *bytes, int length);
// The module's identification string; kind 1 without its "@(#) $Id: ".
const char *rscpcId(int kind);

#endif
