// nisyserr.cpp - the funnel through which every failed socket-layer call
// becomes an NI_RC, an error record and (as the trace masks decide) a trace
// line naming the handle, the socket and the address or peer.
#include <cstdio>
#include <cstring>

#include "base/err/err.h"
#include "ni/nixxi.h"

namespace {

// Turns one socket-layer result into an NI return code and, as the caller's flag and the masks
// decide, into an error record and a trace line. NiISystemError keeps the call's state in a Funnel
// on its own stack and seeds it from kMap. The order of the steps matters: BuildAddrText comes
// before ApplyRules, whose rules read the address text, and Record and TraceLine come last because
// they read the texts and flags the rules settled. The flags steer only the reporting; the code
// goes back to the caller either way.
constexpr uint64_t Bit(int n) { return uint64_t{1} << n; }

// The code, text and siTraceMask bits of one socket-layer result.
struct Mapping {
    SI_RC sirc;
    NI_RC rc;
    // One common bit with siTraceMask is enough: SI_EINVAL carries bits 0 and 1, so a mask of 2
    // still traces it.
    uint64_t traceBits;
};

// A result without a row keeps the defaults of NiISystemError: NIEINTERN, and a trace line that
// siTraceMask cannot switch off. The search does not stop at a match, so with two rows for one
// code the later would win.
const Mapping kMap[] = {
    {SI_EINVAL, NIEINVAL, Bit(0) | Bit(1)},
    {SI_EINVAL_SOCK, NIEINVAL, Bit(1)},
    {SI_EINVAL_FAMI, NIEINTERN, Bit(2) | Bit(3)},
    {SI_EINVAL_OPT, NIEINTERN, Bit(3)},
    {SI_EINTR, NIEINTERN, Bit(4)},
    {SI_ESYSCALL, NIEINTERN, Bit(5)},
    {SI_EADDR_NAVAIL, NIECONN_REFUSED, Bit(6)},
    {SI_EPORT_INUSE, NIESERV_USED, Bit(7)},
    {SI_ECONN_REFUSE, NIECONN_REFUSED, Bit(8)},
    {SI_ECONN_INPROG, NIEINTERN, Bit(9)},
    {SI_ECONN_BROKEN, NIECONN_BROKEN, Bit(10)},
    {SI_ETIMEOUT, NIETIMEOUT, Bit(11)},
    {SI_EINTERN, NIEINTERN, Bit(12)},
    {SI_ENOTIMPL, NIEINTERN, Bit(13)},
    {SI_EMEMORY, NIEINTERN, Bit(14)},
    {SI_EMFILE, NIEINVAL, Bit(15)},
};

bool IsBind(SI_FUNC_ID f) { return f == SI_FUNC_BIND || f == SI_FUNC_BIND2; }
bool IsConnect(SI_FUNC_ID f) { return f == SI_FUNC_CONNECT || f == SI_FUNC_CONNECT2 || f == SI_FUNC_PEEK_PEND_CONN; }
// Relies on the order of SI_FUNC_ID: an identifier placed between these two counts as a send.
// IsRecv rests on the same rule.
bool IsSend(SI_FUNC_ID f) { return f >= SI_FUNC_SEND && f <= SI_FUNC_SEND_MSG2; }
bool IsRecv(SI_FUNC_ID f) { return f >= SI_FUNC_RECV && f <= SI_FUNC_RECV_MSG2; }

// Bit 39, set from the start, keeps failed connects out of the trace and
// the log unless NIP_TRACE_CONNECT_ERRORS asks for them: a peer that is not
// there is an outcome the caller handles.  Cleared, every failure is
// reported as the call's report flag says.
bool QuietConnectErrors() { return (niTraceMask & Bit(39)) != 0; }

const char *OrUnknown(const char *text) { return text != nullptr ? text : "???"; }

// One funnel call's working state.
struct Funnel {
    SI_RC sirc;
    SI_FUNC_ID func;
    NITAB *pHdl;
    SI_SOCK *sock;
    int errnum;
    NI_RC rc;
    // report picks level 1 and the error writer, log is handed to ErrSetSys as 1 or 0, and trace
    // permits the trace line.
    bool report, log, trace;
    char addrText[NI_UDS_PATH_LEN + 16]; // empty: none
    char peerText[NI_MAX_HOSTNAME_LEN + NI_MAX_SERVNAME_LEN + 2];
    // Filled for broken connections only; Record prefers it to peerText.
    char detailText[NI_MAX_HOSTNAME_LEN + NI_MAX_SERVNAME_LEN + 2];
    // May point into this Funnel's own addrText or peerText, so a copied Funnel would still refer
    // to the original's buffers.
    const char *textValue; // value of the template's "%s", or nullptr
    // When set, it takes the place of the address in the trace line.
    char suffix[64];
};

void BuildAddrText(Funnel &f, const void *addr, const uint16_t *port) {
    f.addrText[0] = '\0';
    if (addr == nullptr || f.sock == nullptr)
        return;
    NI_NODEADDR node;
    uint16_t p = 0;
    char path[NI_UDS_PATH_LEN];
    // An address that cannot be solved leaves the text empty, which later steps treat as no
    // address.
    if (NiISolveSockAddr(f.pHdl, f.sock, addr, port != nullptr ? *port : 0, 0, 0, &node, &p, path) != QOR_O_K)
        return;
    if (f.sock->family == SI_AF_UNIX) {
        std::snprintf(f.addrText, sizeof f.addrText, "%s", path);
        return;
    }
    NiIAddrPortText(&node, &p, 0, f.addrText, sizeof f.addrText);
}

// The peer of a handle as names: host, separator, service.
void BuildPeerText(Funnel &f) {
    NITAB *h = f.pHdl;
    if (h != nullptr && (h->mType == NI_LISTEN || h->mType == NI_RI_LISTEN || h->mType == NI_INITIAL_RIL) &&
        f.addrText[0] != '\0') {
        std::snprintf(f.peerText, sizeof f.peerText, "%s", f.addrText);
    } else if (h != nullptr && (h->mType & NI_KIND_MASK) > 2) {
        // The last-but-two argument asks for names instead of numbers, so this can cost a host and
        // service lookup.
        NiIAddrPortText(&h->con.mPeerAddr, &h->con.mPeerPort, 1, f.peerText, sizeof f.peerText);
    } else {
        std::snprintf(f.peerText, sizeof f.peerText, "%s", f.addrText[0] != '\0' ? f.addrText : "???");
    }
}

// "P=<peer>; L=<own>" of a broken IP connection, the peer alone otherwise.
void BuildBrokenDetail(Funnel &f) {
    NITAB *h = f.pHdl;
    // Falls back on peerText, so BuildPeerText must have run before.
    if (h == nullptr || (h->mType & NI_KIND_MASK) <= 2) {
        std::snprintf(f.detailText, sizeof f.detailText, "%s", f.peerText);
        return;
    }
    char peer[NI_NODEADDR_STR_LEN + 8];
    NiIAddrPortText(&h->con.mPeerAddr, &h->con.mPeerPort, 0, peer, sizeof peer);
    if (f.sock == nullptr || f.sock->family == SI_AF_UNIX) {
        std::snprintf(f.detailText, sizeof f.detailText, "%s", peer);
        return;
    }
    char own[NI_NODEADDR_STR_LEN + 8] = "???";
    NI_NODEADDR node;
    uint16_t port;
    if (NiIGetSockName(h, f.sock, &node, &port, nullptr, 0) == QOR_O_K)
        NiIAddrPortText(&node, &port, 0, own, sizeof own);
    std::snprintf(f.detailText, sizeof f.detailText, "P=%s; L=%s", peer, own);
}

// The special rules of the table, after the plain mapping.
void ApplyRules(Funnel &f) {
    switch (f.sirc) {
    case SI_EINVAL:
        // Without bit 60 the failure loses its report and log flags but keeps trace, so its line
        // moves from level 1 to level 2.
        if (f.func == SI_FUNC_SHUTDOWN && (niTraceMask & Bit(60)) == 0)
            f.report = f.log = false;
        break;
    case SI_EINVAL_FAMI:
        std::snprintf(f.suffix, sizeof f.suffix, "; %d", f.sock != nullptr ? f.sock->family : 0);
        break;
    case SI_EMFILE:
        std::snprintf(f.suffix, sizeof f.suffix, "; own high %d; max hds %d", g_maxSocketNo,
                      static_cast<int>(ni_max_hdls));
        break;
    case SI_EPORT_INUSE:
        // The value is the address for a bind that has one, and "0" otherwise.
        f.textValue = IsBind(f.func) && f.addrText[0] != '\0' ? f.addrText : "0";
        break;
    case SI_EADDR_NAVAIL:
    case SI_ECONN_REFUSE:
        if (IsBind(f.func)) {
            bool uds = f.sock != nullptr && f.sock->family == SI_AF_UNIX;
            f.rc = uds ? NIESERV_USED : NIEMYHOST_VERIFY;
            // The value is copied to peerText first because a Unix-domain bind empties addrText
            // below, and textValue must outlive that.
            std::snprintf(f.peerText, sizeof f.peerText, "%s", f.addrText[0] != '\0' ? f.addrText : "???");
            f.textValue = f.peerText;
            if (uds)
                f.addrText[0] = '\0';
            break;
        }
        BuildPeerText(f);
        f.textValue = f.peerText;
        if (!QuietConnectErrors())
            break;
        // While connect errors are quiet, the switch turns reporting on even where the caller
        // passed 0. A refused connect stays silent without a socket or with errnum 111 or 2:
        // SI_ECONN_REFUSE with 111 leaves no trace line, with 113 it is reported, and
        // SI_EADDR_NAVAIL is reported with either. Functions that are not connects are silenced in
        // the other branch.
        if (IsConnect(f.func) && nip_traceConnectErrors == 1) {
            f.report = f.log = true;
            if (f.sirc == SI_ECONN_REFUSE && (f.sock == nullptr || f.errnum == 111 || f.errnum == 2))
                f.report = f.log = f.trace = false;
        } else {
            f.report = f.log = f.trace = false;
        }
        break;
    case SI_ECONN_BROKEN:
        BuildPeerText(f);
        f.textValue = f.peerText;
        BuildBrokenDetail(f);
        // This must precede the receive test, whose else branch copies log into report. With bit
        // 40 clear a failed send therefore ends with both false and is traced at level 2 only.
        if (IsSend(f.func) && (niTraceMask & Bit(40)) == 0)
            f.log = false;
        if (IsRecv(f.func) && (niTraceMask & Bit(50)) == 0)
            f.report = f.log = f.trace = false;
        else
            f.report = f.log;
        break;
    case SI_ETIMEOUT:
        // Timeouts of other functions, SI_FUNC_PEEK_PEND_CONN included, keep NIETIMEOUT and the
        // caller's flags.
        if (f.func != SI_FUNC_CONNECT && f.func != SI_FUNC_CONNECT2)
            break;
        f.rc = NIECONN_REFUSED;
        BuildPeerText(f);
        f.textValue = f.peerText;
        if (QuietConnectErrors()) {
            f.log = nip_traceConnectErrors == 1;
            f.report = f.log;
        }
        break;
    default:
        break;
    }
}

void Record(Funnel &f, const char *caller, const char *file, int line) {
    const char *func = caller;
    const char *syscall = OrUnknown(SiGetLibFuncName(f.func));
    // Failed connects are recorded under a fixed function name and "connect", whichever caller
    // reported them.
    if (IsConnect(f.func) && (f.sirc == SI_EADDR_NAVAIL || f.sirc == SI_ECONN_REFUSE || f.sirc == SI_ETIMEOUT)) {
        func = f.func == SI_FUNC_PEEK_PEND_CONN ? "NiPConnect2" : "NiPConnect";
        syscall = "connect";
    }
    const char *where = f.detailText[0] != '\0' ? f.detailText : f.peerText[0] != '\0' ? f.peerText : f.addrText;
    char detail[sizeof f.detailText + 64];
    if (where[0] != '\0')
        std::snprintf(detail, sizeof detail, "%s: %s", func, where);
    else
        std::snprintf(detail, sizeof detail, "%s", func);
    // The template's "%s", where it has one, takes the first value.
    const char *text = NiIErrorText(f.rc, tf);
    // The number of values must match the formats: a template with its own "%s" consumes
    // textValue, and the separate "%s" then takes detail. Without one, an extra value would land
    // in the place of detail.
    if (std::strstr(text, "%s") != nullptr)
        ErrSetSys(NI_COMPNAME_STR, NI_VERSION, file, line, f.log ? 1 : 0, text, f.rc, "%s", syscall, f.errnum,
                  f.textValue != nullptr ? f.textValue : "???", detail);
    else
        ErrSetSys(NI_COMPNAME_STR, NI_VERSION, file, line, f.log ? 1 : 0, text, f.rc, "%s", syscall, f.errnum, detail);
}

void TraceLine(Funnel &f, const char *extra, const char *caller, const char *file, int line) {
    int level = f.report ? 1 : 2;
    if (ct_level < level)
        return;
    char suffix[sizeof f.peerText + 4];
    const char *where = f.peerText[0] != '\0' ? f.peerText : f.addrText;
    // A suffix set by the rules wins over the address, so an SI_EMFILE line shows the socket and
    // handle limits and no peer.
    if (f.suffix[0] != '\0')
        std::snprintf(suffix, sizeof suffix, "%s", f.suffix);
    else if (where[0] != '\0')
        std::snprintf(suffix, sizeof suffix, "; %s", where);
    else
        suffix[0] = '\0';
    const char *sep = extra != nullptr ? "; " : "";
    const char *ext = extra != nullptr ? extra : "";
    const char *siFunc = OrUnknown(SiGetFuncName(f.func));
    const char *siErr = OrUnknown(SiGetSiErrorName(f.sirc));
    CTRC_HDL trc = f.pHdl != nullptr ? f.pHdl->mpTrcFile : tf;
    // The lock covers the saved location, the level and the write, so that they stay together;
    // EntLev goes back to 2 before it is released.
    DpLock();
    if (f.report)
        CTrcSaveLocation(file, line);
    auto write = f.report ? DpTrcErr : DpTrc;
    EntLev = level;
    if (f.pHdl == nullptr)
        write(trc, "%s: %s failed (%s/%d%s%s%s)\n", caller, siFunc, siErr, f.errnum, suffix, sep, ext);
    else if (f.sock != nullptr)
        write(trc, "%s: %s failed for hdl %d/sock %d\n    (%s/%d; %s; %s%s%s%s)\n", caller, siFunc, f.pHdl->mHdl,
              f.sock->socketNo, siErr, f.errnum, NiIFamilyWord(f.sock), NiITypeWord(f.sock), suffix, sep, ext);
    else
        write(trc, "%s: %s failed for hdl %d / sock %d - sock %d\n    (%s/%d%s%s%s)\n", caller, siFunc, f.pHdl->mHdl,
              f.pHdl->lis.mIPSocket.socketNo, f.pHdl->lis.mUDSocket.socketNo, siErr, f.errnum, suffix, sep, ext);
    EntLev = 2;
    DpUnlock();
}

} // namespace

NI_RC NiISystemError(SI_RC sirc, SI_FUNC_ID func, NITAB *pHdl, SI_SOCK *sock, int errnum, const char *extra,
                     const void *addr, const uint16_t *port, const char *caller, const char *file, int line,
                     unsigned char report) {
    // Zeroing makes every text empty and textValue null, which is how the later steps recognise
    // what was not set.
    Funnel f{};
    f.sirc = sirc;
    f.func = func;
    f.pHdl = pHdl;
    f.sock = sock;
    f.errnum = errnum;
    f.rc = NIEINTERN;
    // 1 reports and logs, 0 does neither, and another value logs without reporting, which gives a
    // level 2 line unless a rule changes it.
    f.report = report == 1;
    f.log = report != 0;
    f.trace = true;
    for (const Mapping &m : kMap) {
        if (m.sirc == sirc) {
            f.rc = m.rc;
            f.trace = (siTraceMask & m.traceBits) != 0;
        }
    }
    BuildAddrText(f, addr, port);
    ApplyRules(f);
    // Bit 61 forces the record even for failures the rules silenced; log then still tells
    // ErrSetSys 0 for them.
    if ((f.trace && f.report && ct_log_level > 0) || (niTraceMask & Bit(61)) != 0)
        Record(f, caller, file, line);
    if (f.trace)
        TraceLine(f, extra, caller, file, line);
    return f.rc;
}

// sock must not be null, since the error number is read from it; the handle may be.
NI_RC NiISocketError(SI_RC sirc, SI_FUNC_ID func, NITAB *pHdl, SI_SOCK *sock, const char *caller, const char *file,
                     int line) {
    return NiISystemError(sirc, func, pHdl, sock, sock->lastError, nullptr, nullptr, nullptr, caller, file, line, 1);
}
