// niri.cpp - reverse invoke (a server accepting connections it asked a
// client to open towards it) is not active in this system: its entry points
// exist, record that it is inactive and answer fixed values.
#include "ni/nixxi.h"

namespace {

NI_RC Inactive(const char *name, NI_RC rc) {
    NI_FAIL(NIEINTERN, tf, NI_LINE_ERR, "%s: reverse invoke (RI) inactive", name);
    return rc;
}

void TraceInactive(const char *name) { NI_ERR(tf, "%s: reverse invoke (RI) inactive\n", name); }

} // namespace

NI_RC NiRiClose() { return QOR_O_K; }

void NiIRiCliGetHdl() { TraceInactive("NiIRiCliGetHdl"); }

NI_RC NiIRiCliAccept(int) { return Inactive("NiIRiCliAccept", NIEINTERN); }

NI_RC NiIRiCliConnect(const NI_NODEADDR *, uint16_t, int, NITAB *, int *socketNo) {
    *socketNo = NI_INVALID_SOCK;
    return Inactive("NiIRiCliConnect", 1);
}

NI_RC NiIRiSrvPeek(NITAB *, int) { return Inactive("NiIRiSrvPeek", NIEINTERN); }

NI_RC NiIRiSrvAccept(NITAB *, int, CTRC_HDL, unsigned, NITAB **) { return Inactive("NiIRiSrvAccept", NIEINTERN); }

NI_RC NiIRiSrvCloseHandle(NITAB *) { return Inactive("NiIRiSrvCloseHandle", NIEINTERN); }

NI_RC NiIRiSrvProcEvent(void *, int, void *) {
    TraceInactive("NiIRiSrvProcEvent");
    return QOR_O_K;
}
