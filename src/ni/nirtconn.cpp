// nirtconn.cpp - the connect behind every client constructor: straight to
// the destination, or to the first router of a route string, to which the
// rest of the route travels as one framed "NI_ROUTE" message; a plain
// handle waits for the router's NI_PONG, a buffered one may let it come
// with its later input.
#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/err/err.h"
#include "ni/nibuf.h"

namespace {

constexpr const char *kName = "NiBufIConnect";
constexpr uint64_t kConnectErrorsBit = 1ull << 39;
constexpr int kErrConnRefused = 111, kErrNoFile = 2;

// The first hop as the error texts name it: host, separator, service.
struct Partner {
    char host[NI_MAX_HOSTNAME_LEN] = "";
    char serv[NI_MAX_SERVNAME_LEN] = "";
    char text[NI_MAX_HOSTNAME_LEN + NI_MAX_SERVNAME_LEN + 1] = "";

    void FromAddr(const NI_NODEADDR *addr, uint16_t port) {
        NiAddrToStr(addr, host, sizeof host, 1);
        std::snprintf(serv, sizeof serv, "%u", SiNtoHs(port));
    }
    const char *Text() {
        std::snprintf(text, sizeof text, "%s%c%s", host, NiIGetAddrPortSep(host), serv);
        return text;
    }
};

NI_RC Close(NITAB *pHdl, NI_RC rc) {
    NiICloseHandle(pHdl, 1, 0);
    return rc;
}

// At level 2, the hops of a route from the current one on, without passwords.
void TraceRoute(const unsigned char *msg, CTRC_HDL trc) {
    if (ct_level < 2 || msg[NI_ROUTE_OFF_COUNT] <= 1)
        return;
    DpLock();
    DpTrc(trc, "%s: connect to route:\n", kName);
    uint32_t offset = NiBufIRouteOffset(msg);
    for (int i = 0; i < msg[NI_ROUTE_OFF_AHEAD]; ++i) {
        char host[NI_MAX_HOSTNAME_LEN], serv[NI_MAX_SERVNAME_LEN], password[NI_ROUTE_PASSWD_LEN];
        if (NiBufIRouteGetNext(msg, NI_ROUTE_MSG_LEN, &offset, 0, trc, host, serv, password, nullptr, nullptr) !=
            QOR_O_K)
            break;
        // A "/P/" that was not recognised as a marker stayed in the host or
        // service, and its password with it.
        NiIMaskedText maskedHost(host), maskedServ(serv);
        DpTrc(trc, "\t<%s>\t", maskedHost.text);
        DpTrc(trc, "\t<%s>\t", maskedServ.text);
        DpTrc(trc, "\t%s\n", password[0] != '\0' ? "<pass>" : "");
    }
    DpUnlock();
}

// Reads the router's answer within one timeout (NI_BLOCK: without limit).
// Only its NI_PONG ends the route wait: a ping or another control message
// before it is answered or consumed, and the wait goes on.
NI_RC AwaitPong(NITAB *pHdl, NI_XHDL *x, int timeout) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeout > 0 ? timeout : 0);
    int left = timeout;
    for (;;) {
        NI_RC rc = NiBufIIn(pHdl, x, left);
        if (rc != QOR_O_K || x->mStat != NI_BUFSTAT_CONN_WAIT)
            return rc;
        if (timeout < 0)
            continue;
        auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (rest <= 0)
            return NIETIMEOUT;
        left = static_cast<int>(rest);
    }
}

// A plain connect may not stay pending: it becomes a refused partner.
NI_RC RefusePending(NITAB *pHdl, Partner *partner, int timeout) {
    int err = pHdl->con.mSocket.lastError;
    bool log = (niTraceMask & kConnectErrorsBit) != 0 ||
               (err != kErrConnRefused && err != kErrNoFile && nip_traceConnectErrors == 1);
    ErrSetSys(NI_COMPNAME_STR, NI_VERSION, __FILE__, __LINE__, log ? 1 : 0, NiIErrorText(NIECONN_REFUSED, tf),
              NIECONN_REFUSED, "%s: connection pending after %dms", "connect", err, partner->Text(), kName, timeout);
    NI_TRC(tf, log ? 1 : 2, "%s: non-buffered connect pending after %dms (hdl %d;%s)\n", kName, timeout, pHdl->mHdl,
           partner->text);
    return Close(pHdl, NIECONN_REFUSED);
}

// A plain handle sends the route and waits for the router's answer; the
// extension serves only this exchange.
NI_RC PlainRouteHandshake(NITAB *pHdl, NI_XHDL *x, const unsigned char *msg, int timeout, const char *host,
                          Partner *partner) {
    NI_RC rc = NiBufIPrivWrite(pHdl, x, nullptr, msg, NiBufIRouteLength(msg), timeout);
    if (rc == NIETIMEOUT) {
        NiIMaskedText route(host);
        ErrSet(NI_COMPNAME_STR, NI_VERSION, __FILE__, __LINE__, NiIErrorText(NIECONN_REFUSED, tf), NIECONN_REFUSED,
               "%s: route could not be sent in %dms", partner->Text(), kName, timeout);
        NI_TRC(tf, 1, "%s: non-buffered hdl %d could not be sent in %dms (%s)\n", kName, pHdl->mHdl, timeout,
               route.text);
        return Close(pHdl, NIECONN_REFUSED);
    }
    if (rc != QOR_O_K)
        return Close(pHdl, rc);
    rc = AwaitPong(pHdl, x, timeout);
    if (rc == QOR_O_K) {
        pHdl->mpOps->close(pHdl, x); // from here on a plain connection
        return QOR_O_K;
    }
    if (rc == NIETIMEOUT) {
        NiIMaskedText route(host);
        NI_TRC(tf, 1, "%s: route connect of non-buffered hdl %d to '%s' timeout\n", kName, pHdl->mHdl, route.text);
        NI_FAIL(NIETIMEOUT, tf, NI_LINE_NONE, "%s: route connect '%s' timeout", kName, route.text);
        return Close(pHdl, NIETIMEOUT);
    }
    NI_TRC(tf, 1, "%s: route connect for non-buffered hdl %d failed (rc=%d;%s); pong not received\n", kName, pHdl->mHdl,
           rc, NiErrStr(rc));
    return Close(pHdl, rc);
}

// A buffered handle sends (or queues) the route; with a finite timeout the
// answer is left to its later input.
NI_RC BufferedRouteHandshake(NITAB *pHdl, NI_XHDL *x, const unsigned char *msg, int timeout, bool pending) {
    x->mSendHdlPossible = 0;
    NI_RC rc = NiBufIPrivWrite(pHdl, x, nullptr, msg, NiBufIRouteLength(msg), timeout);
    if (rc != QOR_O_K && rc != NIETIMEOUT)
        return Close(pHdl, rc);
    if (pending)
        return NIECONN_PENDING;
    if (timeout != NI_BLOCK)
        return QOR_O_K;
    rc = AwaitPong(pHdl, x, NI_BLOCK);
    if (rc == QOR_O_K)
        return QOR_O_K;
    NI_TRC(tf, 1, "%s: route connect for buffered hdl %d failed (rc=%d;%s); pong not received\n", kName, pHdl->mHdl, rc,
           NiErrStr(rc));
    return Close(pHdl, rc);
}

} // namespace

NI_RC NiBufIConnect(const char *host, const char *serv, const NI_NODEADDR *addr, uint16_t port, int proto, int timeout,
                    unsigned char raw, unsigned char buffered, CTRC_HDL trc, NITAB **ppHdl) {
    if ((proto & ~(NI_PROTO_FAM_UNSPEC | NI_PROTO_FAM_LOCAL | NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6)) != 0)
        return NI_PARAM_INVALID(kName, "(protocol & ~(NI_PROTO_FAM_UNSPEC | NI_PROTO_FAM_LOCAL | NI_PROTO_FAM_IPv4 | "
                                       "NI_PROTO_FAM_IPv6)) != 0");
    unsigned char msg[NI_ROUTE_MSG_LEN];
    NI_NODEADDR target = NI_ADDR_ANY_INIT;
    uint16_t targetPort = port;
    Partner partner;
    bool routed = false;
    if (host != nullptr) {
        NI_RC rc = NiBufIHostToRoute(host, serv, raw, trc, msg);
        if (rc != QOR_O_K) {
            NI_TRC(trc, 1, "%s: NiBufIHostToRoute failed (rc=%d)\n", kName, rc);
            return rc;
        }
        TraceRoute(msg, trc);
        uint32_t offset = NiBufIRouteOffset(msg);
        rc = NiBufIRouteGetNext(msg, NI_ROUTE_MSG_LEN, &offset, proto & (NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6), trc,
                                partner.host, partner.serv, nullptr, &target, &targetPort, NiIIsRouteString(host));
        if (rc != QOR_O_K)
            return rc;
        NiBufIRouteAdvance(msg, offset);
        routed = msg[NI_ROUTE_OFF_AHEAD] != 0;
        // A router on this host is reached over TCP, never its socket file.
        if (routed && proto == NI_PROTO_FAM_UNSPEC)
            proto = NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6;
    } else {
        target = *addr;
        partner.FromAddr(addr, port);
    }
    // A plain connect always completes: timeout 0 blocks.
    int connectTimeout = buffered == 0 && timeout == 0 ? NI_BLOCK : timeout;
    NITAB *pHdl = nullptr;
    NI_RC rc = NiIConnect(&target, targetPort, proto, connectTimeout, trc, &pHdl);
    bool pending = rc == NIECONN_PENDING;
    if (pending && buffered == 0)
        return RefusePending(pHdl, &partner, connectTimeout);
    if (rc != QOR_O_K && !pending)
        return rc;
    if (pending)
        timeout = 0; // everything else follows the connection's completion
    if (buffered == 0 && !routed) {
        *ppHdl = pHdl;
        return QOR_O_K;
    }
    rc = NiBufIHdlInit(pHdl);
    if (rc != QOR_O_K)
        return Close(pHdl, rc);
    NI_XHDL *x = pHdl->mpXhdl;
    if (raw == 1)
        x->mTalkmode = NI_RAW_IO;
    if (!routed) {
        *ppHdl = pHdl;
        return pending ? NIECONN_PENDING : QOR_O_K;
    }
    NI_TRC(pHdl->mpTrcFile, 2, "%s: forward route to VIZadedod\n", kName);
    // While the handshake runs every write is framed, raw handles' too.
    NiBufISetStatus(pHdl, x, NI_BUFSTAT_CONN_WAIT);
    pHdl->con.mCheckStat = 1;
    NiBufISetHS(pHdl, x, 1);
    rc = buffered != 0 ? BufferedRouteHandshake(pHdl, x, msg, timeout, pending)
                       : PlainRouteHandshake(pHdl, x, msg, timeout, host, &partner);
    if (rc == QOR_O_K || rc == NIECONN_PENDING)
        *ppHdl = pHdl;
    return rc;
}
