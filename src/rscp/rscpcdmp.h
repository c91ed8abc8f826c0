// rscpcdmp.h - converter objects in text: a dump line by line through a
// writer, a dump of only what differs from a second object, and the rows
// of the activation's object cache listing.
//
// Level below 1: a privacy line only; 1: the main fields; 2 and above
// more, with value names from 3 and blanks from 4; 21: the method only.
#ifndef RSCP_RSCPCDMP_H
#define RSCP_RSCPCDMP_H

#include <cstdint>

#include "rscp/rscpc.h"
#include "rscp/rscphook.h"
#include "rscp/rscptrace.h"

int rscpCDumpObject(const rscpCObj_t *object, rscpTraceFunction_t *writer, int level);
// other NULL or the object itself: the full dump.
int rscpCDump2ndObject(const rscpCObj_t *object, rscpTraceFunction_t *writer, int level, const rscpCObj_t *other);

// One entry of the object cache listing: its index (from 0), its hit
// counter and the writer of the line.
struct rscpObjCacheRow_t {
    int index;
    uint32_t hits;
    rscpTraceFunction_t *writer;
};
// A line function for rscpCObjKeyDump: "|%3d cnt=%10u key=" with the
// entry's number (from 1) and hit counter, then the key text; row is a
// rscpObjCacheRow_t.
rscpLineWriter_t writeLastObjCacheRow;

#endif
