// Buffer converters between UTF-8 and UCS-2, UTF-8 and UCS-4, and UCS-4
// and UTF-16.
//
// Calling convention, results and cursors as in utf16conv.h.  UCS-2 units
// are characters of their own (surrogates are never joined); UCS-4 values
// have up to 31 bits.  `Sw` members read or write every unit with its bytes
// in reverse order.
//
// Encoders to UTF-8: each unit is one character of 1 to 3 (UCS-2) or 1 to 6
// (UCS-4) bytes.  A UCS-4 value with the top bit set is refused ("UCS-4 has
// only 31 bits.") or, where noted, written as U+FFFD.  NoCC members refuse
// control codes (U+0000-001F, U+007F-009F).
//
// Validating decoders (Subst): UTF-8 checked as in the validating UTF-16
// decoder without the surrogate check; an invalid character becomes the
// replacement (low 16 bits for UCS-2, whole for UCS-4; counted when a
// counter is given) when a replacement is given, else it is reported.  A
// value above 0xFFFF does not fit UCS-2 ("UTF-8 bejond UCS-2", the source
// cursor on the sequence's last byte).  Non-validating decoders (GD): as
// the non-validating UTF-16 decoder; a value beyond the target becomes
// U+FFFD.
#ifndef TEXT_UCSCONV_H
#define TEXT_UCSCONV_H

#include <cstdint>

#include "text/convhook.h"
#include "text/qortypes.h"

// UCS-2 to UTF-8.
rscpReturnCode_t U2nToUtf8n(const QOR_UTF16 **src, const QOR_UTF16 *srcEnd, unsigned char **dst,
                            const unsigned char *dstEnd);
rscpReturnCode_t U2nToUtf8nNoCC(const QOR_UTF16 **src, const QOR_UTF16 *srcEnd, unsigned char **dst,
                                const unsigned char *dstEnd);
rscpReturnCode_t U2nSwToUtf8n(const QOR_UTF16 **src, const QOR_UTF16 *srcEnd, unsigned char **dst,
                              const unsigned char *dstEnd);
rscpReturnCode_t U2nSwToUtf8nNoCC(const QOR_UTF16 **src, const QOR_UTF16 *srcEnd, unsigned char **dst,
                                  const unsigned char *dstEnd);

// UTF-8 to UCS-2.
rscpReturnCode_t Utf8nToU2nGD(const unsigned char **src, const unsigned char *srcEnd, QOR_UTF16 **dst,
                              const QOR_UTF16 *dstEnd);
rscpReturnCode_t Utf8nToU2nSubst(const unsigned char **src, const unsigned char *srcEnd, QOR_UTF16 **dst,
                                 const QOR_UTF16 *dstEnd, const uint32_t *replacement, uint32_t *counter);
rscpReturnCode_t Utf8nToU2nNoCCSubst(const unsigned char **src, const unsigned char *srcEnd, QOR_UTF16 **dst,
                                     const QOR_UTF16 *dstEnd, const uint32_t *replacement, uint32_t *counter);
rscpReturnCode_t Utf8nToU2nSwGD(const unsigned char **src, const unsigned char *srcEnd, QOR_UTF16 **dst,
                                const QOR_UTF16 *dstEnd);
rscpReturnCode_t Utf8nToU2nSwSubst(const unsigned char **src, const unsigned char *srcEnd, QOR_UTF16 **dst,
                                   const QOR_UTF16 *dstEnd, const uint32_t *replacement, uint32_t *counter);
rscpReturnCode_t Utf8nToU2nSwNoCCSubst(const unsigned char **src, const unsigned char *srcEnd, QOR_UTF16 **dst,
                                       const QOR_UTF16 *dstEnd, const uint32_t *replacement, uint32_t *counter);

// UCS-4 to UTF-8; a value with the top bit set is refused.
rscpReturnCode_t U4nToUtf8n(const uint32_t **src, const uint32_t *srcEnd, unsigned char **dst,
                            const unsigned char *dstEnd);
rscpReturnCode_t U4nToUtf8nNoCC(const uint32_t **src, const uint32_t *srcEnd, unsigned char **dst,
                                const unsigned char *dstEnd);
rscpReturnCode_t U4nSwToUtf8n(const uint32_t **src, const uint32_t *srcEnd, unsigned char **dst,
                              const unsigned char *dstEnd);

// UCS-4 to UTF-8; a value with the top bit set becomes U+FFFD.
rscpReturnCode_t U4nToUtf8nGD(const uint32_t **src, const uint32_t *srcEnd, unsigned char **dst,
                              const unsigned char *dstEnd);
rscpReturnCode_t U4nSwToUtf8nGD(const uint32_t **src, const uint32_t *srcEnd, unsigned char **dst,
                                const unsigned char *dstEnd);
rscpReturnCode_t U4nSwToUtf8nNoCC(const uint32_t **src, const uint32_t *srcEnd, unsigned char **dst,
                                  const unsigned char *dstEnd);

// UTF-8 to UCS-4.
rscpReturnCode_t Utf8nToU4nGD(const unsigned char **src, const unsigned char *srcEnd, uint32_t **dst,
                              const uint32_t *dstEnd);
rscpReturnCode_t Utf8nToU4nSubst(const unsigned char **src, const unsigned char *srcEnd, uint32_t **dst,
                                 const uint32_t *dstEnd, const uint32_t *replacement, uint32_t *counter);
rscpReturnCode_t Utf8nToU4nNoCCSubst(const unsigned char **src, const unsigned char *srcEnd, uint32_t **dst,
                                     const uint32_t *dstEnd, const uint32_t *replacement, uint32_t *counter);
rscpReturnCode_t Utf8nToU4nSwGD(const unsigned char **src, const unsigned char *srcEnd, uint32_t **dst,
                                const uint32_t *dstEnd);
rscpReturnCode_t Utf8nToU4nSwSubst(const unsigned char **src, const unsigned char *srcEnd, uint32_t **dst,
                                   const uint32_t *dstEnd, const uint32_t *replacement, uint32_t *counter);
rscpReturnCode_t Utf8nToU4nSwNoCCSubst(const unsigned char **src, const unsigned char *srcEnd, uint32_t **dst,
                                       const uint32_t *dstEnd, const uint32_t *replacement, uint32_t *counter);

// UCS-4 to UTF-16: a value above 0x10FFFF becomes U+FFFD; surrogate code
// points pass as units.
rscpReturnCode_t U4nToUtf16n(const uint32_t **src, const uint32_t *srcEnd, QOR_UTF16 **dst, const QOR_UTF16 *dstEnd);

// UTF-16 to UCS-4: pairs are joined, lone surrogates kept as values; a
// final high surrogate is 512 ("half surrogate at end").
rscpReturnCode_t Utf16nToU4n(const QOR_UTF16 **src, const QOR_UTF16 *srcEnd, uint32_t **dst, const uint32_t *dstEnd);

#endif
