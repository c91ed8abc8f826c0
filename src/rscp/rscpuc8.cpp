// rscpuc8.cpp - one-call conversions between the process code page and
// UTF-8: counted forms with cursors, and terminated string forms.
#include <cstring>

#include "rscp/rscp1100_internal.h"
#include "text/rfbstr.h"
#include "text/scratch.h"

const rscpCodePage_t rscp_utf8_cc_s = {'4', '1', '1', '0'};
const rscpCodePage_t rscp_process_cp_s = {'1', '1', '0', '0'};

namespace {

constexpr size_t kCodePageLen = sizeof(rscpCodePage_t);

// Only the process code page has a conversion to and from UTF-8 here.
bool IsProcessCodePage(const rscpCodePage_t *codePage) {
    return codePage == nullptr || std::memcmp(*codePage, rscp_process_cp_s, kCodePageLen) == 0;
}

// Both directions need the process code page and an initialised library.
rscpReturnCode_t PrepareConversion(const rscpCodePage_t *codePage, const char *caller) {
    return IsProcessCodePage(codePage) ? rscpi_init_just_in_case(caller) : RSCPENOCONV;
}

// The string forms share one frame: the converter writes up to the last
// byte before the terminator, and the terminator goes where it stopped.
template <typename Out, typename In, typename Convert>
rscpReturnCode_t ConvertString(Out *dst, int32_t size, uint32_t *outLength, const In *src, Convert convert) {
    if (size < 1)
        return RSCPEINVAL;
    Out *out = dst;
    const In *in = src;
    rscpReturnCode_t rc = convert(nullptr, &out, dst + size - 1, &in, src + std::strlen(src));
    *out = '\0';
    if (outLength != nullptr)
        *outLength = static_cast<uint32_t>(out - dst);
    return rc;
}

} // namespace

rscpReturnCode_t UcnToUtf8nCP(const rscpCodePage_t *codePage, char **out, const char *outEnd, const QOR_UC **in,
                              const QOR_UC *inEnd) {
    rscpReturnCode_t rc = PrepareConversion(codePage, "UcnToUtf8nCP");
    return rc != 0 ? rc : rscpIConv1100ToUtf8(out, outEnd, in, inEnd);
}

rscpReturnCode_t Utf8nToUcnCP(const rscpCodePage_t *codePage, QOR_UC **out, const QOR_UC *outEnd, const char **in,
                              const char *inEnd) {
    rscpReturnCode_t rc = PrepareConversion(codePage, "Utf8nToUcnCP");
    return rc != 0 ? rc : rscpIConvUtf8To1100(out, outEnd, in, inEnd);
}

rscpReturnCode_t UcsToUtf8s(char *dst, int32_t size, uint32_t *outLength, const QOR_UC *src) {
    return ConvertString(dst, size, outLength, src, UcnToUtf8nCP);
}

rscpReturnCode_t Utf8sToUcs(QOR_UC *dst, int32_t size, uint32_t *outLength, const char *src) {
    return ConvertString(dst, size, outLength, src, Utf8nToUcnCP);
}

rscpReturnCode_t Utf8sToUcsOverlap(QOR_UC *dst, int32_t size, uint32_t *outLength, const char *src) {
    if (size < 1)
        return RSCPEINVAL;
    // The destination may hold the source: convert into a scratch buffer
    // first and copy the result over.
    QOR_UC *scratch = static_cast<QOR_UC *>(rscpuc_next_buff(size));
    uint32_t n = 0;
    rscpReturnCode_t rc = Utf8sToUcs(scratch, size, &n, src);
    memmove_sRFB(dst, static_cast<size_t>(size), scratch, n + 1);
    if (outLength != nullptr)
        *outLength = n;
    return rc;
}
