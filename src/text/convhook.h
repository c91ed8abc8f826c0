// The error hook of the Unicode buffer converters.
//
// Every converter reports a failure by one call of the function that
// rscpHook_rscpe__error holds at that moment and returns that call's result
// as its own.  The default, rscph_rscpe__error, hands the code back, so a
// converter used on its own returns 32 (destination full), 512 (source ends
// inside a character) or 2048 (invalid or refused input).  The code-page
// library installs its error sink here when it initialises.  The pointer is
// a plain global: replacing it while other threads convert is not safe.
#ifndef TEXT_CONVHOOK_H
#define TEXT_CONVHOOK_H

#include <cstdint>

using rscpReturnCode_t = uint32_t;

// code, class letter ('O' from the converters), error mask (-1 from the
// converters), module ident text, message number, source line, message text,
// then message id, parameter text and length, second parameter and length
// (NULL or 0 from the converters).
using rscpErrorHook_t = rscpReturnCode_t (*)(uint32_t code, char errClass, uint32_t errMask, const char *ident,
                                             int32_t number, int32_t line, const char *text, const char *msgId,
                                             const char *p3, int32_t p3Len, const char *p4, int32_t p4Len);

extern rscpErrorHook_t rscpHook_rscpe__error;

// Returns code and does nothing else.
rscpReturnCode_t rscph_rscpe__error(uint32_t code, char errClass, uint32_t errMask, const char *ident, int32_t number,
                                    int32_t line, const char *text, const char *msgId, const char *p3, int32_t p3Len,
                                    const char *p4, int32_t p4Len);

// Installs hook; NULL installs rscph_rscpe__error again.
void rscpSetHook_rscpe__error(rscpErrorHook_t hook);

#endif
