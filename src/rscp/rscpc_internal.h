// rscpc_internal.h - what the conversion engine's methods share: the state
// of one call, the common exits, the walk of one input character through
// the T1 tables, and the handling of broken input bytes.
//
// Every exit writes both caller positions back (never past their ends) and
// returns the call's result; "consumed" is the character start minus the
// input start, "written" the output position minus the output start.
#ifndef RSCP_RSCPC_INTERNAL_H
#define RSCP_RSCPC_INTERNAL_H

#include <cstdint>

#include "rscp/rscpc.h"
#include "rscp/rscpccc.h"
#include "rscp/rscpceu.h"
#include "rscp/rscpml.h"

struct rscpConvCall_t {
    rscpCObj_t *object;
    unsigned char **outPosition;      // the caller's
    const unsigned char **inPosition; // the caller's
    unsigned char *outStart;
    const unsigned char *outEnd;
    const unsigned char *inStart; // where the input is read: the call's copy when in place
    const unsigned char *inEnd;
    int32_t outLength;
    int32_t inLength;
    unsigned char *out;             // the current output position
    const unsigned char *charStart; // start of the current input character
    const unsigned char *read;      // behind the last input byte read
};

inline int32_t rscpIWritten(const rscpConvCall_t &c) { return static_cast<int32_t>(c.out - c.outStart); }
inline int32_t rscpIConsumed(const rscpConvCall_t &c) { return static_cast<int32_t>(c.charStart - c.inStart); }

// The converted-byte counters of the process.
void rscpIAddByteCounts(int64_t consumed, int64_t written);

// F.1 output full (with the trailing-blank rule of fill_rest 3 and 4).
rscpReturnCode_t rscpIExitFull(rscpConvCall_t &c);
// F.2 success; count: add the counts to the byte counters first.
rscpReturnCode_t rscpIExitSuccess(rscpConvCall_t &c, bool count);
// F.3 error exit with the result rc.
rscpReturnCode_t rscpIExitError(rscpConvCall_t &c, rscpReturnCode_t rc);
// F.4 result exit of the short methods with their own counts.
rscpReturnCode_t rscpIExitResult(rscpConvCall_t &c, rscpReturnCode_t rc, int32_t consumed, int32_t written);
// D.8 the input ends inside the character at charStart.
rscpReturnCode_t rscpIExitEndsInside(rscpConvCall_t &c);
// Row 6 "character not convertable" for [charStart, read), then F.3.
rscpReturnCode_t rscpIExitNotConvertable(rscpConvCall_t &c);
// Row 7 "input character broken" for the character at charStart, then F.3.
rscpReturnCode_t rscpIExitBroken(rscpConvCall_t &c);
// Row 9: the method has no loop (yet); nothing consumed.
rscpReturnCode_t rscpIExitUnsupported(rscpConvCall_t &c);
// C: the table preamble (loaded tables, usable cache, current tables);
// 0 or the result to return at once.  The locations of the method's
// reports of missing tables and of an unusable cache.
rscpReturnCode_t rscpITablePreamble(rscpConvCall_t &c, int missingLocation, int stateLocation);

// The methods that read 16-bit units (27, 28, 33 to 40), after the
// preamble.
rscpReturnCode_t rscpIConvert16(rscpConvCall_t &c);
// The multi-byte table methods mbconv_tab, mbget_tab (with their l_
// twins) and mbconv_2022tab, after the preamble.
rscpReturnCode_t rscpIConvertMb(rscpConvCall_t &c);
// 2022_tab, after the preamble.
rscpReturnCode_t rscpIConvert2022(rscpConvCall_t &c);
// The start table of the ISO-2022 input state: the link of the root
// table's entry for it.  Without one the call leaves by the error exit
// with "CQR" at the location given (false, its result in *result).
bool rscpI2022StartTable(rscpConvCall_t &c, uint32_t state, int location, uint32_t *table, rscpReturnCode_t *result);

// Writes a scalar in the output code page (prepare: set the encoder up
// first); false when the call left by the output-full or the error exit
// (its result in *rc).
bool rscpIEncode(rscpConvCall_t &c, uint32_t scalar, bool prepare, rscpReturnCode_t *rc);

// An object whose input family a method cannot read: the two lines on
// stderr and the end of the process.
[[noreturn]] void rscpIMultiByteProblem(const rscpCObj_t &o, int line);
// The UTF-16 unit at p (left bytes from p on) when it is the icon
// introducer: with two units of the icon's name, the icon as one scalar
// (*length 6), else the introducer alone (*length 2).
uint32_t rscpIIconScalar(const unsigned char *p, long left, bool big, long *length);

// The methods without tables: Unicode forms (13 to 26), brute widening
// and narrowing (29 to 32), 7-bit ASCII to UTF-16 (48, 49).
rscpReturnCode_t rscpIConvertUnicode(rscpConvCall_t &c);

// --- one input character ------------------------------------------------------

enum class rscpReadKind_t {
    Bytes,     // output bytes straight from the T1 entry
    Code,      // a character code for the output step
    None,      // no character: a designation switch, a link back to the root
    Broken,    // the bytes read are no character
    EndsInside // the input ends inside the character
};

struct rscpCharRead_t {
    rscpReadKind_t kind;
    uint32_t value; // Bytes: the bytes (high one first); Code: the code
    int count;      // Bytes: 1 or 2
    int unit;       // Broken: the character unit of an icon rule, else 0
    uint32_t table; // EndsInside: the T1 table current at the end (0 after a rule)
    const unsigned char *read;
};

// Walks the character at start from T1 table first; never reads at or past
// end.  The UTF-8 rules take only shortest forms of scalars: an overlong
// form, a surrogate and a value above U+10FFFF are broken.
rscpCharRead_t rscpIReadChar(rscpCObj_t *object, uint32_t first, const unsigned char *start, const unsigned char *end);

// The length bits of a T1 entry applied to a read that ended at read.
// False when they reach past end.
inline bool rscpIApplyLength(uint32_t entry, const unsigned char *start, const unsigned char **read,
                             const unsigned char *end) {
    const uint32_t length = (entry >> RSCP_T1_LENGTH_SHIFT) & RSCP_T1_LENGTH_MASK;
    if (length == 0 || static_cast<int64_t>(length) == *read - start)
        return true;
    if (static_cast<int64_t>(length) > end - start)
        return false;
    *read = start + length;
    return true;
}

// The character r read at c.charStart converted, substituted or copied by
// the method's rules; unit: the character unit for skipping broken bytes (0:
// the input blank's length).  Sets c.read behind it; false when the call
// left by an exit (its result in *result).  Only tab, l_tab and 2022_tab
// take the end entry of the T1 table for a character cut off at the end.
bool rscpIConvertChar(rscpConvCall_t &c, const uint16_t *t2, const rscpCharRead_t &r, int unit,
                      rscpReturnCode_t *result);

// Where an output outcome (other than NoImage) for the character at
// c.charStart leads: Written goes on behind it at next (true); Full leaves
// by the output-full exit, NotPossible by "character not convertable" for
// the bytes up to read, Failed by the error exit with rc (false, the
// call's result in *result).
bool rscpIFollowOutcome(rscpConvCall_t &c, rscpOutcome_t outcome, rscpReturnCode_t rc, const unsigned char *next,
                        const unsigned char *read, rscpReturnCode_t *result);

// Broken bytes [start, read) with the character unit: the substitute (more
// than once for a multi-byte unit by h_mbc_copy) or the bytes skipped
// copied; a unit is never skipped past inEnd.  *skipTo: where the next
// character starts.  Outcome Written, Full, NotPossible (neither substitute
// nor copy) or Failed (*rc).
rscpOutcome_t rscpISkipBroken(rscpCObj_t *object, unsigned char **out, const unsigned char *outEnd,
                              const unsigned char *start, const unsigned char *read, const unsigned char *inEnd,
                              int unit, const unsigned char **skipTo, rscpReturnCode_t *rc);

#endif
