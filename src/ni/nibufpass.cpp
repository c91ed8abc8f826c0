// nibufpass.cpp - passing an open handle to another process over a
// buffered Unix-domain connection: the request (opcode 8) with the handle's
// description, the receiver's process id (5), the sockets themselves, and
// the receiver's confirmation (6).
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "base/err/err.h"
#include "ni/nibuf.h"

namespace {

constexpr int kMinNextSocketWait = 500; // ms for every socket after the first

// NI_PASS_HDL_DATA offsets.
constexpr int kPassStat = 1, kPassTalkmode = 2, kPassBuffered = 3, kPassBlockMode = 4, kPassSockets = 5;

// Answers a transfer message that does not fit the current state. Nothing in the handle is
// changed, so a transfer already running goes on.
NI_RC InvalidState(NITAB *pHdl, const char *name, const char *detail) {
    return NI_FAIL(NIEINTERN, pHdl->mpTrcFile, NI_LINE_ERR, "%s: invalid internal state (hdl %d;%s)", name, pHdl->mHdl,
                   detail);
}

// The sender's side of a transfer ends, successfully or not.
void EndSending(NITAB *pHdl, NI_XHDL *x) {
    // With mpSendHdl null, a late opcode 5 or 6 is refused by the state checks of NiBufIPassPid
    // and NiBufIPassDone.
    x->mpSendHdl = nullptr;
    NiBufISetStatus(pHdl, x, NI_BUFSTAT_OK);
    NiBufISetHS(pHdl, x, 0);
}

// Fills the description that BuildReceived reads on the other side. Both must agree on the
// offsets; byte 0 is not assigned and stays 0.
void Describe(NITAB *pass, unsigned char settings, unsigned char *d) {
    std::memset(d, 0, NI_PASS_HDL_DATA_LEN);
    bool listen = (pass->mType & NI_KIND_MASK) == 1;
    d[kPassStat] = pass->mType;
    // The receiver waits for exactly this many sockets, so the count has to match what
    // NiBufIPassPid sends. It is 2 only for a listen handle with both an IP and a Unix-domain
    // socket; a listen handle with one of them, or a connection, gives 1.
    d[kPassSockets] =
        listen && pass->lis.mIPSocket.socketNo != NI_INVALID_SOCK && pass->lis.mUDSocket.socketNo != NI_INVALID_SOCK
            ? 2
            : 1;
    if (settings == 1) {
        // A listen handle has no extension: it is buffered when it makes
        // the connections it accepts buffered.
        bool buffered = pass->mpXhdl != nullptr || (listen && pass->lis.mAcceptInit == NiBufIHdlInit);
        d[kPassTalkmode] = pass->mpXhdl != nullptr ? pass->mpXhdl->mTalkmode : NI_MESG_IO;
        d[kPassBuffered] = buffered ? 1 : 0;
        d[kPassBlockMode] = pass->mBlockMode;
    } else {
        // Without the settings the handle is announced as buffered whatever it is here, and talk
        // mode and block mode stay 0 from the memset.
        d[kPassBuffered] = 1;
    }
}

// Receives one socket of a transfer into the new handle.
NI_RC ReceiveSocket(NITAB *pHdl, NITAB *made, int timeout, bool listen) {
    const char *name = "NiBufIAcceptSentHdl";
    // The receive call below takes no timeout, so the waiting is done here until the connection is
    // readable.
    NI_RC rc = NiIPeek(pHdl, NI_READ, timeout);
    if (rc != QOR_O_K) {
        NI_ERR(pHdl->mpTrcFile, "%s: NiIPeek failed (rc=%d)\n", name, rc);
        return rc;
    }
    SI_SOCK got{NI_INVALID_SOCK, 0, 0, 0};
    SI_RC sirc;
    // A signal can interrupt the call before a socket has arrived, so it is repeated until there
    // is another result.
    do {
        sirc = SiRecvSocket(&pHdl->con.mSocket, &got);
    } while (sirc == SI_EINTR);
    if (sirc != SI_OK)
        return NiISocketError(sirc, SI_FUNC_RECV_SOCKET, pHdl, &pHdl->con.mSocket, name);
    // A connection has a single socket. For a listen handle the family of the socket picks the
    // slot, so the order in which the two arrive does not matter.
    if (!listen)
        made->con.mSocket = got;
    else if (got.family == SI_AF_UNIX)
        made->lis.mUDSocket = got;
    else
        made->lis.mIPSocket = got;
    return QOR_O_K;
}

// Steps 2 to 6 of receiving: the new handle with its sockets and settings.
NI_RC BuildReceived(NITAB *pHdl, const unsigned char *d, int timeout, NITAB **ppMade) {
    const char *name = "NiBufIAcceptSentHdl";
    // Only the exact type NI_LISTEN builds a listen handle; everything else is built as a
    // connection.
    bool listen = d[kPassStat] == NI_LISTEN;
    // Once this succeeds, *ppMade is set even if a later step fails. The caller then has to close
    // the half-built handle, as NiBufIAcceptSentHdl does.
    NI_RC rc = NiICreateHandle(ppMade, listen ? NI_INITIAL_LIS : NI_INITIAL_CON, pHdl->mpTrcFile);
    if (rc != QOR_O_K) {
        NI_ERR(pHdl->mpTrcFile, "%s: NiICreateHandle failed (rc=%d)\n", name, rc);
        return rc;
    }
    NITAB *made = *ppMade;
    // The count comes from the peer and bounds the loop below, so anything but 1 or 2 ends the
    // transfer here.
    int sockets = d[kPassSockets];
    if (sockets != 1 && sockets != 2)
        return NI_FAIL(NIEINTERN, pHdl->mpTrcFile, NI_LINE_ERR, "%s: noOfSockets = %d for hdl %d", name, sockets,
                       pHdl->mHdl);
    for (int i = 0; i < sockets; ++i) {
        // With timeout 0 the first socket is not waited for, but the second gets 500 ms, because
        // the sender sends it right after the first. With timeout 2000 both get 2000.
        int wait = i == 0 || timeout >= kMinNextSocketWait ? timeout : kMinNextSocketWait;
        rc = ReceiveSocket(pHdl, made, wait, listen);
        if (rc != QOR_O_K)
            return rc;
    }
    made->mTrace = pHdl->mTrace;
    // A failure here is only logged: the handle is still usable and the transfer goes on.
    rc = NiIBlockMode(made, d[kPassBlockMode] == 1 ? 1 : 0, 0);
    if (rc != QOR_O_K)
        NI_ERR(pHdl->mpTrcFile, "%s: NiIBlockMode failed (rc=%d)\n", name, rc);
    NiISetStat(made, d[kPassStat], name);
    if (listen) {
        // A listen handle gets no extension itself; with this function set, the connections it
        // accepts become buffered.
        if (d[kPassBuffered] == 1)
            made->lis.mAcceptInit = NiBufIHdlInit;
        return QOR_O_K;
    }
    // NiBufIHdlInit creates the extension, so the talk mode can only be stored after it.
    if (d[kPassBuffered] == 1) {
        rc = NiBufIHdlInit(made);
        if (rc != QOR_O_K) {
            NI_ERR(pHdl->mpTrcFile, "%s: NiBufIHdlInit failed (rc=%d)\n", name, rc);
            return rc;
        }
        // A value above NI_ROUT_IO falls back to NI_MESG_IO, so mTalkmode always stays a mode this
        // layer knows.
        made->mpXhdl->mTalkmode = d[kPassTalkmode] <= NI_ROUT_IO ? d[kPassTalkmode] : NI_MESG_IO;
    }
    // The description carries no peer address, so it is read from the received socket. Listen
    // handles have returned above, having no peer.
    rc = NiIGetPeerName(made, &made->con.mSocket, &made->con.mPeerAddr, &made->con.mPeerPort, nullptr, 1);
    if (rc != QOR_O_K) {
        NI_ERR(pHdl->mpTrcFile, "%s: NiIGetPeerName failed (rc=%d)\n", name, rc);
        return rc;
    }
    NiITracePeerAddr(made, 1, 0, 0, made->mTrace ? 1 : 2, "%s: hdl %d accepted hdl %d from %%s\n", name, pHdl->mHdl,
                     made->mHdl);
    return QOR_O_K;
}

} // namespace

// On success the status stays SENDING, because the transfer ends only with the receiver's opcode
// 6. The process id is not used here.
NI_RC NiBufISendSocket(NITAB *pHdl, NI_XHDL *x, SI_SOCK *sock, uint32_t) {
    const char *name = "NiBufISendSocket";
    SI_RC sirc = SiSendSocket(&pHdl->con.mSocket, sock);
    if (sirc == SI_OK)
        return QOR_O_K;
    // A failed socket ends the whole transfer on this side, so the connection returns to
    // NI_BUFSTAT_OK and can carry messages again.
    EndSending(pHdl, x);
    return NI_FAIL(NIEINTERN, pHdl->mpTrcFile, NI_LINE_ERR, "%s: SiSendSocket failed (sirc=%d) for sock %d over hdl %d",
                   name, sirc, sock->socketNo, pHdl->mHdl);
}

// The receiver has answered the request with its process id, so it is ready and the sockets can
// follow. mpSendHdl stays set, as NiBufIPassDone still needs it.
NI_RC NiBufIPassPid(NITAB *pHdl, NI_XHDL *x, const unsigned char *data, uint32_t len) {
    const char *name = "NiBufIProcMsg";
    if (len < 4 || x->mStat != NI_BUFSTAT_SENDING || x->mpSendHdl == nullptr)
        return InvalidState(pHdl, name, "opcode 5");
    int32_t pid;
    // Copied because the message data need not be aligned for an int32_t. The bytes are in host
    // order: both processes run on the same machine.
    std::memcpy(&pid, data, sizeof pid);
    NITAB *pass = x->mpSendHdl;
    NI_TRC(pHdl->mpTrcFile, 2, "%s: sending hdl %d over hdl %d to pid %d\n", name, pass->mHdl, pHdl->mHdl, pid);
    NI_RC rc = QOR_O_K;
    switch (pass->mType & NI_KIND_MASK) {
    case 1:
        // A listen handle may have either socket or both. The second is sent only if the first
        // went out, since a failure has already ended the transfer.
        if (pass->lis.mUDSocket.socketNo != NI_INVALID_SOCK)
            rc = NiBufISendSocket(pHdl, x, &pass->lis.mUDSocket, static_cast<uint32_t>(pid));
        if (rc == QOR_O_K && pass->lis.mIPSocket.socketNo != NI_INVALID_SOCK)
            rc = NiBufISendSocket(pHdl, x, &pass->lis.mIPSocket, static_cast<uint32_t>(pid));
        break;
    case 2:
        return NI_FAIL(NIEINVAL, pHdl->mpTrcFile, NI_LINE_ERR, "%s: invalid type of hdl %d", name, pass->mHdl);
    default:
        rc = NiBufISendSocket(pHdl, x, &pass->con.mSocket, static_cast<uint32_t>(pid));
        break;
    }
    if (rc != QOR_O_K)
        return rc;
    NI_TRC(pHdl->mpTrcFile, 3, "%s: sent hdl %d successfully\n", name, pass->mHdl);
    // NIEOPCODE is the success result of the three opcode handlers; QOR_O_K is not returned by
    // them.
    return NIEOPCODE;
}

// Last step on the sender's side: the receiver has built its handle, so the copy here gives up the
// socket file or is marked as passed before the connection returns to normal.
NI_RC NiBufIPassDone(NITAB *pHdl, NI_XHDL *x) {
    const char *name = "NiBufIProcMsg";
    if (x->mStat != NI_BUFSTAT_SENDING || x->mpSendHdl == nullptr)
        return InvalidState(pHdl, name, "opcode 6");
    NITAB *pass = x->mpSendHdl;
    // The receiver has the listen socket now, and with it the socket file:
    // its close removes the file, this handle's close leaves it.
    if ((pass->mType & NI_KIND_MASK) == 1)
        NiIUdsDisown(pass);
    if (pass->mpXhdl != nullptr) {
        // The copy left here answers NIEPASSED from now on.
        NI_FAIL(NIEPASSED, tf, NI_LINE_NONE, "%s:  passed by hdl %d", name, pHdl->mHdl);
        // NiBufISetError hands back the code it has set, so here NIEPASSED is the good result and
        // anything else a failure.
        NI_RC rc = NiBufISetError(pass, pass->mpXhdl, NIEPASSED);
        if (rc != NIEPASSED) {
            NI_ERR(pHdl->mpTrcFile, "%s: NiBufISetError failed (rc=%d)\n", name, rc);
            return rc;
        }
        // The NIEPASSED error was raised only to mark the passed handle; it must not remain as the
        // last error of a transfer that succeeded.
        ErrClear();
    }
    EndSending(pHdl, x);
    return NIEOPCODE;
}

NI_RC NiBufIPassRequest(NITAB *pHdl, NI_XHDL *x, const unsigned char *data, uint32_t len) {
    const char *name = "NiBufIProcMsg";
    // The extension has room for one description and one received handle. A new request is refused
    // until the earlier one is finished and its handle has been fetched through NiBufGetSentHdl.
    if (len != NI_PASS_HDL_DATA_LEN || x->mStat != NI_BUFSTAT_OK || x->mpAcceptedHdl != nullptr ||
        x->mpPassHdlData != nullptr)
        return InvalidState(pHdl, name, "opcode 8");
    int32_t pid = static_cast<int32_t>(getpid());
    NI_RC rc = NiBufISendMsg(pHdl, x, 0, NIOP_PASS_PID, &pid, sizeof pid);
    if (rc != QOR_O_K) {
        NI_ERR(pHdl->mpTrcFile, "%s: NiBufISendMsg failed (rc=%d)\n", name, rc);
        return rc;
    }
    // The sockets arrive after this message has been processed, so the description is copied for
    // NiBufIAcceptSentHdl to use then.
    x->mpPassHdlData = static_cast<unsigned char *>(std::malloc(NI_PASS_HDL_DATA_LEN));
    if (x->mpPassHdlData == nullptr)
        return NI_FAIL(NIEINTERN, pHdl->mpTrcFile, NI_LINE_ERR, "%s: malloc failed for %d bytes (hdl %d)", name,
                       static_cast<int>(NI_PASS_HDL_DATA_LEN), pHdl->mHdl);
    std::memcpy(x->mpPassHdlData, data, NI_PASS_HDL_DATA_LEN);
    NiBufISetStatus(pHdl, x, NI_BUFSTAT_ACCEPTING);
    NiBufISetHS(pHdl, x, 1);
    return NIEOPCODE;
}

// Receives the sockets announced by an earlier request and parks the finished handle in
// mpAcceptedHdl. Success is NIEACCEPT, not QOR_O_K, and the handle waits there until
// NiBufGetSentHdl fetches it.
NI_RC NiBufIAcceptSentHdl(NITAB *pHdl, NI_XHDL *x, int timeout) {
    const char *name = "NiBufIAcceptSentHdl";
    NI_RC rc = QOR_O_K;
    NITAB *made = nullptr;
    if (x->mpAcceptedHdl != nullptr)
        rc = NI_FAIL(NIEINTERN, pHdl->mpTrcFile, NI_LINE_ERR, "%s: mpAcceptedHdl != NULL for hdl %d", name, pHdl->mHdl);
    else if (x->mpPassHdlData == nullptr)
        rc = NI_FAIL(NIEINTERN, pHdl->mpTrcFile, NI_LINE_ERR, "%s: mpPassHdlData = NULL for hdl %d", name, pHdl->mHdl);
    else
        rc = BuildReceived(pHdl, x->mpPassHdlData, timeout, &made);
    if (rc != QOR_O_K) {
        // The connection stays ACCEPTING: the next read tries again.
        if (made != nullptr)
            NiICloseHandle(made, 1, 0);
        NiBufISendErr(pHdl, x, 0, rc);
        // The sender has been told of the failure, so a timeout is turned into NIEINTERN; the
        // caller would otherwise take it for an ordinary read without data.
        return rc == NIETIMEOUT ? NIEINTERN : rc;
    }
    // Released only after success: a retry needs the description again, and a null pointer here is
    // what lets NiBufIPassRequest accept the next request.
    std::free(x->mpPassHdlData);
    x->mpPassHdlData = nullptr;
    // Only a handle built whole owns its socket file: a failed one closed
    // above leaves the file to the sender.
    if ((made->mType & NI_KIND_MASK) == 1)
        NiIUdsTakeOver(made);
    // The ping buffer serves as a marker that something other than a message can be fetched. A
    // message already waiting keeps its place, and the handle is fetched after it.
    if (x->mpReadyIn == nullptr)
        x->mpReadyIn = &NIPING_BUFFER;
    x->mpAcceptedHdl = made;
    // Has to follow both assignments, because the connect flag is reported only when mpReadyIn and
    // mpAcceptedHdl are both set.
    rc = NiBufISelUpdate(pHdl, x, nullptr, 0, 0);
    if (rc != QOR_O_K)
        NI_ERR(pHdl->mpTrcFile, "%s: NiBufISelUpdate failed (rc=%d)\n", name, rc);
    // Sent only now that the handle is complete, since on this message the sender gives up its own
    // copy.
    NiBufISendMsg(pHdl, x, timeout, NIOP_PASS_DONE, nullptr, 0);
    NiBufISetHS(pHdl, x, 0);
    NiBufISetStatus(pHdl, x, NI_BUFSTAT_OK);
    return NIEACCEPT;
}

// Starts a transfer and runs the handshake as far as the timeout allows. Each step below gets the
// full timeout, so the call can take longer than that in total. NIETIMEOUT does not undo the
// transfer: it can complete during later calls on the connection.
NI_RC NiBufSendHandle(NI_HDL hdl, NI_HDL hdlToPass, int timeout, unsigned char settings) {
    const char *name = "NiBufSendHandle";
    NITAB *pHdl, *pass;
    NI_XHDL *x = nullptr;
    NI_RC rc = NiBufIGetBufHdl(hdl, name, &pHdl, &x, true);
    if (rc != QOR_O_K)
        return rc;
    if (NiICheckHdl(hdlToPass, name, &pass) != QOR_O_K)
        return NIEINVAL;
    // Sockets can be handed over only on a connection within the machine, so other connections are
    // refused before any state changes.
    if (x->mSendHdlPossible != 1) {
        SI_SOCK *s = &pHdl->con.mSocket;
        return NI_FAIL(NIEINVAL, pHdl->mpTrcFile, NI_LINE_ERR, "%s: got nonlocal hdl %d (%s; %s)", name, hdl,
                       NiITypeWord(s), NiIFamilyWord(s));
    }
    // Output already begun has to go first, or the request would land in the middle of it. A
    // timeout is not fatal; the rest stays queued ahead of the request.
    if (x->mpCurrOut != nullptr) {
        rc = NiBufISendReadyQueue(pHdl, x, timeout);
        if (rc == NIETIMEOUT) {
            NI_TRC(pHdl->mpTrcFile, 2, "%s: pending data in out-queue\n", name);
        } else if (rc != QOR_O_K) {
            NI_ERR(pHdl->mpTrcFile, "%s: NiBufISendReadyQueue failed (rc=%d)\n", name, rc);
            return rc;
        }
    }
    if (x->mpFragIn != nullptr)
        NI_WARN(pHdl->mpTrcFile, "%s: pending data in in-queue\n", name);
    // An earlier transfer is still open. Its queued output must be gone before mpSendHdl is
    // overwritten; a timeout here leaves the earlier transfer in place.
    if (x->mpSendHdl != nullptr) {
        rc = NiBufIEmptyOutQueue(pHdl, x, timeout);
        if (rc != QOR_O_K)
            return rc;
    }
    // This pointer and the status below must be set before the request goes out, because the
    // receiver's opcode 5 is refused without them.
    x->mpSendHdl = pass;
    NI_TRC(pHdl->mpTrcFile, 2, "%s: starting transfer of hdl %d over hdl %d\n", name, hdlToPass, hdl);
    unsigned char d[NI_PASS_HDL_DATA_LEN];
    Describe(pass, settings, d);
    NiBufISetStatus(pHdl, x, NI_BUFSTAT_SENDING);
    NiBufISetHS(pHdl, x, 1);
    rc = NiBufISendMsg(pHdl, x, timeout, NIOP_PASS_REQUEST, d, sizeof d);
    if (rc != QOR_O_K)
        return rc;
    // Processes the receiver's answers: opcode 5 makes NiBufIPassPid send the sockets, opcode 6
    // makes NiBufIPassDone end the transfer.
    rc = NiBufIFinishHandshake(pHdl, x, timeout);
    // A ping that came in meanwhile is kept for the next read through the marker, unless a message
    // is waiting there already.
    if (rc == NIEPING) {
        if (x->mpReadyIn == nullptr)
            x->mpReadyIn = &NIPING_BUFFER;
        return NIETIMEOUT;
    }
    // NIEACCEPT means that a handle was received in the meantime. It stays in mpAcceptedHdl for
    // NiBufGetSentHdl, so the caller only learns that the sending is not finished.
    return rc == NIEACCEPT ? NIETIMEOUT : rc;
}

// Reads only when nothing is ready yet. A parked handle is returned, a ping gives NIEPING, and a
// waiting message gives NIETIMEOUT and is left untouched.
NI_RC NiBufGetSentHdl(NI_HDL hdl, int timeout, NI_HDL *pOutHandle) {
    const char *name = "NiBufGetSentHdl";
    NITAB *pHdl;
    NI_XHDL *x = nullptr;
    NI_RC rc = NiBufIGetBufHdl(hdl, name, &pHdl, &x, true);
    if (rc != QOR_O_K)
        return rc;
    if (pOutHandle == nullptr)
        return NI_PARAM_INVALID(name, "pOutHandle == NULL");
    if (x->mpReadyIn == nullptr) {
        // NIEACCEPT is as good as QOR_O_K here: the handle has already arrived, and the handshake
        // may still need finishing.
        rc = NiBufITryToRead(pHdl, x, timeout);
        if (rc == QOR_O_K || rc == NIEACCEPT)
            rc = NiBufIFinishHandshake(pHdl, x, timeout);
        if (rc != QOR_O_K && rc != NIEACCEPT)
            return rc;
        // The marker without a handle is a ping. It is left in place here, and the next call,
        // which skips this block, answers NIEPING.
        if (x->mpReadyIn != &NIPING_BUFFER || x->mpAcceptedHdl == nullptr)
            return NIETIMEOUT;
    }
    if (x->mpReadyIn != &NIPING_BUFFER)
        return NIETIMEOUT; // a message waits for the next read
    if (x->mpAcceptedHdl == nullptr) {
        x->mpReadyIn = nullptr;
        rc = NiBufISelUpdate(pHdl, x, nullptr, 0, 0);
        if (rc != QOR_O_K)
            NI_ERR(pHdl->mpTrcFile, "%s: NiBufISelUpdate failed (rc=%d)\n", name, rc);
        return NIEPING;
    }
    *pOutHandle = x->mpAcceptedHdl->mHdl;
    // Marker and handle are cleared together, as the marker alone would read as a ping. From here
    // the received handle belongs to the caller.
    x->mpReadyIn = nullptr;
    x->mpAcceptedHdl = nullptr;
    // Takes back the connect readiness, which the select set would otherwise go on reporting.
    return NiBufISelUpdate(pHdl, x, nullptr, 0, 0);
}
