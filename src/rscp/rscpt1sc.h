// rscpt1sc.h - the T1 shortcut: for a "tab" pair of code pages, a copy of
// the input's T1 tables whose character entries carry the output bytes
// themselves, so that the engine converts from the T1 walk alone.
//
// Each pair gets one 32-byte record in the T7 region of the cache area,
// chained from the lookup records of both code pages (input chain and
// output chain, newest first).  Records and copies live until the area is
// formatted again.
#ifndef RSCP_RSCPT1SC_H
#define RSCP_RSCPT1SC_H

#include <cstdint>

#include "rscp/rscpc.h"
#include "rscp/rscpccc.h"

struct rscpT1Shortcut_t {
    char incode[4];
    char outcode[4];
    uint16_t t1; // the T1 the pair converts with
    uint16_t reserved1;
    uint32_t chars;  // characters of the input slot
    uint16_t copied; // T1 tables copied for the pair
    uint16_t reserved2;
    uint32_t longest; // longest input code of the slot
    uint32_t nextIn;  // next record of the input code page's chain
    uint32_t nextOut; // next record of the output code page's chain
};
static_assert(sizeof(rscpT1Shortcut_t) == 32, "a shortcut record takes 32 bytes of the T7 region");

// The record at a position of the area; NULL when it does not lie inside
// the T7 region.
rscpT1Shortcut_t *rscpIT1ShortcutAt(uint32_t position);

// Rewrites the character entries of T1 table t1 (and of the tables it
// links to) into one- and two-bytes-out entries, as far as the object's
// output T2 gives one or two bytes.  0: nothing (more) to change; 128: a
// change is needed but writing is not allowed; 32 ("F1A"): no room for a
// linked table's copy.  Linked tables are copied before they change and
// counted in the record.
rscpReturnCode_t enterShortcutIntoOneT1(const rscpCObj_t *object, uint32_t t1, int writeAllowed,
                                        rscpT1Shortcut_t *record);

// The activation's shortcut for a pair that qualifies: the pair's record
// found in the input chain or made now, and the object's in_no set to its
// T1.  mode: 1 the semaphore is held, 2 also the write permission (it may
// rise to 2).  On a failure to make the record or the copies, what was
// built is taken back and *overflow is set: the caller empties the area
// and tries once more.  0 or a code.
rscpReturnCode_t rscpIT1Shortcut(rscpCObj_t *object, rscpCPInfo *input, rscpCPInfo *output, int *mode,
                                 uint32_t errorMask, bool *overflow);

#endif
