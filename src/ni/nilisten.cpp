// nilisten.cpp - listen handles: an IP socket and, so that local peers
// need no TCP, the Unix-domain socket of the same port, bound and
// listening; and the public family of constructors.
#include <cstring>

#include "ni/nibuf.h"

namespace {

// Compared with retries + 1, which lets retries run from 0 to 19: at most twenty binds before the
// search for a port is given up.
constexpr unsigned kMaxBindLoops = 19;
constexpr const char *kName = "NiIListen";

// Which sockets a listen handle gets. family describes the IP socket and means nothing while ip is
// false.
struct SocketPlan {
    bool ip = false;
    int family = SI_AF_INET;
    bool uds = false;
};

int FamilyInUse() { return (NI_USE_IP_PROTO & NI_PROTO_FAM_IPv6) != 0 ? SI_AF_INET6 : SI_AF_INET; }

// Without a wish for a protocol there is always an IP socket, and a Unix-domain socket is added
// only if no address is given and the parameters allow it. With explicit bits the caller decides:
// IPv4 and LOCAL give an IPv4 socket plus the local one, and both IP bits together leave the
// choice to FamilyInUse.
SocketPlan Plan(const NI_NODEADDR *addr, int proto) {
    SocketPlan plan;
    if (proto == NI_PROTO_FAM_UNSPEC) {
        plan.ip = true;
        plan.family = FamilyInUse();
        plan.uds = addr == nullptr && nip_connlocal == 1 && nip_disableUdsForListenHandles == 0;
        return plan;
    }
    int ipBits = proto & (NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6);
    plan.ip = ipBits != 0;
    plan.family = ipBits == NI_PROTO_FAM_IPv4 ? SI_AF_INET : ipBits == NI_PROTO_FAM_IPv6 ? SI_AF_INET6 : FamilyInUse();
    plan.uds = (proto & NI_PROTO_FAM_LOCAL) != 0;
    return plan;
}

// Returns the rc it was given, so that the original error survives the closing and an error path
// fits in one return.
NI_RC Close(NITAB *pHdl, NI_RC rc) {
    NiICloseHandle(pHdl, 1, 0);
    return rc;
}

NI_RC OpenSocket(NITAB *pHdl, SI_SOCK *sock, int family) {
    *sock = SI_SOCK{NI_INVALID_SOCK, family, SI_SOCK_STREAM, 0};
    NI_RC rc = NiIInitSocket(pHdl, sock, 1);
    if (rc != QOR_O_K)
        NI_ERR(pHdl->mpTrcFile, "%s: NiIInitSocket failed (rc=%d)\n", kName, rc);
    return rc;
}

// A socket the plan left out is still NI_INVALID_SOCK and counts as success, so the caller can
// pass both sockets without asking which exist.
NI_RC Listen(NITAB *pHdl, SI_SOCK *sock) {
    if (sock->socketNo == NI_INVALID_SOCK)
        return QOR_O_K;
    SI_RC sirc;
    // A signal may interrupt the call; that is no failure and the call is repeated.
    do {
        sirc = SiListen(sock, static_cast<int>(nip_queue_len));
    } while (sirc == SI_EINTR);
    if (sirc == SI_OK)
        return QOR_O_K;
    NiISocketError(sirc, SI_FUNC_LISTEN, pHdl, sock, kName);
    return NIEINTERN;
}

// The checks every public member makes; *pHandle is -1 afterwards.
NI_RC CheckPortAndHandle(const char *name, const uint16_t *pServNo, NI_HDL *pHandle) {
    // Even when the port pointer is missing, a handle variable that was passed is set to -1, so
    // the caller never keeps an old value.
    if (pServNo == nullptr) {
        if (pHandle != nullptr)
            *pHandle = -1;
        return NI_PARAM_INVALID(name, "pServNo == NULL");
    }
    if (pHandle == nullptr)
        return NI_PARAM_INVALID(name, "pHandle == NULL");
    *pHandle = -1;
    return QOR_O_K;
}

// Listens on the port (host order in and out; 0xFFFF passes unchanged).
NI_RC ListenOnPort(const NI_NODEADDR *addr, uint16_t *pServNo, int proto, unsigned char buffered, int reuse,
                   NI_HDL *pHandle) {
    uint16_t port = *pServNo == NI_FIND_FREE_PORT ? NI_FIND_FREE_PORT : SiHtoNs(*pServNo);
    NITAB *pHdl = nullptr;
    // On failure *pServNo and *pHandle stay untouched; the port actually bound is written back
    // only after success.
    NI_RC rc = NiIListen(addr, &port, proto, buffered, 0, &pHdl, reuse);
    if (rc != QOR_O_K)
        return rc;
    *pServNo = SiNtoHs(port);
    *pHandle = pHdl->mHdl;
    return QOR_O_K;
}

NI_RC ByService(const char *name, const char *pServName, unsigned char buffered, NI_HDL *pHandle) {
    if (pHandle != nullptr)
        *pHandle = -1;
    if (pServName == nullptr)
        return NI_PARAM_INVALID(name, "pServName == NULL");
    // strnlen stops at the limit, so an unterminated name is not read beyond it. The longest
    // accepted name has NI_MAX_SERVNAME_LEN - 1 characters.
    if (strnlen(pServName, NI_MAX_SERVNAME_LEN) >= NI_MAX_SERVNAME_LEN)
        return NI_PARAM_INVALID(name, "strlenU(pServName) >= NI_MAX_SERVNAME_LEN");
    if (pHandle == nullptr)
        return NI_PARAM_INVALID(name, "pHandle == NULL");
    uint16_t port = 0;
    NI_RC rc = NiIGetServNo(pServName, &port, 0, tf);
    if (rc != QOR_O_K)
        return rc;
    // The service lookup delivers network byte order, while ListenOnPort expects host order and
    // converts back.
    uint16_t hostPort = SiNtoHs(port);
    return ListenOnPort(nullptr, &hostPort, NI_PROTO_FAM_UNSPEC, buffered, NI_SO_REUSEADDR_KEEP, pHandle);
}

NI_RC ByPort(const char *name, const NI_NODEADDR *addr, uint16_t *pServNo, unsigned char buffered, NI_HDL *pHandle) {
    NI_RC rc = CheckPortAndHandle(name, pServNo, pHandle);
    return rc != QOR_O_K ? rc
                         : ListenOnPort(addr, pServNo, NI_PROTO_FAM_UNSPEC, buffered, NI_SO_REUSEADDR_KEEP, pHandle);
}

} // namespace

// Creates the handle, opens the planned sockets, binds them together and starts listening. *ppHdl
// and the final state are set only at the end; each failure after creation closes the handle,
// which owns both sockets.
NI_RC NiIListen(const NI_NODEADDR *addr, uint16_t *port, int proto, unsigned char buffered, unsigned retries,
                NITAB **ppHdl, int reuse) {
    NITAB *pHdl = nullptr;
    NI_RC rc = NiICreateHandle(&pHdl, NI_INITIAL_LIS, tf);
    if (rc != QOR_O_K)
        return rc;
    SocketPlan plan = Plan(addr, proto);
    // A Unix-domain socket serves only this host, so together with an IP address it is accepted
    // only for loopback.
    if (plan.uds && plan.ip && addr != nullptr && !NiIIsLoopback(addr)) {
        NI_FAIL(NIEINVAL, pHdl->mpTrcFile, NI_LINE_ERR, "%s: invalid protocol %d (%d/%d)", kName, proto, 1, 1);
        return Close(pHdl, NIEINVAL);
    }
    if (plan.ip && (rc = OpenSocket(pHdl, &pHdl->lis.mIPSocket, plan.family)) != QOR_O_K)
        return Close(pHdl, rc);
    if (plan.uds && (rc = OpenSocket(pHdl, &pHdl->lis.mUDSocket, SI_AF_UNIX)) != QOR_O_K)
        return Close(pHdl, rc);
    // A socket file asked for by protocol bit must be bound, not dropped.
    bool udsAsked = (proto & NI_PROTO_FAM_LOCAL) != 0;
    // Bind works on a copy: *port must still say NI_FIND_FREE_PORT if the search has to be
    // repeated.
    uint16_t bound = *port;
    rc = NiIBind(pHdl, addr, &bound, udsAsked ? 1 : 0, reuse);
    if (rc != QOR_O_K) {
        // Closed before the retry, so the next round starts with a new handle and does not compete
        // with sockets of this one.
        Close(pHdl, rc);
        // Another search helps only if the port was free to choose and the socket file was
        // required. A fixed port would meet the same obstacle again.
        if (rc == NIEINTERN || !udsAsked || *port != NI_FIND_FREE_PORT)
            return rc;
        // The searched port's socket file was taken: search again.
        if (retries + 1 > kMaxBindLoops) {
            NI_ERR(tf, "%s: failed to bind UDS (rc=%d;loops=%d)\n", kName, rc, static_cast<int>(retries + 1));
            return rc;
        }
        return NiIListen(addr, port, proto, buffered, retries + 1, ppHdl, reuse);
    }
    *port = bound;
    // A failure here is only traced; the handle goes on to listen.
    rc = NiIBlockMode(pHdl, 0, 0);
    if (rc != QOR_O_K)
        NI_ERR(pHdl->mpTrcFile, "%s: NiIBlockMode failed (rc=%d)\n", kName, rc);
    if ((rc = Listen(pHdl, &pHdl->lis.mIPSocket)) != QOR_O_K || (rc = Listen(pHdl, &pHdl->lis.mUDSocket)) != QOR_O_K)
        return Close(pHdl, rc);
    // Stores the buffer layer's init function in the listen handle as its accept hook; unbuffered
    // handles keep what they had.
    if (buffered != 0)
        pHdl->lis.mAcceptInit = NiBufIHdlInit;
    NiISetStat(pHdl, NI_LISTEN, kName);
    *ppHdl = pHdl;
    return QOR_O_K;
}

NI_RC NiServerHandle(const char *pServName, NI_HDL *pHandle) {
    return ByService("NiServerHandle", pServName, 0, pHandle);
}

NI_RC NiBufServerHandle(const char *pServName, NI_HDL *pHandle) {
    return ByService("NiBufServerHandle", pServName, 1, pHandle);
}

// The port is in and out: after a search or a choice by the system, *pServNo holds the port that
// was bound.
NI_RC NiServerHandleForPort(uint16_t *pServNo, NI_HDL *pHandle) {
    return ByPort("NiServerHandleForPort", nullptr, pServNo, 0, pHandle);
}

NI_RC NiBufServerHandleForPort(uint16_t *pServNo, NI_HDL *pHandle) {
    return ByPort("NiBufServerHandleForPort", nullptr, pServNo, 1, pHandle);
}

// Giving an address also means that Plan adds no Unix-domain socket.
NI_RC NiServerHandleForAddr(const NI_NODEADDR *pNodeAddr, uint16_t *pServNo, NI_HDL *pHandle) {
    return ByPort("NiServerHandleForAddr", pNodeAddr, pServNo, 0, pHandle);
}

NI_RC NiBufServerHandleForAddr(const NI_NODEADDR *pNodeAddr, uint16_t *pServNo, NI_HDL *pHandle) {
    return ByPort("NiBufServerHandleForAddr", pNodeAddr, pServNo, 1, pHandle);
}

NI_RC NiBufServerHandleForAddrReuse(const NI_NODEADDR *pNodeAddr, uint16_t *pServNo, NI_HDL *pHandle,
                                    unsigned char reuse) {
    NI_RC rc = CheckPortAndHandle("NiBufServerHandleForAddrReuse", pServNo, pHandle);
    if (rc != QOR_O_K)
        return rc;
    int control = NI_SO_REUSEADDR_KEEP;
    // The reuse flag applies only to a port the caller fixed; when the port is searched or chosen
    // by the system, the default is kept. Values other than 1 switch reuse off.
    if (*pServNo != NI_FINDSERV_OS && *pServNo != NI_FIND_FREE_PORT)
        control = reuse == 1 ? NI_SO_REUSEADDR_ON : NI_SO_REUSEADDR_OFF;
    return ListenOnPort(pNodeAddr, pServNo, NI_PROTO_FAM_UNSPEC, 1, control, pHandle);
}

NI_RC NiServerHandleEx(const NI_NODEADDR *pNodeAddr, uint16_t *pServNo, int protocol, unsigned char buffered,
                       NI_HDL *pHandle) {
    const char *name = "NiServerHandleEx";
    NI_RC rc = CheckPortAndHandle(name, pServNo, pHandle);
    if (rc != QOR_O_K)
        return rc;
    if ((protocol & ~(NI_PROTO_FAM_UNSPEC | NI_PROTO_FAM_LOCAL | NI_PROTO_FAM_IPv4 | NI_PROTO_FAM_IPv6)) != 0)
        return NI_PARAM_INVALID(name, "(protocol & ~(NI_PROTO_FAM_UNSPEC | NI_PROTO_FAM_LOCAL | NI_PROTO_FAM_IPv4 | "
                                      "NI_PROTO_FAM_IPv6)) != 0");
    // LOCAL is accepted only as an addition to an IP family, not alone.
    if (protocol == NI_PROTO_FAM_LOCAL)
        return NI_PARAM_INVALID(name, "protocol == NI_PROTO_FAM_LOCAL");
    // A port left to the system cannot be combined with LOCAL, while NI_FIND_FREE_PORT can:
    // NiIListen then repeats the search if the socket file is taken.
    if ((protocol & NI_PROTO_FAM_LOCAL) != 0 && *pServNo == NI_FINDSERV_OS)
        return NI_PARAM_INVALID(name, "(protocol & NI_PROTO_FAM_LOCAL) != 0 && *pServNo == NI_FINDSERV_OS");
    return ListenOnPort(pNodeAddr, pServNo, protocol, buffered, NI_SO_REUSEADDR_KEEP, pHandle);
}
