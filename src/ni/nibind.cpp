// nibind.cpp - binding a handle's sockets: one socket to an address and
// port, and the search for a free port in a range.
#include <cstring>

#include "base/err/err.h"
#include "ni/nixxi.h"

namespace {

// Gives a handle's socket its local address and, for a listener, binds a local domain socket as
// well. NiIBind picks the socket by handle type, then binds the given port or tries a range port
// by port. Both ways go through NiIBindSocket, which builds the address, binds and reads back a
// port the system chose. The port travels by pointer and is final once the internet socket is
// bound, so that one comes first. The search position is shared by the whole process.
constexpr uint16_t kSearchLow = 10000, kSearchHigh = 65000;

// The port that follows the one the last search bound; 0 at first.
uint16_t g_nextFreePort;

// Switches SO_REUSEADDR (the same option as SO_REUSEPORT here) on or off.
NI_RC SetReuse(NITAB *pHdl, bool on) {
    unsigned char flag = on ? 1 : 0;
    SI_OPT_VAL v{};
    v.pValue = &flag;
    return NiISetSockOpt(pHdl, SI_SOL_SOCKET, SI_SO_REUSEADDR, v, on ? "TRUE" : "FALSE");
}

SI_SOCK *BindTarget(NITAB *pHdl) {
    switch (pHdl->mType) {
    case NI_INITIAL_LIS:
        return &pHdl->lis.mIPSocket;
    case NI_INITIAL_CON:
    case NI_DG_CONNECTED:
    case NI_DG_UNCONNECTED:
        return &pHdl->con.mSocket;
    default:
        return nullptr;
    }
}

// The free-port search over the configured range; the bound port in *port.
NI_RC SearchFreePort(NITAB *pHdl, SI_SOCK *sock, const NI_NODEADDR *addr, uint16_t *port) {
    const char *name = "NiIBind";
    // With the option on, a bind could succeed on a port that another socket already uses, and the
    // search would take it for free.
    SetReuse(pHdl, false);
    uint16_t low = nip_portrange == 1 ? nip_minport : kSearchLow;
    uint16_t high = nip_portrange == 1 ? nip_maxport : kSearchHigh;
    // Both ends count, so 10000 to 65000 gives 55001 tries. A configured range with its ends
    // reversed gives 0 tries and ends in NIENOFREEPORT.
    int tries = high >= low ? high - low + 1 : 0;
    bool up = nip_incServNo == 1;
    uint16_t candidate = up ? low : high;
    // A stored port outside the present range, such as the initial 0 with the default range, is
    // ignored and the search starts at an edge.
    if (nip_contInRange == 1 && g_nextFreePort >= low && g_nextFreePort <= high)
        candidate = g_nextFreePort;
    uint16_t last = candidate;
    for (int i = 0; i < tries; ++i) {
        last = candidate;
        uint16_t netPort = SiHtoNs(candidate);
        NI_RC rc = NiIBindSocket(pHdl, sock, addr, &netPort, 0);
        if (rc == QOR_O_K) {
            // The step goes round the range: upwards 65000 is followed by 10000, downwards 10000
            // by 65000. The 16-bit value thus cannot overflow when a range ends at 65535.
            g_nextFreePort = up ? (candidate == high ? low : candidate + 1) : (candidate == low ? high : candidate - 1);
            *port = SiHtoNs(candidate);
            return QOR_O_K;
        }
        // Only a port in use leads to another try; a different failure ends the search with its
        // own code.
        if (rc != NIESERV_USED)
            return rc;
        NI_TRC(pHdl->mpTrcFile, pHdl->mTrace ? 2 : 3, "%s: port %u already used (errno=%d) ...\n", name, candidate,
               sock->lastError);
        candidate = up ? (candidate == high ? low : candidate + 1) : (candidate == low ? high : candidate - 1);
    }
    char text[256];
    NI_FAIL(NIENOFREEPORT, tf, NI_LINE_NONE, "%s: no free port for hdl %d within min %d max %d", name, pHdl->mHdl, low,
            high);
    NI_ERR(pHdl->mpTrcFile, "%s: no more free ports (hdl %d; [%d,%d]; last port: %d; %d: %s)\n", name, pHdl->mHdl, low,
           high, last, sock->lastError, SiGetErrorText(sock->lastError, text, sizeof text));
    return NIENOFREEPORT;
}

} // namespace

NI_RC NiIBindSocket(NITAB *pHdl, SI_SOCK *sock, const NI_NODEADDR *addr, uint16_t *port, unsigned char report) {
    const char *name = "NiIBindSocket";
    unsigned char raw[SI_UDS_PATH_LEN] = {};
    uint32_t rawLen = 0;
    NI_RC rc = NiIMakeSockAddr(pHdl, sock, addr != nullptr ? addr : &NI_ADDR_ANY_INIT, *port, raw, &rawLen);
    if (rc != QOR_O_K)
        return rc;
    if (sock->family == SI_AF_UNIX) {
        const char *path = reinterpret_cast<const char *>(raw);
        // A local domain socket cannot be bound while its path exists, so a file left there is
        // removed first.
        int err = NiIUdsClearPath(path);
        if (err != 0) {
            ErrSetSys(NI_COMPNAME_STR, NI_VERSION, __FILE__, __LINE__, 1, NiIErrorText(NIESERV_USED, tf), NIESERV_USED,
                      "%s: could not delete file '%s' for hdl %d", "unlink", err, path, name, path, pHdl->mHdl);
            NI_ERR(pHdl->mpTrcFile, "%s: could not delete file '%s' (hdl %d; errno=%d)\n", name, path, pHdl->mHdl, err);
            return NIESERV_USED;
        }
    } else if (pHdl->mType == NI_INITIAL_CON && *port == 0 && nip_bind_address_no_port == 1) {
        // Has to be set before the bind. Linux then picks the port at connect time, when the
        // destination is known. A failure is only traced, since the bind works without the option.
        int on = 1;
        SI_RC sirc = SiSetSockOpt2(sock, SI_IPPROTO_IP, SI_IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
        if (sirc != SI_OK)
            NI_TRC(pHdl->mpTrcFile, 2, "%s: can not set IP_BIND_ADDRESS_NO_PORT for Hdl %d, rc = %d\n", name,
                   pHdl->mHdl, sirc);
    }
    SI_RC sirc;
    do {
        sirc = SiBind(sock, raw, rawLen, port);
    } while (sirc == SI_EINTR);
    if (sirc != SI_OK) {
        // The flag is 0 only for a port in use when the caller passed report 0, as the port search
        // does, where this outcome is expected.
        unsigned char flag = sirc == SI_EPORT_INUSE && report != 1 ? 0 : 1;
        rc = NiISystemError(sirc, SI_FUNC_BIND, pHdl, sock, sock->lastError, nullptr, raw, port, name, __FILE__,
                            __LINE__, flag);
        return rc == NIEINVAL ? NIEINTERN : rc;
    }
    if (sock->family == SI_AF_UNIX) {
        if ((pHdl->mType & NI_KIND_MASK) == 1)
            NiIUdsRemember(pHdl, reinterpret_cast<const char *>(raw));
    } else if (*port == 0) {
        // With port 0 the system chose, so its choice is read back into *port for the caller. raw
        // has done its work for the bind and serves as the buffer.
        do {
            sirc = SiGetSockName(sock, raw, sizeof raw, port);
        } while (sirc == SI_EINTR);
        if (sirc != SI_OK) {
            NiISocketError(sirc, SI_FUNC_GET_SOCK_NAME, pHdl, sock, name);
            return NIEINTERN;
        }
    }
    return QOR_O_K;
}

NI_RC NiIBind(NITAB *pHdl, const NI_NODEADDR *addr, uint16_t *port, unsigned char strict, int reuse) {
    const char *name = "NiIBind";
    SI_SOCK *sock = BindTarget(pHdl);
    if (sock == nullptr)
        return NI_FAIL(NIEINTERN, pHdl->mpTrcFile, NI_LINE_ERR, "%s: invalid type (%d) of hdl %d", name, pHdl->mType,
                       pHdl->mHdl);
    bool isListen = pHdl->mType == NI_INITIAL_LIS;
    // A listener without an internet socket skips this step and binds only its local domain
    // socket.
    if (!isListen || sock->socketNo != NI_INVALID_SOCK) {
        NI_RC rc;
        if (*port != NI_FIND_FREE_PORT) {
            if (reuse != NI_SO_REUSEADDR_KEEP && *port != 0)
                SetReuse(pHdl, reuse == NI_SO_REUSEADDR_ON);
            rc = NiIBindSocket(pHdl, sock, addr, port, 1);
        } else {
            rc = SearchFreePort(pHdl, sock, addr, port);
        }
        if (rc != QOR_O_K)
            return rc;
    }
    if (isListen && pHdl->lis.mUDSocket.socketNo != NI_INVALID_SOCK) {
        // *port now holds the port the internet socket got, also after a search, so both sockets
        // are bound with the same one.
        NI_RC rc = NiIBindSocket(pHdl, &pHdl->lis.mUDSocket, nullptr, port, 1);
        if (rc != QOR_O_K) {
            if (strict == 1)
                return rc;
            // Unless strict is 1, the listener goes on without this socket. The invalid number
            // marks it as gone, and the trace text below depends on that.
            SiClose(&pHdl->lis.mUDSocket);
            pHdl->lis.mUDSocket.socketNo = NI_INVALID_SOCK;
            NI_WARN(pHdl->mpTrcFile, "%s: Could not bind local domain socket, only listening on internet socket\n",
                    name);
        }
    }
    const char *suffix = "";
    if (isListen)
        suffix = pHdl->lis.mUDSocket.socketNo != NI_INVALID_SOCK ? " (inc. UDS)" : " (IP only)";
    NiITraceNodeAddr(addr != nullptr ? addr : &NI_ADDR_ANY_INIT, port, 0, pHdl->mpTrcFile, pHdl->mTrace ? 1 : 2,
                     "%s: hdl %d bound to %%s%s\n", name, pHdl->mHdl, suffix);
    return QOR_O_K;
}
