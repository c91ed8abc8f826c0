// rscpld.h - reading the code page catalogue and the small configuration
// tables into the cache area while it is formatted.
//
// Each reader fetches the rows of one table from its source (the built-in
// data, the profile, the environment, the file "TCPDB.DAT" in the current
// directory) and hands each to its store function, which writes into the
// area at rscpmp.  Results are 0 or an error code; messages go to the
// error sink with mask -1, so that formatting goes on, except for a full
// area and an empty catalogue.  The stores never write outside the area.
#ifndef RSCP_RSCPLD_H
#define RSCP_RSCPLD_H

#include <cstdint>

#include "rscp/rscp.h"

// Table kinds counted by the readers.
constexpr int RSCP_KIND_TCP00 = 0;
constexpr int RSCP_KIND_TCP01 = 2;
constexpr int RSCP_KIND_TCP0D = 5;
constexpr int RSCP_KIND_TCPDB = 6;
constexpr int RSCP_KIND_TCP0I = 10;

// Widths of the expanded rows the stores take.
constexpr int RSCP_TCP0I_KEY = 20;
constexpr int RSCP_TCP0I_VALUE = 240;
constexpr int RSCP_TCP0I_ROW = 20 + 1 + 14 + 240 + 12;
constexpr int RSCP_ORIGIN_F5 = 50;

rscpReturnCode_t rscpli__load_init(uint32_t errorMask);
rscpReturnCode_t rscplf__load_finish(uint32_t errorMask);
rscpReturnCode_t rscplp__load_possible();

rscpReturnCode_t rscpr00__read_TCP00(uint32_t errorMask);
rscpReturnCode_t rscpr00A__read_TCP00A(uint32_t errorMask);
rscpReturnCode_t rscpr01__read_TCP01(uint32_t errorMask);
rscpReturnCode_t rscpr0D__read_TCP0D(uint32_t errorMask);
rscpReturnCode_t rscprDB__read_TCPDB(uint32_t errorMask);
rscpReturnCode_t rscpr0I__read_TCP0I(uint32_t errorMask);
rscpReturnCode_t rscprZEXDES__read_ZEXDES(uint32_t errorMask);
rscpReturnCode_t rscpcTR__consolidate_TCP0I_ZEXDES(uint32_t errorMask);

// An expanded 113-byte catalogue row with its number of columns.
rscpReturnCode_t rscps00__store_TCP00(const char *row, int columns, int origin);
// An expanded 41-character TCP01 row: number, comment, code point.
rscpReturnCode_t rscps01__store_TCP01(const char *row);
void rscpv0D__start_store_TCP0D();
rscpReturnCode_t rscps0D__store_TCP0D(const char country[3], char language);
rscpReturnCode_t rscpz0D__fini_store_TCP0D();
void rscpvDB__start_store_TCPDB();
rscpReturnCode_t rscpsDB__store_TCPDB(const char codePage[4]);
rscpReturnCode_t rscpzDB__fini_store_TCPDB(int complain);
void rscpv0I__start_store_TCP0I();
// A row: key (20), active flag (1), 14 unread, value (240), source (12).
rscpReturnCode_t rscps0I__store_TCP0I(const char *row);
void rscpz0I__fini_store_TCP0I();
void rscpvZEXDES__start_store_ZEXDES();
void rscpsZEXDES__store_ZEXDES();
void rscpzZEXDES__fini_store_ZEXDES();

// 16 x value of the first character plus the value of the second, where
// only "1".."9" and "A".."F" have values.
int rscph2i__hex_to_int(const char digits[2]);

#endif
