// rscpls.h - the developer's table inspector: single entries of the
// cache's T1, T2 and T3 tables, a T2 table or T3 block whole, the cache's
// character limits, a hex dump of the whole area and the activation's
// object cache, each as lines through the caller's line function.
//
// Parameters are big-endian numbers in the parameter bytes: mode 1 a T1
// (bytes 0-1) and entry (2-3); 4 a T1 (0-3) and entry (4-5); 2 a T2
// position (0-3) and character (4-6); 6 a T2 position (0-3); 5 a T3 block
// (0-3) and character (6); 7 a T3 block (0-3); 3, 8 and 9 none.  Tables
// and entries outside the area's table regions are refused like an
// unknown mode.
#ifndef RSCP_RSCPLS_H
#define RSCP_RSCPLS_H

#include "rscp/rscp.h"
#include "rscp/rscptrace.h"

// 0, or the report of "illegal parameter" ("F44", code 1, the caller's
// mask) for mode 0, a mode above 9 or a parameter outside the tables.
rscpReturnCode_t rscpls__look_single(int mode, const unsigned char *parameter, rscpTraceFunction_t *line,
                                     uint32_t errorMask);

#endif
