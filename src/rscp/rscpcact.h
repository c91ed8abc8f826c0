// rscpcact.h - activation of converter objects: the code pages' tables
// built into the cache, the method chosen from the pair of code families
// and the object's options, language-dependent code pages resolved, and
// 256-byte F1 tables used where they serve a pair.
//
// An overflow of the cache empties its table areas and loads again, once
// per side; a second overflow is returned (32).
#ifndef RSCP_RSCPCACT_H
#define RSCP_RSCPCACT_H

#include <cstdint>

#include "rscp/rscpc.h"
#include "rscp/rscpccc.h"

// reset: clear every derived field first; doIn, doOut: the sides to load.
rscpReturnCode_t lookup_convert_tables(rscpCObj_t *object, int reset, int doIn, int doOut, uint32_t errorMask);
// One side: the code page's slot for the object's options, built when
// empty.  mode: 1 the semaphore is held, 2 also the write permission (it
// may rise to 2).
rscpReturnCode_t lookup_in(rscpCObj_t *object, const char codePage[4], rscpCPInfo **record, int *mode,
                           uint32_t errorMask);
rscpReturnCode_t lookup_out(rscpCObj_t *object, const char codePage[4], rscpCPInfo **record, int *mode,
                            uint32_t errorMask);

// The concrete code page of a language-dependent one for a language key;
// *ambiguous (optional) 1 when the user's front code page was asked, and
// that code page into thirdCodePage (optional) when the hook answers.
rscpCodePageValue_t InCodepagePlusLangu(const char codePage[4], char language, uint8_t *ambiguous, char *thirdCodePage);
rscpCodePageValue_t OutCodepagePlusLangu(const char codePage[4], char language, uint8_t *ambiguous,
                                         char *thirdCodePage);

// The last input family converted to the internal 16-bit code page.
extern uint32_t h_last_NLS_to_4000;

#endif
