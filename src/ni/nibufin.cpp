// nibufin.cpp - input of a buffered handle: one message at a time into a
// buffer of exactly its length (raw input in chunks), control messages
// interpreted on the way, and one complete message kept until taken.  Only
// the bytes of the message being read leave the socket: what follows stays
// there for peeks, an SSL start or a passed handle.  Input the handle's
// transport already holds is taken in whenever the waiting message is
// taken, as a read event of the socket would, since the socket no longer
// shows it.
#include <cstring>

#include "ni/nibuf.h"
#include "ni/nitransport.h"

namespace {

constexpr uint32_t kRawChunk = 1460, kRawChunkIPv6 = 1440;

unsigned char ReadMode(const NI_XHDL *x) { return x->mHandshake != 0 ? NI_MESG_IO : x->mTalkmode; }

uint32_t RawChunk(const NITAB *pHdl) {
    return pHdl->con.mSocket.family == SI_AF_INET6 && !NiIIsIPv4Mapped(&pHdl->con.mPeerAddr) ? kRawChunkIPv6
                                                                                             : kRawChunk;
}

NI_RC Update(NITAB *pHdl, NI_XHDL *x) { return NiBufISelUpdate(pHdl, x, nullptr, 0, 0); }

// Whether input can be taken in without the socket: the transport may have
// taken in more than one message from the socket, and whatever it holds is
// read as far as it goes.
bool HeldInputWaits(const NITAB *pHdl, const NI_XHDL *x) {
    return x->mpReadyIn == nullptr && x->mStat == NI_BUFSTAT_OK && pHdl->mpTransport->holdsInput(pHdl);
}

void TraceUpdateFailure(NITAB *pHdl, const char *name, NI_RC rc) {
    if (rc != QOR_O_K)
        NI_ERR(pHdl->mpTrcFile, "%s: NiBufISelUpdate failed (rc=%d)\n", name, rc);
}

// After a message was taken: the next one the transport holds comes in.
void TakeInHeldInput(NITAB *pHdl, NI_XHDL *x, const char *name) {
    if (HeldInputWaits(pHdl, x) && NiBufIReadEvent(pHdl, x, name))
        TraceUpdateFailure(pHdl, name, Update(pHdl, x));
}

NI_RC TooBig(NITAB *pHdl, NI_XHDL *x, const char *name, uint32_t length) {
    NI_FAIL(NIETOO_BIG, tf, NI_LINE_NONE, "%s: message length %d exceeds max (%d)", name, static_cast<int>(length),
            static_cast<int>(x->mMaxMsgLen));
    char peer[NI_NODEADDR_STR_LEN + 8];
    NiIAddrPortText(&pHdl->con.mPeerAddr, &pHdl->con.mPeerPort, 0, peer, sizeof peer);
    NI_ERR(pHdl->mpTrcFile, "%s: invalid data (len=%d;0x%x;max=%d;hdl %d;peer=%s;local=%d)\n", name,
           static_cast<int>(length), length, static_cast<int>(x->mMaxMsgLen), pHdl->mHdl, peer, 0);
    return NIETOO_BIG;
}

// A complete message in mpFragIn: control messages are taken out, anything
// else goes through the security extension (which may consume it: then
// *readNext) and is delivered to mpReadyIn.
NI_RC Complete(NITAB *pHdl, NI_XHDL *x, unsigned char mode, int timeout, bool *readNext) {
    const char *name = "NiBufIIn";
    *readNext = false;
    if (mode == NI_MESG_IO || x->mHandshake != 0 || x->mStat == NI_BUFSTAT_CONN_WAIT) {
        NI_RC peer = QOR_O_K;
        uint32_t len = x->mpFragIn->len;
        NI_RC rc = NiBufIProcMsg(pHdl, x, x->mpFragIn->data, &len, &peer, nullptr);
        if (rc == NIEPING || rc == NIEOPCODE) {
            NiBufFree(&x->mpFragIn);
            NI_RC urc = Update(pHdl, x);
            if (urc != QOR_O_K)
                return urc;
            if (rc == NIEOPCODE)
                return peer;
            if (x->mStat != NI_BUFSTAT_CONN_WAIT)
                return NIEPING;
            NiBufISetStatus(pHdl, x, NI_BUFSTAT_OK);
            x->mHandshake -= 1;
            return QOR_O_K;
        }
        if (rc != QOR_O_K) {
            NI_ERR(pHdl->mpTrcFile, "%s: NiBufIProcMsg failed (rc=%d)\n", name, rc);
            return rc;
        }
        if (x->mStat == NI_BUFSTAT_CONN_WAIT) {
            NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: invalid data received", name);
            NI_ERR(pHdl->mpTrcFile, "%s: invalid data received (hdl %d;len=%d;msg=%d)\n", name, pHdl->mHdl,
                   static_cast<int>(x->mpFragIn->len), static_cast<int>(x->mpFragIn->len));
            return NIEINTERN;
        }
        x->mpFragIn->len = len; // a version reply is one byte
    }
    if (x->mExt.mpExtFuncs != nullptr) {
        NI_RC rc = NiBufIExtIn(pHdl, x, timeout, readNext);
        if (rc != QOR_O_K || *readNext)
            return rc;
    }
    x->mpReadyIn = x->mpFragIn;
    x->mpFragIn = nullptr;
    NI_TRC(pHdl->mpTrcFile, 3, "%s: packet complete for hdl %d\n", name, pHdl->mHdl);
    return QOR_O_K;
}

// The marker in mpReadyIn: a received handle (NIEACCEPT, the marker stays)
// or a ping answer (NIEPING, the marker goes).
NI_RC TakeMarker(NITAB *pHdl, NI_XHDL *x, const char *name) {
    if (x->mpAcceptedHdl != nullptr)
        return NIEACCEPT;
    x->mpReadyIn = nullptr;
    TraceUpdateFailure(pHdl, name, Update(pHdl, x));
    TakeInHeldInput(pHdl, x, name);
    return NIEPING;
}

// Reads until a message or the marker waits; NIETIMEOUT when none came.
NI_RC ReadyMessage(NITAB *pHdl, NI_XHDL *x, int timeout) {
    if (x->mpReadyIn != nullptr)
        return QOR_O_K;
    NI_RC rc = NiBufITryToRead(pHdl, x, timeout);
    if (rc != QOR_O_K)
        return rc;
    if (x->mpReadyIn != nullptr)
        return QOR_O_K;
    // A control message ended the attempt: what was read behind it stays
    // ready for the next call.
    TakeInHeldInput(pHdl, x, "NiBufIIn");
    return NIETIMEOUT;
}

} // namespace

NI_RC NiBufIIn(NITAB *pHdl, NI_XHDL *x, int timeout) {
    const char *name = "NiBufIIn";
    if (x->mStat == NI_BUFSTAT_ACCEPTING)
        return NiBufIAcceptSentHdl(pHdl, x, timeout);
    // One complete message waits at a time: nothing is read behind it.
    if (x->mpReadyIn != nullptr)
        return QOR_O_K;
    unsigned char mode = ReadMode(x);
    bool raw = mode == NI_RAW_IO;
    for (;;) {
        if (x->mpFragIn == nullptr && raw) {
            NI_RC rc = NiBufICallAlloc(pHdl, x, &x->mpFragIn, RawChunk(pHdl), "NIBUF-IN");
            if (rc == QOR_O_K)
                rc = Update(pHdl, x);
            if (rc != QOR_O_K)
                return rc;
        }
        NIBUFFER *frag = x->mpFragIn;
        unsigned char *target = nullptr;
        uint32_t room = 0;
        if (frag != nullptr) {
            target = frag->data + frag->len;
            room = static_cast<uint32_t>(frag->space + frag->spaceLen - target);
        }
        uint32_t n = 0;
        NI_RC rc = NiIRead(pHdl, target, room, timeout, mode, &n);
        if (rc == NIETIMEOUT) {
            if (frag == nullptr)
                return NIETIMEOUT;
            frag->len += n;
            NI_TRC(pHdl->mpTrcFile, pHdl->mTrace ? 2 : 3, "%s: NIBUF len=%d\n", name, static_cast<int>(frag->len));
            return NIETIMEOUT;
        }
        if (rc == NIETOO_SMALL) {
            // The stream layer knows the length: a buffer of exactly that size.
            if (frag != nullptr || raw) {
                NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: NIETOO_SMALL with allocated buffer", name);
                NI_ERR(pHdl->mpTrcFile, "%s: NIETOO_SMALL with allocated buffer (hdl %d)\n", name, pHdl->mHdl);
                return NIEINTERN;
            }
            uint32_t length = pHdl->con.mPendDataLenToRead;
            if (length > x->mMaxMsgLen)
                return TooBig(pHdl, x, name, length);
            rc = NiBufICallAlloc(pHdl, x, &x->mpFragIn, length, "NIBUF-IN");
            if (rc != QOR_O_K)
                return rc;
            continue;
        }
        if (rc != QOR_O_K)
            return rc;
        if (frag == nullptr) {
            rc = NiBufICallAlloc(pHdl, x, &x->mpFragIn, 0, "NIBUF-IN");
            if (rc == QOR_O_K)
                rc = Update(pHdl, x);
            if (rc != QOR_O_K)
                return rc;
            frag = x->mpFragIn;
        }
        frag->len += n;
        NI_TRC(pHdl->mpTrcFile, 3, "%s: NIBUF len=%d\n", name, static_cast<int>(frag->len));
        bool readNext = false;
        rc = Complete(pHdl, x, mode, timeout, &readNext);
        if (!readNext)
            return rc;
    }
}

NI_RC NiBufITryToRead(NITAB *pHdl, NI_XHDL *x, int timeout) {
    const char *name = "NiBufITryToRead";
    bool writable = false, readable = false;
    while (x->mpCurrOut != nullptr && !pHdl->mpTransport->holdsInput(pHdl)) {
        SI_POLL_FD fd{pHdl->con.mSocket.socketNo, static_cast<int16_t>(SI_POLLIN | SI_POLLPRI | SI_POLLOUT), 0};
        NI_RC rc = NiIPoll(&fd, 1, timeout, nullptr);
        if (rc != QOR_O_K)
            return rc;
        writable = writable || (fd.revents & SI_POLLOUT) != 0;
        readable = readable || (fd.revents & (SI_POLLIN | SI_POLLPRI | SI_POLLERR | SI_POLLHUP | SI_POLLNVAL)) != 0;
        if (writable) {
            rc = NiBufIEmptyOutQueue(pHdl, x, 0);
            if (rc != QOR_O_K && rc != NIETIMEOUT) {
                NI_ERR(pHdl->mpTrcFile, "%s: NiBufIEmptyOutQueue failed (rc=%d)\n", name, rc);
                return rc;
            }
        }
        if (readable)
            return NiBufIIn(pHdl, x, timeout);
    }
    return NiBufIIn(pHdl, x, timeout);
}

NI_RC NiBufIFinishHandshake(NITAB *pHdl, NI_XHDL *x, int timeout) {
    while (x->mHandshake != 0) {
        NI_RC rc;
        if (x->mpCurrOut != nullptr) {
            rc = NiBufISendReadyQueue(pHdl, x, timeout);
            if (rc != QOR_O_K)
                return rc;
            continue;
        }
        // A message the application has not taken yet holds the input.
        if (x->mpReadyIn != nullptr && x->mStat != NI_BUFSTAT_ACCEPTING)
            return x->mpReadyIn == &NIPING_BUFFER && x->mpAcceptedHdl != nullptr ? NIEACCEPT : NIETIMEOUT;
        rc = NiBufIIn(pHdl, x, timeout);
        if (rc == NIEPING)
            NI_WARN(pHdl->mpTrcFile, "%s: PONG received during handshake\n", "NiBufIFinishHandshake");
        if (rc != QOR_O_K)
            return rc;
    }
    return QOR_O_K;
}

NI_RC NiBufIReadHook(NITAB *pHdl, NI_XHDL *x, void *buf, uint32_t len, int timeout, uint32_t *nread) {
    const char *name = "NiBufIRead";
    NI_TRC(pHdl->mpTrcFile, 3, "\n%s starting\n", name);
    *nread = 0;
    if (x->mStat == NI_BUFSTAT_ERR)
        return NiBufICheckError(pHdl, x);
    NI_RC rc = ReadyMessage(pHdl, x, timeout);
    if (rc != QOR_O_K)
        return rc;
    if (x->mpReadyIn == &NIPING_BUFFER)
        return TakeMarker(pHdl, x, name);
    NIBUFFER *msg = x->mpReadyIn;
    uint32_t n = msg->len < len ? msg->len : len;
    if (n > 0)
        std::memcpy(buf, msg->data, n);
    *nread = n;
    if (n < msg->len) {
        NI_TRC(pHdl->mpTrcFile, 3, "%s: NIBUF len=%d\n", name, static_cast<int>(msg->len));
        NI_FAIL(NIETOO_SMALL, tf, NI_LINE_NONE, "%s: buffer too small (%d<%d)", name, static_cast<int>(len),
                static_cast<int>(msg->len));
        msg->data += n;
        msg->len -= n;
        return NIETOO_SMALL;
    }
    NiBufFree(&x->mpReadyIn);
    TraceUpdateFailure(pHdl, name, Update(pHdl, x));
    TakeInHeldInput(pHdl, x, name);
    return QOR_O_K;
}

NI_RC NiBufReceive(NI_HDL hdl, NIBUFFER **ppBuffer, int timeout) {
    const char *name = "NiBufReceive";
    NITAB *pHdl;
    NI_XHDL *x = nullptr;
    NI_RC rc = NiBufIStartBufferCall(hdl, name, ppBuffer, false, &pHdl, &x);
    if (rc != QOR_O_K)
        return rc;
    *ppBuffer = nullptr;
    NI_TRC(pHdl->mpTrcFile, 3, "\n%s starting\n", name);
    rc = ReadyMessage(pHdl, x, timeout);
    if (rc != QOR_O_K)
        return rc;
    if (x->mpReadyIn == &NIPING_BUFFER)
        return TakeMarker(pHdl, x, name);
    *ppBuffer = x->mpReadyIn;
    x->mpReadyIn = nullptr;
    TraceUpdateFailure(pHdl, name, Update(pHdl, x));
    TakeInHeldInput(pHdl, x, name);
    return QOR_O_K;
}

NI_RC NiBufICheckRead(NITAB *pHdl, NI_XHDL *x, int timeout, uint32_t *len) {
    if (x->mpFragIn == nullptr && x->mpReadyIn != nullptr) {
        if (len != nullptr)
            *len = x->mpReadyIn->len;
        return QOR_O_K;
    }
    NI_RC rc = NiBufITryToRead(pHdl, x, timeout);
    if (rc != QOR_O_K && rc != NIETIMEOUT)
        return rc;
    if (x->mpReadyIn == nullptr)
        TakeInHeldInput(pHdl, x, "NiBufICheck");
    if (len != nullptr)
        *len = x->mpReadyIn != nullptr ? x->mpReadyIn->len : x->mpFragIn != nullptr ? x->mpFragIn->len : 0;
    return x->mpReadyIn != nullptr ? QOR_O_K : NIETIMEOUT;
}

bool NiBufIReadEvent(NITAB *pHdl, NI_XHDL *x, const char *name) {
    for (;;) {
        uint32_t messagesBefore = pHdl->mMsgsRead;
        NI_RC rc = NiBufIIn(pHdl, x, 0);
        if (rc == NIEPING) {
            x->mpReadyIn = &NIPING_BUFFER;
        } else if (rc != QOR_O_K && rc != NIETIMEOUT && rc != NIEACCEPT) {
            NI_TRC(pHdl->mpTrcFile, 2, "%s: NiBufIIn rc %d\n", name, rc);
            NiBufISetError(pHdl, x, rc);
            return false;
        }
        // On while a control message was taken and the SSL session holds
        // more, as long as each pass reads a whole message.
        if (!HeldInputWaits(pHdl, x) || pHdl->mMsgsRead == messagesBefore)
            return true;
    }
}
