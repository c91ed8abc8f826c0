// hacodec.h - Base64 (RFC 4648, standard and URL-safe alphabets) and Base16
// text codecs of the manifest library, on caller buffers.
//
// Contract: nothing is allocated and no NUL is ever written.  *outLen is set
// to 0 first and receives the count only on success.  The encoders always pad
// with '=' and, given a line length, end every non-empty output with lineEnd.
// The decoders accept white space, foreign characters and missing padding
// only when the flags ask for it; endPos (optional) receives where decoding
// stopped: on success behind the consumed text, on failure behind the last
// complete group (the start when there is none).  Results: HA_B64_* below.
#ifndef SMF_HACODEC_H
#define SMF_HACODEC_H

#include <cstdint>

// Variants: alphabet and operation family.  The character types they name
// (7-bit, UTF-8, the program's own) are all bytes in this build.
constexpr uint32_t HA_B64_B7 = 1;      // standard, haEncBase64SB / haDecBase64SB
constexpr uint32_t HA_B64URL_B7 = 2;   // URL-safe, SB
constexpr uint32_t HA_B64_UTF8 = 3;    // standard, SB
constexpr uint32_t HA_B64URL_UTF8 = 4; // URL-safe, SB
constexpr uint32_t HA_B64_UC = 5;      // standard, haEncBase64UC / haDecBase64UC
constexpr uint32_t HA_B64URL_UC = 6;   // URL-safe, UC
constexpr uint32_t HA_B16_B7 = 7;      // hex, haDecBase16SB
constexpr uint32_t HA_B16_UTF8 = 8;    // hex, haDecBase16SB
constexpr uint32_t HA_B16_UC = 9;      // hex, haDecBase16UC

// Decode flags; the values include the bits of HA_DEC_SKIP_WS.
constexpr uint32_t HA_DEC_SKIP_WS = 1;      // skip " \t\r\n"; ignore text after the padding
constexpr uint32_t HA_DEC_SKIP_INVALID = 3; // also skip every other foreign character
constexpr uint32_t HA_DEC_NOPAD = 5;        // Base64 padding optional (haDecBase64SB only)

constexpr int32_t HA_B64_OK = 0;
constexpr int32_t HA_B64_EINPUT = -1;      // NULL source with a length, or no lineEnd for a line length
constexpr int32_t HA_B64_EVARIANT = -2;    // variant not accepted by this operation
constexpr int32_t HA_B64_ESPACE = -3;      // output buffer too small
constexpr int32_t HA_B64_EINVALID = -4;    // character not allowed by the flags
constexpr int32_t HA_B64_EINCOMPLETE = -5; // input ends inside a group, or a lone '=' after two values
constexpr int32_t HA_B64_ESTOPPED = -6;    // the caller's stop() asked to give up

// Encoders.  The output needs 4 * ceil(srcLen / 3) characters, plus, when
// lineLen is not 0, ceil(that / lineLen) * strlen(lineEnd); a smaller dstSize
// fails before anything is written.  A line holds lineLen characters rounded
// up to a multiple of 4.
int32_t haEncBase64SB(const uint8_t *src, uint64_t srcLen, uint32_t variant, uint64_t lineLen, const char *lineEnd,
                      char *dst, uint64_t dstSize, uint64_t *outLen);
int32_t haEncBase64UC(const uint8_t *src, uint64_t srcLen, uint32_t variant, uint64_t lineLen, const char *lineEnd,
                      char *dst, uint64_t dstSize, uint64_t *outLen);

// Decoders of srcLen characters (none when srcLen <= 0).
int32_t haDecBase64SB(const char *src, int64_t srcLen, uint32_t variant, uint32_t flags, uint8_t *dst, uint64_t dstSize,
                      uint64_t *outLen, const char **endPos);
// haDecBase64SB of a long text that stop() may cut short: it is asked once
// per HA_DEC_STOP_SLICE characters scanned, and true gives up with
// HA_B64_ESTOPPED.
constexpr uint64_t HA_DEC_STOP_SLICE = 1 << 20;
int32_t haDecBase64SBUntil(const char *src, int64_t srcLen, uint32_t variant, uint32_t flags, uint8_t *dst,
                           uint64_t dstSize, uint64_t *outLen, const char **endPos, bool (*stop)());
int32_t haDecBase64UC(const char *src, int64_t srcLen, uint32_t variant, uint32_t flags, uint8_t *dst, uint64_t dstSize,
                      uint64_t *outLen, const char **endPos);
int32_t haDecBase16SB(const char *src, int64_t srcLen, uint32_t variant, uint32_t flags, uint8_t *dst, uint64_t dstSize,
                      uint64_t *outLen, const char **endPos);
int32_t haDecBase16UC(const char *src, int64_t srcLen, uint32_t variant, uint32_t flags, uint8_t *dst, uint64_t dstSize,
                      uint64_t *outLen, const char **endPos);

#endif
