// nihdlwalk.cpp - services around the handle table: walks over the active
// handles, the slot of a handle, the handle of a socket, a probe of how many
// sockets the process may open, and the shutdown of one direction of a
// connection.
#include <cerrno>
#include <new>

#include "ni/nixxi.h"

namespace {

// States whose sockets NiSockToHdl does not look at.
bool HasNoLookupSocket(NI_STAT type) { return type < NI_FIRST_PUBLIC_STAT || type == NI_RI_LISTEN; }

// The caller has to rule out negative numbers, since closed sockets hold -1 and would match, and
// the states named in HasNoLookupSocket.
bool OwnsSocket(const NITAB *pHdl, int socketNo) {
    if (pHdl->mType == NI_LISTEN)
        return pHdl->lis.mIPSocket.socketNo == socketNo || pHdl->lis.mUDSocket.socketNo == socketNo;
    return pHdl->con.mSocket.socketNo == socketNo;
}

} // namespace

// func runs with hdl_section held, so it may take that lock again but holds up other threads that
// create or close handles. It must not close the handle it is given: UnlinkActive clears mpNext,
// and the walk would end there.
void NiIWalkNitab(NI_WALK_FUNC func, void *arg) {
    ThrRecMtxLock(&hdl_section);
    for (NITAB *p = g_pActiveHdlList; p != nullptr; p = p->mpNext) {
        // Closing unlinks a slot under the same lock, so a free one in the chain means that its
        // links cannot be followed.
        if (p->mType == NI_FREE) {
            NI_ERR(tf, "%s: NI-chain destroyed\n", "NiIWalkNitab");
            break;
        }
        func(p, arg);
    }
    ThrRecMtxUnlock(&hdl_section);
}

void NiITstWalkFunc(NITAB *pHdl, void *text) {
    NI_TRC(pHdl->mpTrcFile, 1, "hdl %d: %s\n", pHdl->mHdl, static_cast<const char *>(text));
}

// The cast only satisfies the walk's void pointer; NiITstWalkFunc just reads the text.
void NiITstWalk() { NiIWalkNitab(NiITstWalkFunc, const_cast<char *>("NiITstWalk")); }

// A walk function: arg points to the new trace value, one unsigned char, and null changes nothing.
void NiIHdlResetTrace(NITAB *pHdl, void *arg) {
    if (arg != nullptr)
        pHdl->mTrace = *static_cast<unsigned char *>(arg);
}

void NiDumpNiHdls() { NiIWalkNitab(NiIHdlDump3, nullptr); }

int NiGetHdlTblIdx(NI_HDL hdl) {
    NITAB *pHdl;
    if (NiICheckHdl(hdl, "NiGetHdlTblIdx", &pHdl) != QOR_O_K)
        return -1;
    // Drops the three counter bits: handle 42 gives slot 5.
    return hdl >> 3;
}

// Searches the array in slot order and takes the first match. *pHandle is -1 if the socket is not
// found, but stays unchanged when a parameter is refused.
NI_RC NiSockToHdl(int socketNo, NI_HDL *pHandle) {
    const char *name = "NiSockToHdl";
    if (socketNo < 0)
        return NI_PARAM_INVALID(name, "socketNo < 0");
    if (pHandle == nullptr)
        return NI_PARAM_INVALID(name, "pHandle == NULL");
    *pHandle = -1;
    for (unsigned i = 0; i < ni_max_hdls; ++i) {
        const NITAB *p = &nitab[i];
        if (HasNoLookupSocket(p->mType) || !OwnsSocket(p, socketNo))
            continue;
        *pHandle = p->mHdl;
        return QOR_O_K;
    }
    return NI_FAIL(NIEINVAL, tf, NI_LINE_ERR, "%s: sock %d not found", name, socketNo);
}

// Returns either a count or an NI error code, so callers have to tell the two apart.
int NiGetMaxSockets(int limit) {
    const char *name = "NiGetMaxSockets";
    if (limit < 0)
        return NI_PARAM_INVALID(name, "limit < 0");
    size_t bytes = static_cast<size_t>(limit) * sizeof(SI_SOCK);
    SI_SOCK *socks = new (std::nothrow) SI_SOCK[limit == 0 ? 1 : limit];
    if (socks == nullptr) {
        NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: malloc failed for %d bytes", name, static_cast<int>(bytes));
        NI_SYSERR(tf, "%s: malloc failed for %d bytes (%d)\n", name, static_cast<int>(bytes), errno);
        return NIEINTERN;
    }
    int opened = 0;
    // The sockets stay open until the count is complete, since closing each at once would free its
    // descriptor for the next. The count is therefore what is still available now, up to limit:
    // with room for 1000 more, a limit of 2000 gives 1000. Any failure ends the probe, whatever
    // its cause.
    while (opened < limit && SiSocketIPv4(SI_SOCK_STREAM, &socks[opened]) == SI_OK)
        ++opened;
    // The entry at index opened is the one that failed, so it is left out.
    for (int i = 0; i < opened; ++i)
        SiClose(&socks[i]);
    delete[] socks;
    return opened;
}

// Shuts down directions only: the state and the slot stay as they are, and the handle still has to
// be closed.
NI_RC NiShutdownHandle(NI_HDL hdl, int howto) {
    const char *name = "NiShutdownHandle";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    if (howto != NI_SHUT_RD && howto != NI_SHUT_WR && howto != NI_SHUT_RDWR)
        return NI_PARAM_INVALID(name, "howto != NI_SHUT_RD && howto != NI_SHUT_WR && howto != NI_SHUT_RDWR");
    // Neither kind of listen handle has a connection to shut down, and NiIShutdownHandle would use
    // con.mSocket regardless.
    if (pHdl->mType == NI_LISTEN)
        return NI_PARAM_INVALID(name, "pHdl->mType == NI_LISTEN");
    if (pHdl->mType == NI_RI_LISTEN)
        return NI_PARAM_INVALID(name, "pHdl->mType == NI_RI_LISTEN");
    return NiIShutdownHandle(pHdl, howto);
}

NI_RC NiIShutdownHandle(NITAB *pHdl, int howto) {
    const char *name = "NiIShutdownHandle";
    if (pHdl->mType == NI_CONN_WAIT)
        NI_HTRC(pHdl, 2, "%s: called while waiting for connection for hdl %d\n", name, pHdl->mHdl);
    int how;
    // Translates the NI values to those of the SI layer instead of relying on equal numbers.
    switch (howto) {
    case NI_SHUT_RD:
        how = SI_SHUT_RD;
        break;
    case NI_SHUT_WR:
        how = SI_SHUT_WR;
        break;
    case NI_SHUT_RDWR:
        how = SI_SHUT_RDWR;
        break;
    default:
        NI_FAIL(NIEINVAL, tf, NI_LINE_NONE, "%s: invalid howTo %d", name, howto);
        NI_ERR(pHdl->mpTrcFile, "%s: invalid howTo %d for hdl %d\n", name, howto, pHdl->mHdl);
        return NIEINVAL;
    }
    SI_SOCK *sock = &pHdl->con.mSocket;
    SI_RC sirc;
    // A signal may interrupt the call before it has done its work, so it is repeated.
    do {
        sirc = SiShutdown(sock, how);
    } while (sirc == SI_EINTR);
    if (sirc == SI_EINVAL) {
        // The peer is gone and the connection with it: nothing left to shut.
        NI_TRC(tf, 2, "%s: hdl %d not connected anymore (socket %d; howTo=%d; sirc=%d; errno=%d)\n", name, pHdl->mHdl,
               sock->socketNo, howto, sirc, sock->lastError);
        return QOR_O_K;
    }
    if (sirc != SI_OK)
        return NiISocketError(sirc, SI_FUNC_SHUTDOWN, pHdl, sock, name);
    // The letters show the directions shut: r- for reading, -w for writing, rw for both.
    NI_HTRC(pHdl, 2, "%s: shutdown %c%c of hdl %d\n", name, howto != NI_SHUT_WR ? 'r' : '-',
            howto != NI_SHUT_RD ? 'w' : '-', pHdl->mHdl);
    return QOR_O_K;
}
