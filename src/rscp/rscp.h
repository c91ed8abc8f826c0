// rscp.h - code-page conversion: initialisation and the one-call
// conversions between the process code page (or a code page the caller
// names) and UTF-8 or UTF-16.
//
// Results are rscpReturnCode_t: 0, or one code bit of the RSCPE table.  The
// process code page is what the user-code-page hook answers, "1100" by
// default.  Each shortcut keeps its converter in static storage, builds it
// on first use and again whenever the code page changes; a failed build is
// returned and tried again by the next call.  The conversion is that of
// rscpCConvert: the cursors advance over what was converted and stop where
// it stopped; RSCPETOOLONG leaves both before the character that did not
// fit.  Except in the _4 forms, a character without image, a malformed or
// overlong UTF-8 sequence, a surrogate and a character cut off at the end
// become the substitute "#" (one per skipped byte of malformed input), so
// invalid input never yields "/" or NUL.  Not for concurrent use.
#ifndef RSCP_RSCP_H
#define RSCP_RSCP_H

#include <cstdint>

#include "text/qortypes.h"

using rscpReturnCode_t = uint32_t;

// A code page: four ASCII digits, not terminated.
using rscpCodePage_t = char[4];

constexpr rscpReturnCode_t RSCPEINTERN = 1;
constexpr rscpReturnCode_t RSCPEIO = 8;
constexpr rscpReturnCode_t RSCPEINVAL = 16;
constexpr rscpReturnCode_t RSCPETOOLONG = 32; // the output is full
constexpr rscpReturnCode_t RSCPECALL = 64;
constexpr rscpReturnCode_t RSCPENOOBJ = 128;
constexpr rscpReturnCode_t RSCPEBUSY = 256;
constexpr rscpReturnCode_t RSCPEUNIQ = 512;
constexpr rscpReturnCode_t RSCPENOCONV = 2048; // no conversion for the code page
constexpr rscpReturnCode_t RSCPEBADO = 4096;
constexpr rscpReturnCode_t RSCPEODATA = 8192;
constexpr rscpReturnCode_t RSCPEROLLBACK = 16384;

extern const rscpCodePage_t rscp_utf8_cc_s; // "4110"

// Initialises the conversion of the process; 0 at once when it is already
// initialised.  errorMask: the error bits the caller wants returned (-1 all).
rscpReturnCode_t rscpi_init(uint32_t errorMask);
// The converters' own call: initialises when nobody did.
rscpReturnCode_t rscpi_init_just_in_case(const char *caller);

// Counted conversions between a code page (NULL: the process code page) and
// UTF-8.  The _4 forms neither substitute nor skip: a character without
// image or a malformed one stops them with RSCPENOCONV, a character cut off
// at the end with RSCPEUNIQ.  The _5 forms do not take the library's own
// characters.
rscpReturnCode_t Utf8nToUcnCP(const rscpCodePage_t *codePage, QOR_UC **out, const QOR_UC *outEnd, const char **in,
                              const char *inEnd);
rscpReturnCode_t Utf8nToUcnCP_4(const rscpCodePage_t *codePage, QOR_UC **out, const QOR_UC *outEnd, const char **in,
                                const char *inEnd);
rscpReturnCode_t Utf8nToUcnCP_5(const rscpCodePage_t *codePage, QOR_UC **out, const QOR_UC *outEnd, const char **in,
                                const char *inEnd);
rscpReturnCode_t UcnToUtf8nCP(const rscpCodePage_t *codePage, char **out, const char *outEnd, const QOR_UC **in,
                              const QOR_UC *inEnd);
rscpReturnCode_t UcnToUtf8nCP_4(const rscpCodePage_t *codePage, char **out, const char *outEnd, const QOR_UC **in,
                                const QOR_UC *inEnd);
rscpReturnCode_t UcnToUtf8nCP_5(const rscpCodePage_t *codePage, char **out, const char *outEnd, const QOR_UC **in,
                                const QOR_UC *inEnd);

// The same between a code page and UTF-16 in the machine's byte order; the
// GD forms are the same conversions with converters of their own.
rscpReturnCode_t Utf16nToUcnCP(const rscpCodePage_t *codePage, QOR_UC **out, const QOR_UC *outEnd, const QOR_UTF16 **in,
                               const QOR_UTF16 *inEnd);
rscpReturnCode_t Utf16nToUcnCPGD(const rscpCodePage_t *codePage, QOR_UC **out, const QOR_UC *outEnd,
                                 const QOR_UTF16 **in, const QOR_UTF16 *inEnd);
rscpReturnCode_t UcnToUtf16nCP(const rscpCodePage_t *codePage, QOR_UTF16 **out, const QOR_UTF16 *outEnd,
                               const QOR_UC **in, const QOR_UC *inEnd);
rscpReturnCode_t UcnToUtf16nCPGD(const rscpCodePage_t *codePage, QOR_UTF16 **out, const QOR_UTF16 *outEnd,
                                 const QOR_UC **in, const QOR_UC *inEnd);

// Prepared pairs in the process code page: the preparing function builds
// (or keeps) the converter and returns 0 or the build's error; only then
// may its converting function be called.  The _2 forms fill the output
// behind the converted text with blanks up to its end, whatever the result
// (leaving the output cursor there), and take trailing input blanks that
// do not fit as converted; the _3 forms neither.
rscpReturnCode_t Utf8nToUcn_2prep();
rscpReturnCode_t Utf8nToUcn_3prep();
rscpReturnCode_t UcnToUtf8n_2prep();
rscpReturnCode_t UcnToUtf8n_3prep();
rscpReturnCode_t Utf8nToUcn_2(QOR_UC **out, const QOR_UC *outEnd, const char **in, const char *inEnd);
rscpReturnCode_t Utf8nToUcn_3(QOR_UC **out, const QOR_UC *outEnd, const char **in, const char *inEnd);
rscpReturnCode_t UcnToUtf8n_2(char **out, const char *outEnd, const QOR_UC **in, const QOR_UC *inEnd);
rscpReturnCode_t UcnToUtf8n_3(char **out, const char *outEnd, const QOR_UC **in, const QOR_UC *inEnd);

// String conversions in the process code page.  size counts the destination
// with its terminator and must be at least 1 (else RSCPEINVAL, nothing
// written).  The destination is always terminated where the conversion
// stopped, also after an error, and *outLength (when given) is the number
// of bytes before the terminator.  In the Overlap forms the destination may
// be the source buffer (the result goes through a scratch buffer of the
// ring).
rscpReturnCode_t UcsToUtf8s(char *dst, int32_t size, uint32_t *outLength, const QOR_UC *src);
rscpReturnCode_t Utf8sToUcs(QOR_UC *dst, int32_t size, uint32_t *outLength, const char *src);
rscpReturnCode_t UcsToUtf8sOverlap(char *dst, int32_t size, uint32_t *outLength, const QOR_UC *src);
rscpReturnCode_t Utf8sToUcsOverlap(QOR_UC *dst, int32_t size, uint32_t *outLength, const char *src);
// Counted forms without terminator; *outLength the bytes written.
rscpReturnCode_t UcnToUtf8nOverlap_2(char *dst, int32_t dstLength, uint32_t *outLength, const QOR_UC *src,
                                     int32_t srcLength);
rscpReturnCode_t Utf8nToUcnOverlap_2(QOR_UC *dst, int32_t dstLength, uint32_t *outLength, const char *src,
                                     int32_t srcLength);

#endif
