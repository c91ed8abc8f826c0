// niwakeup.cpp - wakeup handles: a thread that waits for network events owns
// a wakeup server, a datagram handle on a free loopback port that it waits
// on like any other handle; other threads attach clients, datagram handles
// connected to that port, and wake it with the one-byte signal "v".
//
// A closed server's record stays while clients are attached; the last of
// them to detach frees it.  Lock order: wakeupMutex, then a server's mutex.
#include <cstdio>
#include <cstdlib>
#include <new>

#include "ni/nixxi.h"

// Opening binds a datagram socket to a free loopback port and records the port in the server, and
// attaching connects a client's own socket to it. A signal then travels as a datagram from the
// client's handle to the server's, where collecting drains what is waiting and counts it. Server
// and client records each own one handle, and clients share the server's record, which is freed by
// whichever of close and last detach comes second. This mutex keeps a close from running between
// an attach's argument check and its lock on the server.
THR_MTX wakeupMutex;

// A null pHdl marks a closed server whose record lives on for its clients. With two clients
// attached, closing leaves the record, the first detach brings clients to 1, and the second brings
// it to 0 and frees it.
struct NI_WAKEUP_SERVER {
    NITAB *pHdl;      // none once closed
    uint16_t port;    // network order
    NI_NODEADDR addr; // the loopback address
    uint16_t clients; // attached clients
    THR_MTX mutex;    // "wakeup server %d"
};

// Owns its handle but not the server. The pointer stays valid because this client is counted in
// the server until it detaches.
struct NI_WAKEUP_CLIENT {
    NITAB *pHdl;
    uint16_t port; // own local port, network order
    NI_WAKEUP_SERVER *server;
};

namespace {

// Signal compares the address of this object, not its value, to recognize a plain wakeup, so
// NiWakeupExec has to pass the object itself and not a copy.
constexpr unsigned char kSignal = 'v';
constexpr uint32_t kCollectBufLen = 1024;

// Traces a mismatch and lets the caller go on; it does not stop the operation.
void WarnIfNotDatagram(NITAB *pHdl, const char *name) {
    const SI_SOCK &s = pHdl->con.mSocket;
    if (s.type != SI_SOCK_DGRAM)
        NI_TRC(pHdl->mpTrcFile, 1, "%s: no datagram sock %d (fam=%d; type=%d); hdl %d (state=0x%x)\n", name, s.socketNo,
               s.family, s.type, pHdl->mHdl, pHdl->mType);
}

// The check of an argument that points to the object a call ends: neither
// it nor the object may be NULL (texts "<arg> == NULL", "*<arg> == NULL").
template <typename T> NI_RC CheckEndArg(const char *name, T **pp, const char *nullText, const char *noObjectText) {
    // The pointer is tested before it is followed, and each case has its own text so that the
    // trace shows which of the two was missing.
    if (pp == nullptr)
        return NI_PARAM_INVALID(name, nullText);
    if (*pp == nullptr)
        return NI_PARAM_INVALID(name, noObjectText);
    return QOR_O_K;
}

// Closes a server's or a client's handle; *trc and *level tell where and
// how the caller traces the end, which the handle no longer can.
NI_RC CloseWakeupHandle(NITAB *pHdl, const char *name, CTRC_HDL *trc, int *level) {
    // Done before the close, while socket and handle number can still be read.
    WarnIfNotDatagram(pHdl, name);
    *level = pHdl->mTrace ? 1 : 3;
    *trc = pHdl->mpTrcFile;
    return NiICloseHandle(pHdl, 1, 0);
}

// A fresh datagram socket of the process's IP family in a new handle.
NI_RC CreateDatagramHandle(NITAB **ppHdl) {
    NI_RC rc = NiICreateHandle(ppHdl, NI_INITIAL_CON, tf);
    if (rc != QOR_O_K)
        return rc;
    SI_SOCK &s = (*ppHdl)->con.mSocket;
    // Family and type have to be in place before the callers pass the socket to NiIInitSocket.
    s.family = NI_USE_IP_PROTO == 6 ? SI_AF_INET6 : SI_AF_INET;
    s.type = SI_SOCK_DGRAM;
    return QOR_O_K;
}

// The server's handle bound to a free port of its address.
NI_RC WakeupBind(NI_WAKEUP_SERVER *srv) {
    const char *name = "NiIWakeupBind";
    NITAB *pHdl = nullptr;
    NI_RC rc = CreateDatagramHandle(&pHdl);
    if (rc != QOR_O_K)
        return rc;
    rc = NiIInitSocket(pHdl, &pHdl->con.mSocket, 1);
    if (rc != QOR_O_K) {
        NI_ERR(pHdl->mpTrcFile, "%s: NiIInitSocket failed (rc=%d)\n", name, rc);
    } else {
        // The port goes in by pointer as NI_FIND_FREE_PORT and is read afterwards as the port that
        // was bound, which clients need for their connect.
        rc = NiIBind(pHdl, &srv->addr, &srv->port, 0, NI_SO_REUSEADDR_KEEP);
        if (rc != QOR_O_K)
            NI_ERR(pHdl->mpTrcFile, "%s: NiIBind failed (rc=%d)\n", name, rc);
    }
    // Common exit for both failures: the handle is closed, the first error is returned, and
    // srv->pHdl stays null.
    if (rc != QOR_O_K) {
        NiICloseHandle(pHdl, 1, 0);
        return rc;
    }
    srv->pHdl = pHdl;
    return QOR_O_K;
}

// The client's handle connected to the server; NIECONN_REFUSED when the
// connect or the reading of the own port fails.
NI_RC WakeupConnect(NI_WAKEUP_SERVER *srv, NI_WAKEUP_CLIENT *cli) {
    const char *name = "NiIWakeupConnect";
    NITAB *pHdl = nullptr;
    NI_RC rc = CreateDatagramHandle(&pHdl);
    if (rc != QOR_O_K)
        return rc;
    rc = NiIInitSocket(pHdl, &pHdl->con.mSocket, 1);
    if (rc != QOR_O_K) {
        NI_ERR(pHdl->mpTrcFile, "%s: NiIInitSocket failed (rc=%d)\n", name, rc);
    } else if ((rc = NiIConnectSocket(pHdl, &srv->addr, srv->port, NI_BLOCK, 1)) != QOR_O_K) {
        NI_ERR(pHdl->mpTrcFile, "%s: NiIConnectSocket failed (rc=%d)\n", name, rc);
        // Failures from here on become one code for the caller, with the original one in the
        // trace; errors of creating the handle or the socket keep their own code.
        rc = NIECONN_REFUSED;
    } else if ((rc = NiIGetSockName(pHdl, &pHdl->con.mSocket, nullptr, &cli->port, nullptr, 1)) != QOR_O_K) {
        NI_ERR(pHdl->mpTrcFile, "%s: NiIGetSockName failed (rc=%d)\n", name, rc);
        rc = NIECONN_REFUSED;
    }
    // The client record gets its handle on success alone, so the caller can delete the record
    // after a failure without closing anything.
    if (rc != QOR_O_K) {
        NiICloseHandle(pHdl, 1, 0);
        return rc;
    }
    NiISetStat(pHdl, NI_DG_CONNECTED, "NiWakeupAttach");
    cli->pHdl = pHdl;
    return QOR_O_K;
}

// Whether a server's record is left with neither its handle nor a client:
// the end of the last of them frees it.
bool Orphaned(const NI_WAKEUP_SERVER *srv) { return srv->pHdl == nullptr && srv->clients == 0; }

// Releases a server's lock, and frees its record when it is orphaned.
void UnlockServer(NI_WAKEUP_SERVER *srv) {
    // Read while the lock is held. Once it is released, another thread may detach the last client
    // and free the record, so srv must not be touched again unless this thread found it orphaned.
    bool orphaned = Orphaned(srv);
    ThrMtxUnlock(&srv->mutex);
    if (!orphaned)
        return;
    // The mutex lies inside the record, so it is released and deleted before the memory goes.
    ThrMtxDelete(&srv->mutex);
    delete srv;
}

} // namespace

NI_RC NiIWakeupSend(NITAB *pHdl, const void *data, uint32_t len) {
    const char *name = "NiIWakeupSend";
    WarnIfNotDatagram(pHdl, name);
    SI_SOCK *sock = &pHdl->con.mSocket;
    uint32_t sent = 0;
    SI_RC sirc;
    do {
        sirc = SiSend(sock, data, len, 0, &sent);
    } while (sirc == SI_EINTR);
    if (sirc != SI_OK)
        return NiISocketError(sirc, SI_FUNC_SEND, pHdl, sock, name);
    // A datagram goes out as a whole, so a different length is treated as an internal error and
    // the rest is not sent again. The error is recorded once and traced again with the handle
    // number.
    if (sent != len) {
        NI_FAIL(NIEINVAL, tf, NI_LINE_NONE, "%s: invalid length (%d<>%d)", name, static_cast<int>(sent),
                static_cast<int>(len));
        NI_ERR(pHdl->mpTrcFile, "%s: invalid length (%d<>%d) for hdl %d\n", name, static_cast<int>(sent),
               static_cast<int>(len), pHdl->mHdl);
        return NIEINTERN;
    }
    return QOR_O_K;
}

// With collect set to 1 it takes datagrams until none is left, counting signals, and then pCount
// must not be null. Otherwise it takes one datagram of any content and reports its length. Neither
// way waits: an empty socket gives NIETIMEOUT.
NI_RC NiIWakeupReceive(NITAB *pHdl, unsigned char collect, uint32_t *pCount, void *buf, uint32_t bufLen,
                       uint32_t *pReceived) {
    const char *name = "NiIWakeupReceive";
    if (pCount != nullptr)
        *pCount = 0;
    WarnIfNotDatagram(pHdl, name);
    SI_SOCK *sock = &pHdl->con.mSocket;
    bool got = false;
    for (;;) {
        // A zero timeout asks whether a datagram is there before each receive, so the loop ends
        // when the socket is drained and does not block in the receive.
        NI_RC rc = NiIPeek(pHdl, NI_READ, 0);
        if (rc != QOR_O_K) {
            // Running dry is the normal end once something was received: three waiting signals
            // give a count of 3, and the fourth peek times out. Other errors are returned even
            // then, with the count so far kept.
            if (got && collect == 1 && rc == NIETIMEOUT)
                return QOR_O_K;
            return rc;
        }
        unsigned char from[SI_UDS_PATH_LEN] = {};
        uint16_t fromPort = 0;
        uint32_t received = 0;
        SI_RC sirc;
        do {
            sirc = SiRecvFrom(sock, buf, bufLen, 0, from, sizeof from, &fromPort, &received);
        } while (sirc == SI_EINTR);
        if (sirc != SI_OK)
            return NiISocketError(sirc, SI_FUNC_RECV_FROM, pHdl, sock, name);
        NiITraceSockAddr(pHdl, sock, from, fromPort, 0, 1, 0, pHdl->mTrace ? 1 : 2,
                         "%s: hdl %d received %u bytes from %%s\n", name, pHdl->mHdl, received);
        got = true;
        if (collect != 1) {
            if (pCount != nullptr)
                ++*pCount;
            if (pReceived != nullptr)
                *pReceived = received;
            return QOR_O_K;
        }
        // The length is tested first, so an empty datagram does not lead to a look at old buffer
        // content. The foreign datagram is already taken from the socket: after two signals and
        // one of 5 bytes the count is 2 and the result NIETOO_BIG.
        if (received != 1 || static_cast<unsigned char *>(buf)[0] != kSignal)
            return NIETOO_BIG;
        ++*pCount;
    }
}

// The caller's pointer must be null on entry, which keeps a server that is still open from being
// overwritten, and it is set only after everything succeeded.
NI_RC NiWakeupOpen(NI_WAKEUP_SERVER **ppServer) {
    const char *name = "NiWakeupOpen";
    if (ppServer == nullptr)
        return NI_PARAM_INVALID(name, "ppServer == NULL");
    if (*ppServer != nullptr)
        return NI_PARAM_INVALID(name, "*ppServer != NULL");
    auto *srv = new (std::nothrow) NI_WAKEUP_SERVER{};
    if (srv == nullptr)
        return NI_FAIL(NIEINTERN, tf, NI_LINE_ERR, "%s: malloc failed for %d bytes", name,
                       static_cast<int>(sizeof(NI_WAKEUP_SERVER)));
    srv->port = NI_FIND_FREE_PORT;
    NiGetLoopbackAddr(&srv->addr);
    NI_RC rc = WakeupBind(srv);
    if (rc != QOR_O_K) {
        NI_ERR(tf, "%s: NiIWakeupBind failed (rc=%d)\n", name, rc);
        // The mutex is not initialized yet at this point, so freeing the memory is enough.
        delete srv;
        return rc;
    }
    NiISetStat(srv->pHdl, NI_DG_UNCONNECTED, name);
    // Has to follow the bind, because the name contains the port. The longest name, "wakeup server
    // 65535", takes 20 bytes with its end.
    char mutexName[32];
    std::snprintf(mutexName, sizeof mutexName, "wakeup server %d", SiNtoHs(srv->port));
    ThrMtxInit(&srv->mutex, mutexName);
    NI_HTRC(srv->pHdl, 3, "%s: new datagram wakeup server %d\n", name, SiNtoHs(srv->port));
    *ppServer = srv;
    return QOR_O_K;
}

// Ends the server for its owner even if closing the handle fails; the result of that close is
// passed on, but there is nothing to retry.
NI_RC NiWakeupClose(NI_WAKEUP_SERVER **ppServer) {
    const char *name = "NiWakeupClose";
    NI_RC rc = CheckEndArg(name, ppServer, "ppServer == NULL", "*ppServer == NULL");
    if (rc != QOR_O_K)
        return rc;
    NI_WAKEUP_SERVER *srv = *ppServer;
    // Both locks are held, in this order, until the caller's pointer is cleared. Taking them the
    // other way round could deadlock with an attach.
    ThrMtxLock(&wakeupMutex);
    ThrMtxLock(&srv->mutex);
    CTRC_HDL trc;
    int level;
    rc = CloseWakeupHandle(srv->pHdl, name, &trc, &level);
    // Cleared before the test for an orphan, which reads it; clients that stay attached see by it
    // that the server is gone.
    srv->pHdl = nullptr;
    if (Orphaned(srv))
        NI_TRC(trc, level, "%s: delete wakup server %d\n", name, SiNtoHs(srv->port));
    else
        NI_TRC(trc, level, "%s: close wakup server %d\n", name, SiNtoHs(srv->port));
    // May free the record, so the port is traced before and srv is not used after.
    UnlockServer(srv);
    *ppServer = nullptr;
    ThrMtxUnlock(&wakeupMutex);
    return rc;
}

NI_RC NiWakeupAttach(NI_WAKEUP_SERVER *pServer, NI_WAKEUP_CLIENT **ppClient) {
    const char *name = "NiWakeupAttach";
    ThrMtxLock(&wakeupMutex);
    if (pServer == nullptr || ppClient == nullptr || *ppClient != nullptr) {
        ThrMtxUnlock(&wakeupMutex);
        return NIEINVAL;
    }
    // The server's lock is taken before the global one is released. A close needs the global lock
    // first and so cannot slip in between, and other servers are not held up during the connect.
    ThrMtxLock(&pServer->mutex);
    ThrMtxUnlock(&wakeupMutex);
    auto *cli = new (std::nothrow) NI_WAKEUP_CLIENT{};
    if (cli == nullptr) {
        ThrMtxUnlock(&pServer->mutex);
        return NI_FAIL(NIEINTERN, tf, NI_LINE_ERR, "%s: malloc failed for %d bytes", name,
                       static_cast<int>(sizeof(NI_WAKEUP_CLIENT)));
    }
    // Runs under the server's lock, so its handle and port cannot change while the client
    // connects.
    NI_RC rc = WakeupConnect(pServer, cli);
    if (rc != QOR_O_K) {
        NI_ERR(tf, "%s: NiIWakeupConnect failed (%d)\n", name, rc);
        delete cli;
        ThrMtxUnlock(&pServer->mutex);
        return rc;
    }
    cli->server = pServer;
    // Counted after the connect succeeded, so the failure exits above have nothing to take back.
    // From here on the record outlives a close until this client detaches.
    ++pServer->clients;
    NI_HTRC(cli->pHdl, 3, "%s: new wakeup client attached to %d->%d (%d)\n", name, SiNtoHs(cli->port),
            SiNtoHs(pServer->port), pServer->clients);
    *ppClient = cli;
    ThrMtxUnlock(&pServer->mutex);
    return QOR_O_K;
}

NI_RC NiWakeupDetach(NI_WAKEUP_CLIENT **ppClient) {
    const char *name = "NiWakeupDetach";
    NI_RC rc = CheckEndArg(name, ppClient, "ppClient == NULL", "*ppClient == NULL");
    if (rc != QOR_O_K)
        return rc;
    NI_WAKEUP_CLIENT *cli = *ppClient;
    NI_WAKEUP_SERVER *srv = cli->server;
    // Works without the global lock: the client's own count keeps the record alive until it is
    // taken back below.
    ThrMtxLock(&srv->mutex);
    CTRC_HDL trc;
    int level;
    rc = CloseWakeupHandle(cli->pHdl, name, &trc, &level);
    // Lowered before the test for an orphan, so that the last client to leave a closed server
    // finds 0 and frees the record.
    --srv->clients;
    if (Orphaned(srv))
        NI_TRC(trc, level, "%s: last wakeup client detached from %d\n", name, SiNtoHs(srv->port));
    else
        NI_TRC(trc, level, "%s: wakeup client detached from %d (%d)\n", name, SiNtoHs(srv->port), srv->clients);
    UnlockServer(srv);
    // The client is freed whatever the close of its handle returned, so the caller must not use it
    // again after an error.
    delete cli;
    *ppClient = nullptr;
    return rc;
}

// Gives the number by which the waiting thread adds the server to its set of handles; -1 stands
// for a null or closed server.
NI_HDL NiWakeupGetNiHdl(NI_WAKEUP_SERVER *pServer) {
    if (pServer == nullptr) {
        NI_PARAM_INVALID("NiWakeupGetNiHdl", "pServer == NULL");
        return -1;
    }
    return pServer->pHdl != nullptr ? pServer->pHdl->mHdl : -1;
}

int NiWakeupGetCntNo(NI_WAKEUP_SERVER *pServer) {
    if (pServer == nullptr) {
        NI_PARAM_INVALID("NiWakeupGetCntNo", "pServer == NULL");
        return -1;
    }
    return pServer->clients;
}

// Drains the waiting signals so that the handle stops being ready. The count is stored even when
// the result is an error, as signals before a foreign datagram have already been taken.
NI_RC NiWakeupCollect(NI_WAKEUP_SERVER *pServer, uint32_t *pCount) {
    if (pServer == nullptr)
        return NI_PARAM_INVALID("NiWakeupCollect", "pServer == NULL");
    unsigned char buf[kCollectBufLen];
    uint32_t count = 0;
    NI_RC rc = NiIWakeupReceive(pServer->pHdl, 1, &count, buf, sizeof buf, nullptr);
    if (pCount != nullptr)
        *pCount = count;
    return rc;
}

// Takes a single datagram and leaves its content to the caller, so further ones stay queued and
// need further calls.
NI_RC NiWakeupCollect2(NI_WAKEUP_SERVER *pServer, void *buf, uint32_t bufLen, uint32_t *pReceived) {
    if (pServer == nullptr)
        return NI_PARAM_INVALID("NiWakeupCollect2", "pServer == NULL");
    return NiIWakeupReceive(pServer->pHdl, 0, nullptr, buf, bufLen, pReceived);
}

namespace {

NI_RC Signal(NI_WAKEUP_CLIENT *pClient, const void *data, uint32_t len, const char *name) {
    if (pClient == nullptr)
        return NI_PARAM_INVALID(name, "pClient == NULL");
    NITAB *pHdl = pClient->pHdl;
    NI_WAKEUP_SERVER *srv = pClient->server;
    // A client can outlive its server. The record is still there because this client is counted,
    // so the port can be traced and the caller gets NIECONN_BROKEN in place of a send to a port
    // nobody owns.
    if (srv->pHdl == nullptr) {
        NI_HTRC(pHdl, 2, "%s: wakeup server %d already closed\n", name, SiNtoHs(srv->port));
        return NIECONN_BROKEN;
    }
    if (data == &kSignal)
        NI_HTRC(pHdl, 3, "%s: send wakeup signal to %d->%d (sock %d)\n", name, SiNtoHs(pClient->port),
                SiNtoHs(srv->port), pHdl->con.mSocket.socketNo);
    else
        NI_HTRC(pHdl, 3, "%s: send wakeup signal to %d->%d (len=%d; sock %d)\n", name, SiNtoHs(pClient->port),
                SiNtoHs(srv->port), static_cast<int>(len), pHdl->con.mSocket.socketNo);
    return NiIWakeupSend(pHdl, data, len);
}

} // namespace

NI_RC NiWakeupExec(NI_WAKEUP_CLIENT *pClient) { return Signal(pClient, &kSignal, 1, "NiWakeupExec"); }

// Data other than the one-byte signal makes NiWakeupCollect return NIETOO_BIG, so a server that
// gets such data has to read it with NiWakeupCollect2.
NI_RC NiWakeupExec2(NI_WAKEUP_CLIENT *pClient, const void *data, uint32_t len) {
    return Signal(pClient, data, len, "NiWakeupExec2");
}
