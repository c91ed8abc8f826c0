// rscpdb.h - the database layer of the code-page library in a program
// without a database: connecting switches the database use off, flushes
// and data-dictionary calls do nothing, and the diagnostic stubs write to
// stderr only when options 18 or 19 ask for it.
#ifndef RSCP_RSCPDB_H
#define RSCP_RSCPDB_H

#include <cstdint>

#include "rscp/rscp.h"

// Option 7 := 0; returns 1.
int rscpdbconnect();
void rscpdbdisconnect();
void rscpdbcommit();
void rscpdbrollback();
// Bytes written to stderr (option 18), else 0.
int fprintf_db_name();
rscpReturnCode_t rscpgdi__general_db_init(uint32_t errorMask);
// "no info" and blanks up to length (7 or more), else length 'n'; 2.
int rscpitdd__info_tabin_DD(const void *, const void *, QOR_UC *buffer, int32_t length);
rscpReturnCode_t rscpf1t__flush_one_table(const char *table, uint32_t errorMask);
int rscpctdd__check_tabin_DD();
int rscpddio__direct_db_io();
int rscprdio__read_db_io();
// Always "rscptua: There is no DB connection." on stderr; 128.
rscpReturnCode_t rscpgns_get_ntab_of_structure();

#endif
