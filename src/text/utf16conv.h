// Buffer converters between UTF-8 and UTF-16.
//
// Every converter takes the address of the source cursor, the source end,
// the address of the destination cursor and the destination end (ends are
// first positions past the data; no terminators), then its policy
// arguments.  It returns 0 when the whole source was converted, else the
// result of the error hook (convhook.h) for the one failure met: 32 when the
// destination is full, 512 when the source ends inside a character, 2048
// for invalid or refused input.  Both cursors are always written back,
// behind the last character done; the destination keeps what was written
// before a failure.  Nothing is carried between calls, so a caller that got
// 512 may append input and go on from the source cursor.  UTF-16 units are
// in the machine's byte order; `Sw` members read or write every unit with
// its two bytes exchanged.
//
// Encoding (UTF-16 to UTF-8), modes: 0 lone surrogates refused; 1 they pass
// as three-byte forms of their own; 2 as 0 and control codes (U+0000-001F,
// U+007F-009F) refused; 3 lone surrogates replaced.  A final high surrogate
// is 512 in modes 0-2 (the cursor on it), replaced in mode 3.  A replacement
// above 0x7FFFFFFF is written as U+FFFD.
//
// Decoding (UTF-8 to UTF-16), modes: 0 no check of follow bytes, overlong
// forms or range (values above 0x10FFFF become pairs of their low bits);
// 1 validating; 2 validating and control codes refused (single bytes
// 00-1F, 7F and C2 81-C2 9F); 3 validating, always substituting.  With a
// replacement (given, or U+FFFD in mode 3) an invalid character becomes one
// unit of its low 16 bits and *counter, when given, grows by one; without,
// it is reported.  Strict refuses surrogate code points.  A sequence cut by
// the source end is 512 in modes 0-2 (the cursor on its lead byte); mode 3
// replaces it and its follow bytes and goes on.
#ifndef TEXT_UTF16CONV_H
#define TEXT_UTF16CONV_H

#include <cstdint>

#include "text/convhook.h"
#include "text/qortypes.h"

// U+FFFD, the default replacement.
extern const uint32_t rscpReplacementCharacter;

rscpReturnCode_t Utf16nToUtf8nBase(const QOR_UTF16 **src, const QOR_UTF16 *srcEnd, unsigned char **dst,
                                   const unsigned char *dstEnd, uint32_t replacement, int mode);
rscpReturnCode_t Utf8nToUtf16nBase(const unsigned char **src, const unsigned char *srcEnd, QOR_UTF16 **dst,
                                   const QOR_UTF16 *dstEnd, const uint32_t *replacement, uint32_t *counter, int mode,
                                   unsigned char strict);

// UTF-16 to UTF-8 with a fixed mode (replacement U+FFFD unless given).
// mode 0
rscpReturnCode_t Utf16nToUtf8n(const QOR_UTF16 **src, const QOR_UTF16 *srcEnd, unsigned char **dst,
                               const unsigned char *dstEnd);
// mode 1
rscpReturnCode_t Utf16nToUtf8nGD(const QOR_UTF16 **src, const QOR_UTF16 *srcEnd, unsigned char **dst,
                                 const unsigned char *dstEnd);
// mode 2
rscpReturnCode_t Utf16nToUtf8nNoCC(const QOR_UTF16 **src, const QOR_UTF16 *srcEnd, unsigned char **dst,
                                   const unsigned char *dstEnd);
// mode 3
rscpReturnCode_t Utf16nToUtf8nSubst(const QOR_UTF16 **src, const QOR_UTF16 *srcEnd, unsigned char **dst,
                                    const unsigned char *dstEnd, uint32_t replacement);
// mode 3
rscpReturnCode_t Utf16nToUtf8nSubstAll(const QOR_UTF16 **src, const QOR_UTF16 *srcEnd, unsigned char **dst,
                                       const unsigned char *dstEnd);
// mode 0
rscpReturnCode_t Utf16nToUtf8nOld(const QOR_UTF16 **src, const QOR_UTF16 *srcEnd, unsigned char **dst,
                                  const unsigned char *dstEnd);
// mode 1
rscpReturnCode_t Utf16nToUtf8nGDOld(const QOR_UTF16 **src, const QOR_UTF16 *srcEnd, unsigned char **dst,
                                    const unsigned char *dstEnd);
// mode 2
rscpReturnCode_t Utf16nToUtf8nNoCCOld(const QOR_UTF16 **src, const QOR_UTF16 *srcEnd, unsigned char **dst,
                                      const unsigned char *dstEnd);
// mode 3
rscpReturnCode_t Utf16nToUtf8nSubstOld(const QOR_UTF16 **src, const QOR_UTF16 *srcEnd, unsigned char **dst,
                                       const unsigned char *dstEnd, uint32_t replacement);
// mode 3
rscpReturnCode_t Utf16nToUtf8nSubstAllOld(const QOR_UTF16 **src, const QOR_UTF16 *srcEnd, unsigned char **dst,
                                          const unsigned char *dstEnd);
// mode 0, swapped source
rscpReturnCode_t Utf16nSwToUtf8n(const QOR_UTF16 **src, const QOR_UTF16 *srcEnd, unsigned char **dst,
                                 const unsigned char *dstEnd);
// mode 1, swapped source
rscpReturnCode_t Utf16nSwToUtf8nGD(const QOR_UTF16 **src, const QOR_UTF16 *srcEnd, unsigned char **dst,
                                   const unsigned char *dstEnd);
// mode 2, swapped source
rscpReturnCode_t Utf16nSwToUtf8nNoCC(const QOR_UTF16 **src, const QOR_UTF16 *srcEnd, unsigned char **dst,
                                     const unsigned char *dstEnd);

// UTF-8 to UTF-16 with a fixed mode; replacement and counter may be NULL.
// mode 0
rscpReturnCode_t Utf8nToUtf16nGD(const unsigned char **src, const unsigned char *srcEnd, QOR_UTF16 **dst,
                                 const QOR_UTF16 *dstEnd);
// mode 1
rscpReturnCode_t Utf8nToUtf16nSubst(const unsigned char **src, const unsigned char *srcEnd, QOR_UTF16 **dst,
                                    const QOR_UTF16 *dstEnd, const uint32_t *replacement, uint32_t *counter);
// mode 2
rscpReturnCode_t Utf8nToUtf16nNoCCSubst(const unsigned char **src, const unsigned char *srcEnd, QOR_UTF16 **dst,
                                        const QOR_UTF16 *dstEnd, const uint32_t *replacement, uint32_t *counter);
// mode 3
rscpReturnCode_t Utf8nToUtf16nSubstAll(const unsigned char **src, const unsigned char *srcEnd, QOR_UTF16 **dst,
                                       const QOR_UTF16 *dstEnd, const uint32_t *replacement, uint32_t *counter);
// mode 1, strict
rscpReturnCode_t Utf8nToUtf16nSubstStrict(const unsigned char **src, const unsigned char *srcEnd, QOR_UTF16 **dst,
                                          const QOR_UTF16 *dstEnd, const uint32_t *replacement, uint32_t *counter);
// The older members: modes 1, 2 and 3, a value above 0x10FFFF worded
// "UTF-8 bejond UTF-32"; the Sw ones write swapped units.
rscpReturnCode_t Utf8nToUtf16nSubstOld(const unsigned char **src, const unsigned char *srcEnd, QOR_UTF16 **dst,
                                       const QOR_UTF16 *dstEnd, const uint32_t *replacement, uint32_t *counter);
rscpReturnCode_t Utf8nToUtf16nNoCCSubstOld(const unsigned char **src, const unsigned char *srcEnd, QOR_UTF16 **dst,
                                           const QOR_UTF16 *dstEnd, const uint32_t *replacement, uint32_t *counter);
rscpReturnCode_t Utf8nToUtf16nSubstAllOld(const unsigned char **src, const unsigned char *srcEnd, QOR_UTF16 **dst,
                                          const QOR_UTF16 *dstEnd, const uint32_t *replacement, uint32_t *counter);
rscpReturnCode_t Utf8nToUtf16nSwSubst(const unsigned char **src, const unsigned char *srcEnd, QOR_UTF16 **dst,
                                      const QOR_UTF16 *dstEnd, const uint32_t *replacement, uint32_t *counter);
rscpReturnCode_t Utf8nToUtf16nSwNoCCSubst(const unsigned char **src, const unsigned char *srcEnd, QOR_UTF16 **dst,
                                          const QOR_UTF16 *dstEnd, const uint32_t *replacement, uint32_t *counter);
// Non-validating: sequences are added up unchecked, a byte that cannot
// start a character is a unit of its own, and a sequence cut by the source
// end is 512 (such a byte counts as one that needs six follow bytes).
rscpReturnCode_t Utf8nToUtf16nGDOld(const unsigned char **src, const unsigned char *srcEnd, QOR_UTF16 **dst,
                                    const QOR_UTF16 *dstEnd);
rscpReturnCode_t Utf8nToUtf16nSwGD(const unsigned char **src, const unsigned char *srcEnd, QOR_UTF16 **dst,
                                   const QOR_UTF16 *dstEnd);

#endif
