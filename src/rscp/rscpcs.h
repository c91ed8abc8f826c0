// rscpcs.h - the status report of the conversion-table cache: its
// bookkeeping with a picture of the regions, the lookup records, read
// statistics, the reorganisation history, counters and settings, language
// mappings, registries and segment sources, line by line through a writer.
//
// Section bits: 1 summary and regions, 2 lookup records, 4 read
// statistics, 8 all of 64, 128, 256 and 512, 16 segment sources, 32 the
// detail (empty records and rows too), 64 reorganisation data, settings
// and registries, 128 language mappings, 256 ZEX lists and trace
// switches, 512 look-up and clone counters.  Sections that read the
// contents need state 2.  The report changes only the "since last" read
// counters, which section 4 starts anew.
#ifndef RSCP_RSCPCS_H
#define RSCP_RSCPCS_H

#include <cstdint>

#include "rscp/rscptrace.h"

constexpr uint32_t RSCP_STATUS_ALL = 65535;
constexpr int RSCP_BAR = 25; // characters of a percentage bar

// Lines go to writer without a line end; the third argument is not used.
// Returns 0.
int rscpcs_cache_status(uint32_t sections, rscpTraceFunction_t *writer, void *unused);
// The full report into the silent sink: its only effect is the new start
// of the "since last" read counters.
void rscpdcs_dump_cache_status();
// The silent line sink: the line into a 256-byte scratch buffer, nothing
// kept.
void rscpdcsl_dump_cache_status_lup(const QOR_UC *text, int length);

// 25 characters and a NUL into buffer: where from..to lies within
// 0..total, each character 4 % of it ('_' outside, 'X' inside, '/' and
// '\' for a half at either end); 25 '?' when the stretch does not fit.
void percentage_bar(char *buffer, long from, long to, long total);
// The six source words of a language mapping (LOGI LOAD ALOW POSS ULCP
// UNOP for the bits 1 to 32, four blanks where clear), blank-separated,
// into buffer (30 bytes).
void langSrcBits(char *buffer, uint32_t bits);

#endif
