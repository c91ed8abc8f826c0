// rscpmpf.h - the cache area's pages taken in ahead of its growing regions.
//
// The records and the T1/T3 tables grow upward from the area's start, the
// T2 tables downward from end_t2.  The first touch of each page costs the
// process a fault; asking the kernel for a run of pages costs one call.
// Nothing here changes a byte of the area: where the kernel refuses, the
// pages come one by one on first touch as before.
#ifndef RSCP_RSCPMPF_H
#define RSCP_RSCPMPF_H

#include <cstdint>

// The area at rscpmp is formatted anew: nothing of it is taken in yet.
void rscpIPrefaultReset();
// The area from its start up to the position end is about to be written.
void rscpIPrefaultLow(uint32_t end);
// The T2 region from the position start up to end_t2 is about to be
// written.
void rscpIPrefaultT2(uint32_t start);

#endif
