// rscpcp.h - questions about a code page answered from its lookup record
// in the cache: existence, family, basic character length, blank, kind.
//
// GetCPInfo keeps the last two answers in a process-wide cache that
// empties itself when the cache area is reorganised.  A failed look-up is
// reported ("F43") and the properties then answer 0.
#ifndef RSCP_RSCPCP_H
#define RSCP_RSCPCP_H

#include <cstdint>

#include "rscp/rscp.h"
#include "rscp/rscpccc.h"

// The check every converter entry makes: a usable cache, reconnected or
// reorganised when needed; 0 or "F34".
rscpReturnCode_t rscpICccEntryCheck();

// The record of a code page (copied whole); 0 or an RSCPE code.
rscpReturnCode_t GetCPInfo(const char codePage[4], rscpCPInfo *record);
rscpReturnCode_t rscpcpe_code_page_exists(const char codePage[4]);
uint32_t rscpGetCPFamily(const char codePage[4]);  // NLS major
int rscpLengthOfBasicChar(const char codePage[4]); // 1, 2, 4; 0 unknown
int rscpIsStacking(const char codePage[4]);        // the combining byte
// 0 Unknown, 1 Strange, 2 EBCDIC, 3 ASCII, 4 Utf8, 5 2ByteBig, 6
// 2ByteLittle, 7 4ByteBig, 8 4ByteLittle.
int rscpKindiOfCP(const char codePage[4]);
// 'A' ASCII based, 'E' EBCDIC based, 'U' Unicode, 0 other.
char rscpDBKindOfCP(const void *codePage);
int rscpCtrlCodeKindOfLookup(const rscpCPInfo *record);
// Bytes 0-3 the blank's bytes, byte 4 its length.
uint64_t getSpaceOfCP(const char codePage[4]);

// The shortcut option: profile "rscp/shortcut_many_converters", read once
// into h_rscpscmc_simulate (h_rscpscmck_known: read already).
bool shortcut_many_converters();
extern unsigned char h_rscpscmc_simulate;
extern unsigned char h_rscpscmck_known;

#endif
