// rscpcdmp.h - converter objects in text: a dump line by line through a
// writer, and a dump of only what differs from a second object.
//
// Level below 1: a privacy line only; 1: the main fields; 2 and above
// more, with value names from 3 and blanks from 4; 21: the method only.
#ifndef RSCP_RSCPCDMP_H
#define RSCP_RSCPCDMP_H

#include <cstdint>

#include "rscp/rscpc.h"
#include "rscp/rscptrace.h"

int rscpCDumpObject(const rscpCObj_t *object, rscpTraceFunction_t *writer, int level);
// other NULL or the object itself: the full dump.
int rscpCDump2ndObject(const rscpCObj_t *object, rscpTraceFunction_t *writer, int level, const rscpCObj_t *other);

#endif
