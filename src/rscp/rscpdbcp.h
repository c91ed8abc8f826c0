// rscpdbcp.h - the process's character setting as the cache knows it: the
// database code pages, the legacy and formatting code pages, two user
// interface settings, and the registry of ISO-2022 shift sequence pairs.
//
// Every query that reads the cache first brings its view up to date
// through rscpcwr__check_and_wait_for_reorg and gives its fallback answer
// when that fails.  Code pages are four characters without terminator.
#ifndef RSCP_RSCPDBCP_H
#define RSCP_RSCPDBCP_H

#include <cstdint>

#include "rscp/rscp.h"

// 0 when codePage is a database code page; 4096 when there is none, 128
// ("CP3") when it is not one of them, 256 without a cache.  list (202 bytes
// or NULL) receives the code pages compared before the match, then '.' and
// a NUL.
rscpReturnCode_t rscpcpa_codepage_allowed(const char codePage[4], char *list, uint32_t errorMask);
// Up to capacity code pages; 32 when there are more, *count the stored.
rscpReturnCode_t rscpGetDBCodePages(char (*codePages)[4], int32_t capacity, int32_t *count);
int qorcpm_codepages_mixed();
// "1100" without a cache or a legacy code page (option 24).
const char *rscpGetLegacyCodePage();
const char *rscpGetFormattingCodePage();
rscpReturnCode_t rscpuga_utf8_gui_allowed(uint32_t *value);
rscpReturnCode_t rscpuga_rtl_in_ltr_allowed(uint32_t *value);

// The registry: at most 10 pairs of sequences of at most 10 bytes each.
// add2022 takes the semaphore and the write permission; the loader, which
// holds them, calls add2022WithoutSema.  Neither looks for an equal pair.
rscpReturnCode_t add2022(int strtLength, const unsigned char *strt, int backLength, const unsigned char *back);
rscpReturnCode_t add2022WithoutSema(int strtLength, const unsigned char *strt, int backLength,
                                    const unsigned char *back);
// 1 and the pair's lengths and bytes (inside the cache), or 0 for an index
// that is not registered.
int get2022ByIx(int index, int *strtLength, const unsigned char **strt, int *backLength, const unsigned char **back);
// Index of the first pair with that BACK sequence (both sequences), or -1.
int get2022IxBySi(int length, const unsigned char *bytes);
int get2022IxBy2022(int strtLength, const unsigned char *strt, int backLength, const unsigned char *back);

// Where the database code pages come from: a profile value offered before
// the library initialises, or the library's answer function afterwards.
using rscpDBCodePagesFunction_t = rscpReturnCode_t(char (*)[4], int32_t, int32_t *);
int SetDBCodePageFromRSCP(rscpDBCodePagesFunction_t *function);
int SetDBCodePageFromProfile(const char *text);
rscpReturnCode_t GetDBCodePages(char (*codePages)[4], int32_t capacity, int32_t *count);

#endif
