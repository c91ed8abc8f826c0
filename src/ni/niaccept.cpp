// niaccept.cpp - accepting on a listen handle: the wait on its sockets (the
// Unix-domain one served first), the accept with its retries, the peer's
// admission by the listen handle's ACL and by the accept list, and the new
// connection handle with the listen handle's settings.
#include "ni/niacl.h"
#include "ni/nial.h"
#include "ni/nibuf.h"

namespace {

constexpr int kMaxEagain = 12;
constexpr const char *kName = "NiIAccept";

bool Ready(const SI_POLL_FD &fd) { return (fd.revents & (SI_POLLIN | SI_POLLPRI)) != 0; }

int DetailLevel(const NITAB *pHdl) { return pHdl->mTrace ? 1 : 3; }

// Accepts one connection on sock; 0 with the new socket and the peer's raw
// address and port, NIETIMEOUT to wait (again), or a failure.
NI_RC AcceptOn(NITAB *pHdl, SI_SOCK *sock, int *eagain, SI_SOCK *got, unsigned char *raw, uint16_t *port) {
    SI_RC sirc;
    do {
        sirc = SiAccept(sock, raw, SI_UDS_PATH_LEN, port, got);
    } while (sirc == SI_EINTR);
    switch (sirc) {
    case SI_OK:
        return QOR_O_K;
    case SI_ECONN_BROKEN:
        NI_TRC(pHdl->mpTrcFile, DetailLevel(pHdl), "%s: hdl %d accepted already closed connection\n", kName,
               pHdl->mHdl);
        return NIETIMEOUT;
    case SI_ETIMEOUT:
        // The first is the ordinary empty queue; later ones follow a wait
        // that reported a connection.
        if (++*eagain >= 2)
            NI_ERR(pHdl->mpTrcFile,
                   "%s: hdl %d %s got EAGAIN after select socket successfully; call operating system-supplier\n", kName,
                   pHdl->mHdl, NiIFamilyWord(sock));
        return NIETIMEOUT;
    default:
        return NiISocketError(sirc, SI_FUNC_ACCEPT, pHdl, sock, kName);
    }
}

// The listen handle's ACL, then the accept list.  A peer that the list
// refuses reads as no connection at all (NIETIMEOUT).
NI_RC AdmitPeer(NITAB *pHdl, NITAB *n) {
    if (pHdl->lis.mAcl != nullptr && NiIAclCheckAddr(pHdl, &n->con.mPeerAddr) == NIEACLDENY) {
        char text[NI_NODEADDR_STR_LEN];
        NI_TRC(pHdl->mpTrcFile, 2, "%s: ACL permission denied for %s (rc=%d)\n", kName,
               NiAddrToStr2(&n->con.mPeerAddr, text, sizeof text, 1), NIEACLDENY);
        return NIEACLDENY;
    }
    return NiIAlCheckAccept(n) ? QOR_O_K : NIETIMEOUT;
}

// The new handle of an accepted socket; the socket is closed on failure.
// A peer the ACL denies comes back with NIEACLDENY and its open handle.
NI_RC MakeAccepted(NITAB *pHdl, CTRC_HDL trc, SI_SOCK *got, const unsigned char *raw, uint16_t port, NITAB **ppNew) {
    NI_TRC(pHdl->mpTrcFile, DetailLevel(pHdl), "%s: hdl %d accepted connection\n", kName, pHdl->mHdl);
    NITAB *n = nullptr;
    NI_RC rc = NiICreateHandle(&n, NI_INITIAL_CON, trc);
    if (rc != QOR_O_K) {
        SiClose(got);
        return rc;
    }
    n->con.mSocket = *got;
    rc = NiISolveSockAddr(n, got, raw, port, 0, 1, &n->con.mPeerAddr, &n->con.mPeerPort, nullptr);
    if (rc == QOR_O_K)
        rc = AdmitPeer(pHdl, n);
    if (rc == NIEACLDENY) {
        *ppNew = n;
        return rc;
    }
    if (rc == QOR_O_K && (rc = NiIInitSocket(n, &n->con.mSocket, 1)) != QOR_O_K)
        NI_ERR(pHdl->mpTrcFile, "%s: NiIInitSocket failed (rc=%d)\n", kName, rc);
    if (rc != QOR_O_K) {
        NiICloseHandle(n, 1, 0);
        return rc;
    }
    rc = NiIBlockMode(n, 0, 0);
    if (rc != QOR_O_K)
        NI_ERR(pHdl->mpTrcFile, "%s: NiIBlockMode failed (rc=%d)\n", kName, rc);
    if (pHdl->mTrace == 1)
        n->mTrace = 1;
    NiISetStat(n, NI_ACCEPTED, kName);
    if (niTrcPeerNo > 0 && n->mTrace == 0)
        NiICheckPeerAddr(n, &n->con.mPeerAddr);
    int level = n->mTrace ? 1 : 2;
    NiITracePeerAddr(n, 1, 0, 0, level, "%s: hdl %d accepted hdl %d from %%s\n", kName, pHdl->mHdl, n->mHdl);
    if (got->family != SI_AF_UNIX)
        NiITracePeerAddr(n, 1, 1, 0, level, "%s: hdl %d took local address %%s\n", kName, n->mHdl);
    *ppNew = n;
    return QOR_O_K;
}

} // namespace

NI_RC NiIPeekListen(NITAB *pHdl, int timeout, SI_SOCK **ready) {
    const char *name = "NiIPeekListen";
    SI_POLL_FD fds[2] = {{pHdl->lis.mIPSocket.socketNo, static_cast<int16_t>(SI_POLLIN | SI_POLLPRI), 0},
                         {pHdl->lis.mUDSocket.socketNo, static_cast<int16_t>(SI_POLLIN | SI_POLLPRI), 0}};
    uint32_t count = pHdl->lis.mUDSocket.socketNo != NI_INVALID_SOCK ? 2 : 1;
    NI_RC rc = NiIPoll(fds, count, timeout, nullptr);
    if (rc == NIETIMEOUT)
        NI_TRC(pHdl->mpTrcFile, DetailLevel(pHdl), "%s: peek for hdl %d timed out (%dms)\n", name, pHdl->mHdl, timeout);
    if (rc != QOR_O_K)
        return rc;
    if (ready != nullptr) {
        // Local peers first: their connections cost the host least.
        *ready = count == 2 && Ready(fds[1]) ? &pHdl->lis.mUDSocket : Ready(fds[0]) ? &pHdl->lis.mIPSocket : nullptr;
        if (*ready == nullptr) {
            NI_ERR(pHdl->mpTrcFile, "%s: invalid status (%d-%d-%d-%d)\n", name, fds[0].fd, fds[0].revents, fds[1].fd,
                   fds[1].revents);
            return NIETIMEOUT;
        }
    }
    NI_TRC(pHdl->mpTrcFile, DetailLevel(pHdl), "%s: peek successful for hdl %d\n", name, pHdl->mHdl);
    return QOR_O_K;
}

NI_RC NiIAccept(NITAB *pHdl, int timeout, CTRC_HDL trc, NITAB **ppNew) {
    if (pHdl->mType != NI_LISTEN) {
        NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: invalid type %d", kName, pHdl->mType);
        NI_ERR(pHdl->mpTrcFile, "%s: invalid type %d for hdl %d\n", kName, pHdl->mType, pHdl->mHdl);
        return NIEINTERN;
    }
    bool both = pHdl->lis.mIPSocket.socketNo != NI_INVALID_SOCK && pHdl->lis.mUDSocket.socketNo != NI_INVALID_SOCK;
    SI_SOCK *sock = pHdl->lis.mIPSocket.socketNo != NI_INVALID_SOCK ? &pHdl->lis.mIPSocket : &pHdl->lis.mUDSocket;
    // With two sockets the wait chooses; one socket is tried at once.
    bool wait = both;
    int eagain = 0;
    SI_SOCK got{NI_INVALID_SOCK, 0, 0, 0};
    unsigned char raw[SI_UDS_PATH_LEN] = {};
    uint16_t port = 0;
    for (;;) {
        if (wait) {
            NI_RC rc = NiIPeekListen(pHdl, timeout, both ? &sock : nullptr);
            if (rc == NIETIMEOUT)
                return rc;
            if (rc != QOR_O_K) {
                NI_ERR(pHdl->mpTrcFile, "%s: NiIPeekListen failed (rc=%d)\n", kName, rc);
                return rc;
            }
        }
        NI_RC rc = AcceptOn(pHdl, sock, &eagain, &got, raw, &port);
        if (rc == QOR_O_K)
            break;
        if (rc != NIETIMEOUT || eagain >= kMaxEagain)
            return rc;
        wait = true;
    }
    NITAB *n = nullptr;
    NI_RC rc = MakeAccepted(pHdl, trc, &got, raw, port, &n);
    if (rc == NIEACLDENY)
        *ppNew = n;
    if (rc != QOR_O_K)
        return rc;
    if (pHdl->lis.mAcceptInit != nullptr && (rc = pHdl->lis.mAcceptInit(n)) != QOR_O_K) {
        NI_ERR(pHdl->mpTrcFile, "%s: initialization of specialized type failed (rc=%d)\n", kName, rc);
        NiICloseHandle(n, 1, 0);
        return rc;
    }
    *ppNew = n;
    return QOR_O_K;
}

NI_RC NiAcceptEx2(NI_HDL hdl, int timeout, CTRC_HDL pTrcFile, NI_HDL *pOutHandle, NI_NODEADDR *pPeerAddr,
                  uint16_t *pPeerPort) {
    const char *name = "NiAcceptEx2";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    if (pOutHandle == nullptr)
        return NI_PARAM_INVALID(name, "pOutHandle == NULL");
    *pOutHandle = -1;
    if (pHdl->mType == NI_RI_LISTEN)
        return NiIRiSrvAccept(pHdl, timeout, pTrcFile, 0, nullptr);
    if (pHdl->mType != NI_LISTEN) {
        if (pHdl->mpXhdl == nullptr)
            return NI_PARAM_INVALID(name, "pListenHdl->mType != NI_LISTEN && pListenHdl->mType != NI_RI_LISTEN");
        // A connection's "accept": a handle its peer passed over it.
        NI_RC rc = NiBufGetSentHdl(hdl, timeout, pOutHandle);
        if (rc == QOR_O_K) {
            if (pPeerAddr != nullptr)
                *pPeerAddr = NI_ADDR_LOCAL_INIT;
            if (pPeerPort != nullptr)
                *pPeerPort = 0;
        }
        return rc;
    }
    NITAB *n = nullptr;
    NI_RC rc = NiIAccept(pHdl, timeout, pTrcFile, &n);
    if (rc != QOR_O_K && !(rc == NIEACLDENY && n != nullptr))
        return rc;
    if (pPeerAddr != nullptr)
        *pPeerAddr = n->con.mPeerAddr;
    if (pPeerPort != nullptr)
        *pPeerPort = SiNtoHs(n->con.mPeerPort);
    // A denied peer is reported, and its connection closed.
    if (rc == NIEACLDENY) {
        NiICloseHandle(n, 1, 0);
        return NIEACLDENY;
    }
    *pOutHandle = n->mHdl;
    return QOR_O_K;
}

NI_RC NiAcceptEx(NI_HDL hdl, int timeout, NI_HDL *pOutHandle, NI_NODEADDR *pPeerAddr, uint16_t *pPeerPort) {
    return NiAcceptEx2(hdl, timeout, tf, pOutHandle, pPeerAddr, pPeerPort);
}
