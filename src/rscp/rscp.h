// rscp.h - code-page conversion: initialisation and the one-call
// conversions between the process code page and UTF-8.
//
// Results are rscpReturnCode_t: 0, or one code bit of the RSCPE table.  The
// process code page is "1100" (ISO 8859-1).  Converting to it, a character
// it cannot represent and every malformed or overlong UTF-8 sequence become
// the substitute "#", so invalid input never yields "/" or NUL; nothing is
// read past the end of the input.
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

extern const rscpCodePage_t rscp_utf8_cc_s;    // "4110"
extern const rscpCodePage_t rscp_process_cp_s; // "1100"

// Initialises the conversion of the process; 0 at once when it is already
// initialised.  errorMask: the error bits the caller wants returned (-1 all).
rscpReturnCode_t rscpi_init(uint32_t errorMask);
// The converters' own call: initialises when nobody did.
rscpReturnCode_t rscpi_init_just_in_case(const char *caller);

// Counted conversions between a code page (NULL: the process code page) and
// UTF-8.  The cursors advance over what was converted and are left where the
// conversion stopped; RSCPETOOLONG leaves both before the character that did
// not fit.  A code page without a conversion gives RSCPENOCONV.
rscpReturnCode_t UcnToUtf8nCP(const rscpCodePage_t *codePage, char **out, const char *outEnd, const QOR_UC **in,
                              const QOR_UC *inEnd);
rscpReturnCode_t Utf8nToUcnCP(const rscpCodePage_t *codePage, QOR_UC **out, const QOR_UC *outEnd, const char **in,
                              const char *inEnd);

// String conversions in the process code page.  size counts the destination
// with its terminator and must be at least 1 (else RSCPEINVAL, nothing
// written).  The destination is always terminated where the conversion
// stopped, and *outLength (when given) is the number of bytes before the
// terminator.  In the Overlap form the destination may be the source buffer.
rscpReturnCode_t UcsToUtf8s(char *dst, int32_t size, uint32_t *outLength, const QOR_UC *src);
rscpReturnCode_t Utf8sToUcs(QOR_UC *dst, int32_t size, uint32_t *outLength, const char *src);
rscpReturnCode_t Utf8sToUcsOverlap(QOR_UC *dst, int32_t size, uint32_t *outLength, const char *src);

#endif
