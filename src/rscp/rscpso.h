// rscpso.h - the 27 numbered options of the code-page library.
//
// Options 18 to 23 (stderr verbosity, memory protection, error printing)
// are process-wide switches that change in every state.  Options 7 to 14
// (database use per table group) and 25 to 27 (start-up switches) change
// before the cache exists; 25 to 27 are refused afterwards.  Options 1 to
// 6, 16, 17 and 24 live in the cache header: before initialisation they
// are accepted and ignored.  Every report of the setter uses error mask -1.
#ifndef RSCP_RSCPSO_H
#define RSCP_RSCPSO_H

#include <cstdint>

#include "rscp/rscp.h"

// Whether a table group may be read from a database.  The TCP02/03/07
// group is never read and its switch stays 0.
extern unsigned char h_rscp_use_db_00;
extern unsigned char h_rscp_use_db_01;
extern unsigned char h_rscp_use_db_02;
extern unsigned char h_rscp_use_db_0c;
extern unsigned char h_rscp_use_db_seg;
extern unsigned char h_rscp_use_db_wux;
extern unsigned char h_rscp_use_db_rest;
extern uint32_t h_rscp_protect_mem; // copied into ProtectStatus at formatting
extern unsigned char h_rscp_legacyZEX;
extern unsigned char h_rscp_ZorvloadDb_check;
extern unsigned char h_rscp_locales;

// 0, or the code of a refusal or warning (illegal option 1, option after
// start-up 64, option 3's invalidation result).
rscpReturnCode_t rscpso_set_option(uint32_t option, int32_t value, uint32_t errorMask);
// 0 when *value was written (and in state 0 for header options, which are
// then not written), else 1.
int rscpgo_get_option(int32_t option, uint32_t *value);

#endif
