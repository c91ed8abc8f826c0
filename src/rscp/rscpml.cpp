// rscpml.cpp - the table builder: room for the cache's tables and records.
#include "rscp/rscpccc.h"
#include "rscp/rscperr.h"
#include "text/rfbfmt.h"

namespace {

const char kIdent[] = "@(#) $Id: //src/rscp/rscpml.cpp#1 $";

} // namespace

rscpReturnCode_t rscpcst1__check_space_for_a_T1() {
    const rscpCCC_t &area = *rscpmp;
    const uint64_t end = RSCP_LOOKUP_POS + (static_cast<uint64_t>(area.noof_char_codes) + 1) * sizeof(rscpCPInfo);
    if (end <= area.first_t7)
        return 0;
    char p3[64];
    sprintf_sRFB(p3, sizeof p3, "cachesize&%ld&?&", static_cast<long>(area.length));
    return rscpIReport(kIdent, RSCPEINTERN, ~0u, 0, __LINE__, "QORPARAM(rsts/ccc/cachesize) too small", "F24", p3);
}
