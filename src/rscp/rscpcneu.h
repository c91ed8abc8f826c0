// rscpcneu.h - wrappers of the conversion engine: two-byte Unicode always
// big-endian and at any address, a conversion that reports the first
// character it cannot convert before substituting it, the engine with
// lengths, and building an object in one call.
//
// The neutral wrappers exchange the bytes of every unit of a little-endian
// side (UCS-2 or UTF-16) and convert an odd-addressed buffer through a work
// buffer: a local one of 2048 bytes, or one from the storage hook that goes
// back to it on every path.  Lengths the engine refuses (negative, above
// 2^31 - 1) reach it unchanged, so it reports them.  Their own reports
// return with neither position moved; the engine's results come back with
// the positions advanced over what it consumed and wrote.
#ifndef RSCP_RSCPCNEU_H
#define RSCP_RSCPCNEU_H

#include <cstdint>

#include "rscp/rscpc.h"

// Input and output two-byte Unicode in big-endian order.
rscpReturnCode_t rscpCConvertNeutral(rscpCObj_t *object, unsigned char **out, const unsigned char *outEnd,
                                     const unsigned char **in, const unsigned char *inEnd);
// As rscpCConvertNeutral; an odd two-byte output starts one byte further
// (32 when there is no byte), and output that stays short of the input's
// character count is padded with the output's blank.
rscpReturnCode_t rscpCConvertNeutralA(rscpCObj_t *object, unsigned char **out, const unsigned char *outEnd,
                                      const unsigned char **in, const unsigned char *inEnd);
// Only the input is taken big-endian.
rscpReturnCode_t rscpCConvertInNeutral(rscpCObj_t *object, unsigned char **out, const unsigned char *outEnd,
                                       const unsigned char **in, const unsigned char *inEnd);

// The engine over [in, in + *inLength) into [out, out + *outLength); the
// lengths become the bytes consumed and written.
rscpReturnCode_t rscpc_convert(unsigned char *out, int32_t *outLength, const unsigned char *in, int32_t *inLength,
                               rscpCObj_t *object);

// Converts without substitution; when that stops at a character it cannot
// convert, the counts up to it and the input bytes from it on (at most
// *infoLength, into info) are stored, and the conversion runs again from the
// start with substitution, adding its substitutions to *substitutions.
// 0, 32 and 512 of the first pass are returned at once (*infoLength 0).
rscpReturnCode_t rscpCConvertInfoSubst(rscpCObj_t *object, unsigned char **out, const unsigned char *outEnd,
                                       const unsigned char **in, const unsigned char *inEnd, uint32_t *substitutions,
                                       int32_t *consumed, int32_t *written, unsigned char *info, int32_t *infoLength);

// A fresh object for the pair, substituting (internal character
// substitute, 0 for '#'), with the library's own characters, activated.
rscpReturnCode_t rscplct2_lookup_convert_tables(rscpCObj_t *object, const rscpCodePage_t *in, const rscpCodePage_t *out,
                                                uint32_t substitute, uint8_t use1Subst, uint8_t allowBytes,
                                                uint32_t errorMask);
// lookup_convert_tables with the low bytes of its three flags.
rscpReturnCode_t rscplct_lookup_convert_tables(rscpCObj_t *object, int reset, int doIn, int doOut, uint32_t errorMask);

#endif
