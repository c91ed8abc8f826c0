// niconn.cpp - client connections: a handle connected to an address and
// port, over the Unix-domain socket of the port when the peer is this host
// and the socket file can be trusted, else over TCP; pending connects, and
// the protocol queries of handles.
#include <cstring>

#include "base/err/err.h"
#include "ni/nixxi.h"

namespace {

// Bounds the retries in NiIConnectSocket when the local port turns out to be in use.
constexpr int kMaxConnectTries = 20;
constexpr const char *kConnName = "NiIConnect";

// A handle with mTrace set writes its connection messages at level 1, others at level 2. With
// ct_level 1 only the marked handles are therefore traced.
bool HandleTraced(const NITAB *pHdl) { return ct_level >= (pHdl->mTrace ? 1 : 2); }

// Lets an error path close the handle and return in one statement. The original code is kept; the
// result of the close is not looked at.
NI_RC CloseWith(NITAB *pHdl, NI_RC rc) {
    NiICloseHandle(pHdl, 1, 0);
    return rc;
}

void SwitchNonBlocking(NITAB *pHdl) {
    NI_RC rc = NiIBlockMode(pHdl, 0, 0);
    // A failed switch is traced but does not stop the connect.
    if (rc != QOR_O_K)
        NI_ERR(pHdl->mpTrcFile, "%s: NiIBlockMode failed (rc=%d)\n", kConnName, rc);
}

// The connection's new stream socket of the family, with the defaults and
// in non-blocking mode, so that a connect can be left pending.
NI_RC OpenStreamSocket(NITAB *pHdl, int family) {
    // The number starts as NI_INVALID_SOCK, so the handle never shows the number of an earlier
    // socket while the new one is being set up.
    pHdl->con.mSocket = SI_SOCK{NI_INVALID_SOCK, family, SI_SOCK_STREAM, 0};
    NI_RC rc = NiIInitSocket(pHdl, &pHdl->con.mSocket, 1);
    if (rc != QOR_O_K) {
        NI_ERR(pHdl->mpTrcFile, "%s: NiIInitSocket failed (rc=%d)\n", kConnName, rc);
        return rc;
    }
    if (SI_PEND_CONN_SUPPORTED)
        SwitchNonBlocking(pHdl);
    return QOR_O_K;
}

// Decides whether the Unix-domain socket is worth trying. Asking for NI_PROTO_FAM_LOCAL alone
// overrides nip_connlocal; when the family is open or combined with IP, nip_connlocal must be 1.
bool WantsUds(int proto) {
    if (!SI_UDS_SUPPORTED)
        return false;
    if (proto == NI_PROTO_FAM_UNSPEC)
        return nip_connlocal == 1;
    return (proto & NI_PROTO_FAM_LOCAL) != 0 && (proto == NI_PROTO_FAM_LOCAL || nip_connlocal == 1);
}

// Tries the Unix-domain socket of the port; true when connected.  Any
// failure leaves the handle without a socket, ready for TCP.
bool TryUds(NITAB *pHdl, const NI_NODEADDR *addr, uint16_t port, int timeout) {
    char path[NI_UDS_PATH_LEN];
    // The port travels in network order through these functions, while the path is built from the
    // host order number.
    if (!NiIUdsPath(SiNtoHs(port), path, sizeof path))
        return false;
    // Whoever owns the socket file receives the connection: only a socket
    // of this user or root is used.
    if (!NiIUdsTrusted(path)) {
        NI_HTRC(pHdl, 2, "%s: no trusted socket '%s' for hdl %d, connecting over IP\n", kConnName, path, pHdl->mHdl);
        return false;
    }
    SI_SOCK *sock = &pHdl->con.mSocket;
    if (OpenStreamSocket(pHdl, SI_AF_UNIX) != QOR_O_K)
        return false;
    NI_RC rc = NiIConnectSocket(pHdl, addr, port, timeout, 0);
    // The path was checked before the connect; this asks who is really at the other end of the
    // established connection. NIECONN_REFUSED only leads into the cleanup below and is not
    // returned to the caller.
    if (rc == QOR_O_K && !NiIUdsPeerTrusted(sock)) {
        NI_HTRC(pHdl, 2, "%s: peer of '%s' runs as another user, connecting over IP\n", kConnName, path);
        rc = NIECONN_REFUSED;
    }
    if (rc == QOR_O_K)
        return true;
    // A connect still pending ends here too, since only a finished one counts as success. The
    // socket has to go before ConnectIP opens another one in the same field.
    SiClose(sock);
    sock->socketNo = NI_INVALID_SOCK;
    // A new socket starts out blocking, so the mode noted for the closed one must not carry over
    // to it.
    pHdl->mBlockMode = 1;
    return false;
}

// Ends a connect that allowed nothing but the Unix-domain socket. The trace shows both usual
// reasons: whether the platform supports such sockets and whether the address is local.
NI_RC RefuseUdsOnly(NITAB *pHdl, uint16_t port, bool local) {
    char target[32];
    std::snprintf(target, sizeof target, "%s%c%d", "localhost", ':', SiNtoHs(port));
    ErrSet(NI_COMPNAME_STR, NI_VERSION, __FILE__, __LINE__, NiIErrorText(NIECONN_REFUSED, tf), NIECONN_REFUSED,
           "%s: UDS connect only", target, kConnName);
    NI_ERR(pHdl->mpTrcFile, "%s: force UDS connect to '%s' failed (%d; %d)\n", kConnName, target, SI_UDS_SUPPORTED,
           local ? 1 : 0);
    return CloseWith(pHdl, NIECONN_REFUSED);
}

// The local side of a TCP connection: bound only to a port range or to a
// thread's own address.
NI_RC BindLocal(NITAB *pHdl, const NI_NODEADDR *addr) {
    NI_THR_GLOB *glob = NiIGetThrGlob();
    if (glob == nullptr) {
        NI_ERR(tf, "%s: NiIGetThrGlob failed\n", kConnName);
        return NIEINTERN;
    }
    // With a port range the bind is always needed, with the thread's address or without one.
    // Without a range, an unset thread address means there is nothing to bind, and a set one is
    // bound with port 0.
    bool any = NiIIsAnyAddr(&glob->localAddr);
    uint16_t port;
    if (nip_portrange == 1)
        port = NI_FIND_FREE_PORT;
    else if (any)
        return QOR_O_K;
    else
        port = 0;
    // An IPv4 target over an IPv6 interface, or the reverse, is only warned about; the bind and
    // the connect still go ahead.
    if (!any && NiIIsIPv4Mapped(addr) != NiIIsIPv4Mapped(&glob->localAddr)) {
        char target[NI_NODEADDR_STR_LEN], local[NI_NODEADDR_STR_LEN];
        NiAddrToStr(addr, target, sizeof target, 1);
        NiAddrToStr(&glob->localAddr, local, sizeof local, 1);
        NI_WARN(pHdl->mpTrcFile, "%s: hdl %d tries to connect to '%s' over interface '%s'\n", kConnName, pHdl->mHdl,
                target, local);
    }
    NI_RC rc = NiIBind(pHdl, any ? nullptr : &glob->localAddr, &port, 0, NI_SO_REUSEADDR_KEEP);
    if (rc != QOR_O_K)
        NI_ERR(pHdl->mpTrcFile, "%s: NiIBind failed (rc=%d)\n", kConnName, rc);
    return rc;
}

void TraceLocalAddress(NITAB *pHdl) {
    // Skips the query of the socket name when its result would not be written anyway.
    if (!HandleTraced(pHdl))
        return;
    NI_NODEADDR own;
    uint16_t port = 0;
    // The doubled percent sign survives the formatting of the other arguments as %s, the place for
    // the address text.
    if (NiIGetSockName(pHdl, &pHdl->con.mSocket, &own, &port, nullptr, 0) == QOR_O_K)
        NiITraceNodeAddr(&own, &port, 0, pHdl->mpTrcFile, pHdl->mTrace ? 1 : 2, "%s: hdl %d took local address %%s\n",
                         kConnName, pHdl->mHdl);
}

// Opens, binds and connects in that order, because the local address has to be fixed before the
// connect. On failure the handle stays open and NiIConnect closes it.
NI_RC ConnectIP(NITAB *pHdl, const NI_NODEADDR *addr, uint16_t port, int proto, int timeout) {
    bool ipv6 = (NI_USE_IP_PROTO & NI_PROTO_FAM_IPv6) != 0;
    // One IP family alone overrides the platform setting. Both bits or neither leave the choice to
    // NI_USE_IP_PROTO: UDS with IPv4 gives an IPv4 socket, whereas IPv4 with IPv6 follows the
    // setting.
    int ipBits = proto & (NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6);
    if (ipBits == NI_PROTO_FAM_IPv4)
        ipv6 = false;
    else if (ipBits == NI_PROTO_FAM_IPv6)
        ipv6 = true;
    NI_RC rc = OpenStreamSocket(pHdl, ipv6 ? SI_AF_INET6 : SI_AF_INET);
    if (rc != QOR_O_K)
        return rc;
    rc = BindLocal(pHdl, addr);
    if (rc != QOR_O_K)
        return rc;
    rc = NiIConnectSocket(pHdl, addr, port, timeout, 1);
    if (rc == QOR_O_K || rc == NIECONN_PENDING)
        TraceLocalAddress(pHdl);
    // NiICheckPendConnection expects this state when it is later called with setState 1.
    if (rc == NIECONN_PENDING)
        NiISetStat(pHdl, NI_CONN_WAIT, kConnName);
    return rc;
}

} // namespace

// The port is in network order. *ppHdl is set only on success and on NIECONN_PENDING; on other
// results the handle is already closed and *ppHdl untouched.
NI_RC NiIConnect(const NI_NODEADDR *addr, uint16_t port, int proto, int timeout, CTRC_HDL trc, NITAB **ppHdl) {
    NITAB *pHdl = nullptr;
    NI_RC rc = NiICreateHandle(&pHdl, NI_INITIAL_CON, trc);
    if (rc != QOR_O_K)
        return rc;
    // The answer is kept after the first question, as up to three places below need it and some
    // connects need it nowhere.
    int local = -1; // not asked yet
    auto isLocal = [&]() {
        if (local < 0)
            local = NiILocalCheck(addr, trc, 1);
        return local == 1;
    };
    // With the restriction on, only addresses of this host may be reached. The test comes before
    // any socket is opened.
    if (g_connectAcl == 1 && !isLocal()) {
        char text[NI_NODEADDR_STR_LEN];
        NiAddrToStr(addr, text, sizeof text, 1);
        NI_WARN(trc, "%s: blocked connection to %s (QOR_CONNECT_RESTRICTION)\n", kConnName, text);
        return CloseWith(pHdl, NIEINVAL);
    }
    // The order matters: the local check is made only if the Unix-domain socket is wanted, and the
    // attempt only if the peer is this host.
    bool connected = WantsUds(proto) && isLocal() && TryUds(pHdl, addr, port, timeout);
    if (!connected) {
        if (proto == NI_PROTO_FAM_LOCAL)
            return RefuseUdsOnly(pHdl, port, isLocal());
        rc = ConnectIP(pHdl, addr, port, proto, timeout);
        // ConnectIP has already set NI_CONN_WAIT, so the handle goes out as it is and must not
        // reach the NI_CONNECTED below.
        if (rc == NIECONN_PENDING) {
            *ppHdl = pHdl;
            return rc;
        }
        if (rc != QOR_O_K)
            return CloseWith(pHdl, rc);
    }
    NiISetStat(pHdl, NI_CONNECTED, kConnName);
    *ppHdl = pHdl;
    return QOR_O_K;
}

// Connects the socket already opened in the handle and leaves the handle's state to the caller.
// The report flag is handed to NiISystemError: 0 for the Unix-domain attempt, whose failure
// NiIConnect deals with itself, 1 for TCP.
NI_RC NiIConnectSocket(NITAB *pHdl, const NI_NODEADDR *addr, uint16_t port, int timeout, unsigned char report) {
    const char *name = "NiIConnectSocket";
    SI_SOCK *sock = &pHdl->con.mSocket;
    unsigned char raw[SI_UDS_PATH_LEN] = {};
    uint32_t rawLen = 0;
    NI_RC rc = NiIMakeSockAddr(pHdl, sock, addr, port, raw, &rawLen);
    if (rc != QOR_O_K)
        return rc;
    NiITraceNodeAddr(addr, &port, 0, pHdl->mpTrcFile, 3, "%s: hdl %d is connecting to %%s (timeout=%d)\n", name,
                     pHdl->mHdl, timeout);
    SI_RC sirc;
    int tries = 0;
    // Only SI_EPORT_INUSE is tried again; any other result ends the loop at once.
    do {
        sirc = SiConnect(sock, raw, rawLen, &port);
        ++tries;
    } while (sirc == SI_EPORT_INUSE && tries < kMaxConnectTries);
    // Stored before the result is examined, because NiICheckPendConnection reads the peer from the
    // handle for its error report.
    pHdl->con.mPeerAddr = *addr;
    pHdl->con.mPeerPort = port;
    int level = pHdl->mTrace ? 1 : 2;
    if (sirc == SI_OK) {
        NiITraceNodeAddr(addr, &port, 0, pHdl->mpTrcFile, level, "%s: connection of hdl %d established to %%s\n", name,
                         pHdl->mHdl);
        return QOR_O_K;
    }
    // An interrupted connect goes on in the background just like one in progress, so both are
    // waited for and not started again.
    if (sirc == SI_ECONN_INPROG || sirc == SI_EINTR) {
        if (timeout != 0) {
            // setState is 0 because the handle is not yet in NI_CONN_WAIT; the callers set the
            // state from the return code. A timeout becomes NIECONN_PENDING, so an unfinished
            // connect looks the same with or without waiting.
            rc = NiICheckPendConnection(pHdl, timeout, 0);
            return rc == NIETIMEOUT ? NIECONN_PENDING : rc;
        }
        NiITraceNodeAddr(addr, &port, 0, pHdl->mpTrcFile, level,
                         "%s: connection of hdl %d to %%s in progress (timeout=0)\n", name, pHdl->mHdl);
        return NIECONN_PENDING;
    }
    // If the third try fails for another reason after two busy ports, tries is 3 and the warning
    // names that reason after 2 SI_EPORT_INUSE. Twenty busy ports give the error instead.
    if (sirc == SI_EPORT_INUSE)
        NI_ERR(pHdl->mpTrcFile, "%s: port still in use after %d tries\n", name, tries);
    else if (tries >= 2)
        NI_WARN(tf, "%s: error %s after %d SI_EPORT_INUSE\n", name, SiGetSiErrorName(sirc), tries - 1);
    rc = NiISystemError(sirc, SI_FUNC_CONNECT, pHdl, sock, sock->lastError, nullptr, raw, &port, name, __FILE__,
                        __LINE__, report);
    // NIEINVAL would read like a bad argument from the caller, so a system error mapped to it is
    // returned as NIEINTERN.
    return rc == NIEINVAL ? NIEINTERN : rc;
}

// Waits up to timeout for a connect that was started earlier. NIETIMEOUT means it is still running
// and the handle remains usable for another call; setState 1 also moves the handle to its
// connected state on success.
NI_RC NiICheckPendConnection(NITAB *pHdl, int timeout, unsigned char setState) {
    const char *name = "NiICheckPendConnection";
    SI_SOCK *sock = &pHdl->con.mSocket;
    int64_t start = NiINowSeconds();
    SI_RC sirc = SiPeekPendConn(sock, timeout);
    NiIOverrunGuard(start, timeout);
    int level = pHdl->mTrace ? 1 : 2;
    if (sirc == SI_ETIMEOUT) {
        NiITracePeerAddr(pHdl, 0, 0, 0, level, "%s: connection of hdl %d to %%s still in progress (%d)\n", name,
                         pHdl->mHdl, timeout);
        // A handle whose connect is still running belongs in NI_CONN_WAIT. Any other state is
        // reported and corrected, so that the next check finds the right one.
        if (setState == 1 && pHdl->mType != NI_CONN_WAIT) {
            NI_ERR(pHdl->mpTrcFile, "%s: invalid state of hdl %d (%d)\n", name, pHdl->mHdl, pHdl->mType);
            NiISetStat(pHdl, NI_CONN_WAIT, name);
        }
        return NIETIMEOUT;
    }
    if (sirc != SI_OK) {
        unsigned char raw[SI_UDS_PATH_LEN] = {};
        uint32_t rawLen = 0;
        uint16_t port = pHdl->con.mPeerPort;
        // The socket address is built again only for the error report; if that fails, the report
        // goes without it.
        const void *addr =
            NiIMakeSockAddr(pHdl, sock, &pHdl->con.mPeerAddr, port, raw, &rawLen) == QOR_O_K ? raw : nullptr;
        NI_RC rc = NiISystemError(sirc, SI_FUNC_PEEK_PEND_CONN, pHdl, sock, sock->lastError, nullptr, addr, &port, name,
                                  __FILE__, __LINE__, 1);
        return rc == NIEINVAL ? NIEINTERN : rc;
    }
    NiITracePeerAddr(pHdl, 0, 0, 0, level, "%s: connection of hdl %d to %%s established\n", name, pHdl->mHdl);
    // The same wait serves datagram sockets, which have a connected state of their own.
    if (setState == 1)
        NiISetStat(pHdl, sock->type == SI_SOCK_STREAM ? NI_CONNECTED : NI_DG_CONNECTED, name);
    return QOR_O_K;
}

// Turns on tracing for a handle whose peer fits an entry of the trace list. It only ever sets
// mTrace and does not clear it when nothing matches.
void NiICheckPeerAddr(NITAB *pHdl, const NI_NODEADDR *peer) {
    // Held over the whole walk, because both the list and its length are shared. The loop leaves
    // by break, never by return, so the unlock is always reached.
    ThrMtxLock(&trcPeerMutex);
    for (int i = 0; i < niTrcPeerNo; ++i) {
        const NI_TRC_PEER &e = niTrcPeerList[i];
        bool match = true;
        // Only the peer is masked, so an entry must hold no address bits outside its mask or it
        // can never match. With mask byte F0 and address byte 10, a peer byte 1A matches and 2A
        // does not.
        for (int b = 0; b < 16 && match; ++b)
            match = (peer->addr[b] & e.mask.addr[b]) == e.addr.addr[b];
        if (!match)
            continue;
        if (ct_level >= 1) {
            char text[NI_ADDRMASK_STR_LEN];
            if (NiAddrMaskToStr(&e.addr, &e.mask, text, sizeof text) != QOR_O_K)
                std::strcpy(text, NI_ERROR_STR);
            NI_TRC(pHdl->mpTrcFile, 1, "%s: peer of hdl %d matches trace mask %s\n", "NiICheckPeerAddr", pHdl->mHdl,
                   text);
        }
        pHdl->mTrace = 1;
        break;
    }
    ThrMtxUnlock(&trcPeerMutex);
}

// Returns the families as bits that can be combined, or 0 for an invalid handle. A listening
// handle may serve several families, a connection has one.
int NiGetHdlProto(NI_HDL hdl) {
    const char *name = "NiGetHdlProto";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return 0;
    // The IPv6 wildcard address accepts both IP families here and so yields both bits; an
    // IPv4-mapped address counts as IPv4.
    auto ipBits = [](const NI_NODEADDR &a) {
        if (NiIIsIPv4Mapped(&a))
            return NI_PROTO_FAM_IPv4;
        if (std::memcmp(&a, &NI_ADDR_ANY_I6_INIT, sizeof a) == 0)
            return NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6;
        return NI_PROTO_FAM_IPv6;
    };
    if (pHdl->mType == NI_LISTEN) {
        // A listener can hold a Unix-domain and an IP socket side by side, so the bit of the first
        // is kept and the IP bits are added to it.
        int proto = pHdl->lis.mUDSocket.socketNo != NI_INVALID_SOCK ? NI_PROTO_FAM_LOCAL : 0;
        SI_SOCK *ip = &pHdl->lis.mIPSocket;
        if (ip->socketNo == NI_INVALID_SOCK)
            return proto;
        if (ip->family == SI_AF_INET)
            return proto | NI_PROTO_FAM_IPv4;
        // The family of an IPv6 socket does not tell whether it also takes IPv4; the address it is
        // bound to decides.
        NI_NODEADDR own;
        NI_RC rc = NiIGetSockName(pHdl, ip, &own, nullptr, nullptr, 1);
        if (rc != QOR_O_K) {
            NI_ERR(pHdl->mpTrcFile, "%s: NiIGetSockName for hdl %d failed (rc=%d)\n", name, hdl, rc);
            return 0;
        }
        return proto | ipBits(own);
    }
    // This kind of listener is judged by the local address stored in the handle, without asking a
    // socket.
    if (pHdl->mType == NI_RI_LISTEN)
        return ipBits(pHdl->ril.mLocalAddr);
    switch (pHdl->con.mSocket.family) {
    case SI_AF_UNIX:
        return NI_PROTO_FAM_LOCAL;
    case SI_AF_INET:
        return NI_PROTO_FAM_IPv4;
    default:
        // An IPv6 socket can carry an IPv4 connection through a mapped address, so the peer
        // address decides and not the socket family.
        return NiIIsIPv4Mapped(&pHdl->con.mPeerAddr) ? NI_PROTO_FAM_IPv4 : NI_PROTO_FAM_IPv6;
    }
}

// The table is indexed by the bit set itself: 1 is UDS, 2 is IPv4 and 4 is IPv6, so 5 gives
// "UDS,IPv6". The order of the names must therefore follow the bit values.
const char *NiGetProtoName(int proto) {
    static const char *const kNames[] = {"unspec.", "UDS",      "IPv4",      "UDS,IPv4",
                                         "IPv6",    "UDS,IPv6", "IPv4,IPv6", "UDS,IPv4,IPv6"};
    return proto >= 0 && proto <= 7 ? kNames[proto] : "unknown";
}

int NiIsIPv6Activated() { return (NI_USE_IP_PROTO & NI_PROTO_FAM_IPv6) != 0 ? 1 : 0; }
