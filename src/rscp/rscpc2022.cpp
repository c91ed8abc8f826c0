// rscpc2022.cpp - the engine's method 2022_tab for input code pages that
// switch between character sets by escape sequences, and the start tables
// of the shift states that it and mbconv_2022tab take from the root table.
//
// The escape sequences are paths through the input tables that end in the
// switch rule; the rule sets the object's input shift state, and every
// character starts in the table that the root table's entry for that state
// links to.  The state survives a call only when the object stops
// restartable (the exits clear it otherwise).
#include <cstdint>

#include "rscp/rscpc_internal.h"
#include "rscp/rscperr.h"
#include "text/rfbfmt.h"

namespace {

const char kIdent[] = "@(#) $Id: //src/rscp/rscpc2022.cpp#1 $";

constexpr uint32_t kAllMask = ~0u;

const uint32_t *Root(const rscpCObj_t &o) {
    return reinterpret_cast<const uint32_t *>(reinterpret_cast<const unsigned char *>(rscpmp) + o.in_no * RSCP_T1_SIZE);
}

} // namespace

bool rscpI2022StartTable(rscpConvCall_t &c, uint32_t state, int location, uint32_t *table, rscpReturnCode_t *result) {
    const uint32_t entry = Root(*c.object)[state & 0xF];
    if ((entry & RSCP_T1_KIND) == RSCP_T1_LINK && (entry & RSCP_T1_VALUE) != 0) {
        *table = entry & RSCP_T1_VALUE;
        return true;
    }
    char p4[RSCP_ERR_PARAM];
    sprintf_sRFB(p4, sizeof p4, "%d", static_cast<int>(state & 0xF));
    *result = rscpIExitError(c, rscpIReport(kIdent, RSCPEINTERN, kAllMask, location, __LINE__,
                                            "T1 not prepared for ISO-2022 status", "CQR", "JIS? &", p4));
    return false;
}

rscpReturnCode_t rscpIConvert2022(rscpConvCall_t &c) {
    rscpCObj_t *o = c.object;
    const uint16_t *t2 = rscpT2(o->out_no);
    rscpReturnCode_t result = 0;
    uint32_t start = 0;
    if (!rscpI2022StartTable(c, rscpCInLast2022(o), 250, &start, &result))
        return result;
    c.read = c.charStart;
    while (c.charStart < c.inEnd) {
        if (!rscpIConvertChar(c, t2, rscpIReadChar(o, start, c.charStart, c.inEnd), 0, &result))
            return result;
        // A character or a switch is complete: the state in force now
        // decides where the next one starts.
        if (!rscpI2022StartTable(c, rscpCInLast2022(o), 251, &start, &result))
            return result;
        c.charStart = c.read;
    }
    return rscpIExitSuccess(c, true);
}
