// rscpceu.h - single characters into the output code page of a converter
// object: a Unicode scalar or internal code, the substitute, a dropped
// character, and the one-character step of the table methods' slow path.
//
// They read the object's output tables (T2, T3) and output rules exactly as
// the conversion engine does, and decide substitution, copying and
// dropping.  Every report goes to the error sink with the library's own
// mask, so they return codes; only a table holding an unknown output rule
// ends the process (a corrupt cache).  Nothing is written past the end: the
// room for a character is checked before any byte of it is written.
#ifndef RSCP_RSCPCEU_H
#define RSCP_RSCPCEU_H

#include <cstdint>

#include "rscp/rscpc.h"

// The process copy of the cache's multi-byte copy option: 3 one substitute
// per byte of a multi-byte character, 2 one per character unit.  Refreshed
// whenever an encoder or the engine prepares a conversion.
extern int32_t h_mbc_copy;
void rscpIRefreshMbcCopy();

// 0 when the object's output tables are loaded and current, else a code.
rscpReturnCode_t rscpieu__InitEncodeU4(rscpCObj_t *object);
// One character code (a scalar, or an internal code above U+10FFFF): 0, 32
// output full ("F42"), 2048 not convertible ("CPP") or out of range
// ("F40").  Without an image the substitute is written instead when the
// object substitutes, and counted.
rscpReturnCode_t rscpeu__EncodeU4(rscpCObj_t *object, unsigned char **position, const unsigned char *end,
                                  uint32_t code);

// For an input character [start, charEnd) without image: 0 done, 1 error
// (its code in *error when given), 2 output full, 3 the object neither
// substitutes nor copies.
int write_subst_or_copy(rscpCObj_t *object, unsigned char **position, const unsigned char *end,
                        const unsigned char *charEnd, const unsigned char *start, rscpReturnCode_t *error);
// A character the output code page drops, by the object's on_drop.
// *status: 0 done (written or removed), 1 not convertible, 2 output full,
// 3 error (the code is the result).
rscpReturnCode_t Rulebased__t1e_drop__to__l_out(rscpCObj_t *object, unsigned char **position, const unsigned char *end,
                                                int *status);

// Status values of CONVERT_ONE_CHAR_FAILING_DBTABLE_EAST_LIB.
constexpr int RSCP_ONE_DONE = 0;
constexpr int RSCP_ONE_FULL = 1;
constexpr int RSCP_ONE_ENDS_INSIDE = 2;
constexpr int RSCP_ONE_ERROR = 3;
constexpr int RSCP_ONE_NOT_CONVERTIBLE = 4;
// The one input character at *in, its walk starting at T1 table t1, and
// its output; both positions are written back.  outStart is where the
// caller's output began (for joined ISO-2022 designations).
void CONVERT_ONE_CHAR_FAILING_DBTABLE_EAST_LIB(rscpCObj_t *object, const unsigned char **in, const unsigned char *inEnd,
                                               unsigned char **outStart, unsigned char **out,
                                               const unsigned char *outEnd, uint32_t t1, int unit, const uint16_t *t2,
                                               int *status);

// An internal character number, or a code, with the entry checks; both
// count one input byte and the bytes written.
rscpReturnCode_t rscpCEncodeQor(rscpCObj_t *object, unsigned char **position, const unsigned char *end,
                                uint16_t number);
rscpReturnCode_t rscpCEncodeU4(rscpCObj_t *object, unsigned char **position, const unsigned char *end, uint32_t code);
// rscpCEncodeQor into buffer; *length: in the room, out the bytes written
// (0 on failure).
void rscpec_encode_char(unsigned char *buffer, int *length, uint16_t number, rscpCObj_t *object);

// --- the output step, shared with the engine --------------------------------

enum class rscpOutcome_t {
    Written,     // written (or removed by a drop rule)
    NoImage,     // the code has no conversion
    Full,        // no room; nothing written
    NotPossible, // a drop rule that stops
    Failed,      // a rule function's error, its code in *rc
};

// The output tables' answer for code c at *position.  outStart: start of the
// caller's output.  *need: the room a byte entry or whole-block rule wanted
// (0 for others).  A code above the cache's highest character has no
// conversion; an unknown rule number aborts.
rscpOutcome_t rscpIOutputCode(rscpCObj_t *object, const uint16_t *t2, unsigned char *outStart, unsigned char **position,
                              const unsigned char *end, uint32_t c, int *need, rscpReturnCode_t *rc);
// The output step of the input character [start, read) read as code c: its
// image; without one, tab_mbcopy copies a character of several bytes
// unchanged, and any other is substituted or copied by the object's
// options (write_subst_or_copy).  Outcome Written, Full, NotPossible
// (neither substitute nor copy, or a drop rule that stops) or Failed (*rc).
rscpOutcome_t rscpIOutputStep(rscpCObj_t *object, const uint16_t *t2, unsigned char *outStart, unsigned char **position,
                              const unsigned char *end, uint32_t c, const unsigned char *start,
                              const unsigned char *read, rscpReturnCode_t *rc);

#endif
