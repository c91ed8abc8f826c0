// rscplc.h - loading a code page's tables into the cache: the plain slot
// from its build segment, the variants as copies of a slot with the
// additional members entered.
//
// Load kinds: bit values 1 control codes off, 2 on, 4 own characters off
// (below 0x110000 only), 8 on (from 0x110000 only), 16 output.  Kinds 5, 6,
// 9, 10 fill input slots 0 (plain), 1 (control codes), 2 (own characters)
// and 3 (both); 21, 22, 25, 26 the output slots.  Slot 1 is slot 0 plus the
// control-code members, slot 2 slot 0 plus the own characters, slot 3 slot
// 2 plus the control-code members.  A failed load takes back what it built
// and leaves its slots empty, so that a later activation tries again.
#ifndef RSCP_RSCPLC_H
#define RSCP_RSCPLC_H

#include <cstdint>

#include "rscp/rscp.h"
#include "rscp/rscpccc.h"

// Builds the slot of the kind and the slots it rests on; 0 or the first
// error.  Variants are built afresh each time their kind is asked for.
rscpReturnCode_t rscplc__load_codepage(int kind, rscpCPInfo *record);
// Slot "to" as a copy of slot "from" with the members that selector admits.
rscpReturnCode_t duplicate_and_add_in(rscpCPInfo *record, int from, int to, int selector);
rscpReturnCode_t duplicate_and_add_out(rscpCPInfo *record, int from, int to, int selector);
// The record's build segment into the T1 root or the T2, after the check
// of where the code page's tables come from.
rscpReturnCode_t rscplcr__load_cp_recursive(int kind, rscpCPInfo *record, uint32_t root, uint32_t t2, int selector,
                                            int copyMode);
// 0 when the code page's flat file (profile "rscp/file/codepage", default
// "S++++.CPA", each "+" a digit of the code page) can be opened, else 8.
// No table is read from it.
rscpReturnCode_t rscplucf__load_unicode_cp_file(const char codePage[4]);
// The error "code page is empty" ("CPQ").
rscpReturnCode_t rscpluc5__load_unicode_cp_F5(const char codePage[4]);

#endif
