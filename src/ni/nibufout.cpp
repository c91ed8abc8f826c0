// nibufout.cpp - output of a buffered handle: the out-queue (a ready part
// committed to the wire in order, then a user part of application messages
// not yet committed), direct writes, and sending.
#include "ni/nibuf.h"
#include "ni/nitransport.h"

namespace {

// Sends messages in order and keeps what cannot go yet. The queue is one list from mpOutQueue, the
// newest, along next to the oldest. mpNextUser marks the oldest user message; what is older forms
// the ready part, whose oldest element is mpCurrOut. NiBufSend and the write hook share Send,
// which empties the queue first and then writes directly. What is blocked stays as a remainder in
// the ready part or as a whole message in the user part. NiBufIEmptyOutQueue later makes user
// messages ready one at a time, or has the extension turn them into bytes.
unsigned char WriteMode(const NI_XHDL *x) { return x->mHandshake != 0 ? NI_MESG_IO : x->mTalkmode; }

// Does not touch mpCurrOut or mpNextUser: a caller moves them off b first, since b's links are
// cleared here.
void Unlink(NI_XHDL *x, NIBUFFER *b) {
    if (b->prev != nullptr)
        b->prev->next = b->next;
    else
        x->mpOutQueue = b->next;
    if (b->next != nullptr)
        b->next->prev = b->prev;
    b->next = b->prev = nullptr;
}

void InsertNewest(NI_XHDL *x, NIBUFFER *b) {
    b->prev = nullptr;
    b->next = x->mpOutQueue;
    if (x->mpOutQueue != nullptr)
        x->mpOutQueue->prev = b;
    x->mpOutQueue = b;
}

// The newest element of the ready part: directly older than the user part.
void InsertReady(NI_XHDL *x, NIBUFFER *b) {
    // Written newest to oldest, U2 U1 R1 with mpNextUser at U1 becomes U2 U1 R2 R1. Without a user
    // part the ready part reaches the head of the list, so the newest place is the right one.
    NIBUFFER *user = x->mpNextUser;
    if (user == nullptr) {
        InsertNewest(x, b);
        return;
    }
    b->prev = user;
    b->next = user->next;
    if (b->next != nullptr)
        b->next->prev = b;
    user->next = b;
}

NI_RC Update(NITAB *pHdl, NI_XHDL *x) { return NiBufISelUpdate(pHdl, x, nullptr, 0, 0); }

void TraceUpdateFailure(NITAB *pHdl, const char *name, NI_RC rc) {
    if (rc != QOR_O_K)
        NI_ERR(pHdl->mpTrcFile, "%s: NiBufISelUpdate failed (rc=%d)\n", name, rc);
}

// The bytes a security extension gives for an application message,
// written directly.  *outFailed tells a failure of the extension from one
// of the write; *consumed whether the message is done with.
NI_RC ExtWrite(NITAB *pHdl, NI_XHDL *x, const unsigned char *data, uint32_t len, int timeout, bool *outFailed,
               unsigned char *consumed) {
    unsigned char *out = nullptr;
    uint32_t outLen = 0;
    *consumed = 0;
    // The extension's bytes come without a NIBUFFER, so NiBufIPrivWrite copies any rest it has to
    // keep, and out is not needed after the return.
    NI_RC rc = x->mExt.mpExtFuncs->out(pHdl, x, x->mExt.mpExtData, data, len, &out, &outLen, consumed);
    *outFailed = rc != QOR_O_K;
    return *outFailed ? rc : NiBufIPrivWrite(pHdl, x, nullptr, out, outLen, timeout);
}

// A message through the security extension, the out-queue being empty:
// released once the extension is done with it or on a failure, else it
// waits in the user part.
NI_RC SendThroughExt(NITAB *pHdl, NI_XHDL *x, NIBUFFER **ppBuffer, const void *data, uint32_t len, int timeout,
                     bool *taken) {
    const auto *bytes = ppBuffer != nullptr ? (*ppBuffer)->data : static_cast<const unsigned char *>(data);
    uint32_t count = ppBuffer != nullptr ? (*ppBuffer)->len : len;
    bool outFailed = false;
    unsigned char consumed = 0;
    NI_RC rc = ExtWrite(pHdl, x, bytes, count, timeout, &outFailed, &consumed);
    // A failure releases the caller's buffer whether or not the extension
    // was done with it, as a failed write without extension does.
    bool failed = outFailed || (rc != QOR_O_K && rc != NIETIMEOUT);
    if ((failed || consumed == 1) && ppBuffer != nullptr)
        NiBufFree(ppBuffer);
    if (failed)
        return rc;
    if (consumed == 1) {
        *taken = true;
        return QOR_O_K;
    }
    // The extension did not take the message. It waits whole, and NiBufIEmptyOutQueue offers it to
    // the extension again.
    rc = NiBufIAddToUserQueue(pHdl, x, ppBuffer, data, len);
    *taken = rc == QOR_O_K || rc == NIEQUE_FULL;
    return rc;
}

// The common path of NiBufSend and the write hook: the caller's buffer, or
// a copy of its bytes.  *taken is true when the message was written or
// queued.
NI_RC Send(NITAB *pHdl, NI_XHDL *x, NIBUFFER **ppBuffer, const void *data, uint32_t len, int timeout, bool *taken) {
    *taken = false;
    // Older messages go first. If they are blocked, the new one joins the user part behind them,
    // since a direct write would overtake them.
    NI_RC r = NiBufIEmptyOutQueue(pHdl, x, timeout);
    NI_RC rc;
    if (r == QOR_O_K && x->mExt.mpExtFuncs != nullptr) {
        rc = SendThroughExt(pHdl, x, ppBuffer, data, len, timeout, taken);
    } else if (r == QOR_O_K) {
        rc = NiBufIPrivWrite(pHdl, x, ppBuffer, data, len, timeout);
        // A rest in the ready part goes out later, so the caller gets success and must not send
        // the message again.
        if (rc == NIETIMEOUT)
            rc = QOR_O_K;
        *taken = rc == QOR_O_K;
    } else if (r == NIETIMEOUT) {
        // NIEQUE_FULL comes with the message queued; NIETIMEOUT means it was refused and is still
        // the caller's.
        rc = NiBufIAddToUserQueue(pHdl, x, ppBuffer, data, len);
        *taken = rc == QOR_O_K || rc == NIEQUE_FULL;
    } else {
        if (ppBuffer != nullptr)
            NiBufFree(ppBuffer);
        return r;
    }
    if (Update(pHdl, x) != QOR_O_K)
        return NIEINTERN;
    return rc;
}

// A running handshake comes first: nothing is written before it ends.
NI_RC AdvanceHandshake(NITAB *pHdl, const char *name) {
    NI_RC rc = pHdl->mpTransport->advance(pHdl, name, __LINE__);
    if (rc != QOR_O_K)
        NI_TRC(pHdl->mpTrcFile, 2, "%s: SSL %s hdl %d (SSLState %x) rc %d\n", name, rc == NIETIMEOUT ? "HS" : "error",
               pHdl->mHdl, pHdl->mSSLState, rc);
    return rc;
}

} // namespace

NI_RC NiBufISendReadyQueue(NITAB *pHdl, NI_XHDL *x, int timeout) {
    // Done even when the ready part is empty, so callers can rely on a pending handshake being
    // noticed here.
    if (NI_RC rc = AdvanceHandshake(pHdl, "NiBufISendReadyQueue"); rc != QOR_O_K)
        return rc;
    while (x->mpCurrOut != nullptr) {
        NIBUFFER *b = x->mpCurrOut;
        x->mWritable = 0;
        uint32_t n = 0;
        NI_RC rc = NiIWrite(pHdl, b->data, b->len, timeout, WriteMode(x), &n);
        // Part of the element went out: data and len shrink to the rest, and the next call goes on
        // from there. With 30 of 100 bytes written, 70 remain at data + 30.
        if (rc == NIETIMEOUT && n > 0) {
            b->data += n;
            b->len -= n;
            x->mOutProgress = 1;
            return NIETIMEOUT;
        }
        // On a failure, or a timeout without progress, the element stays first and unchanged.
        if (rc != QOR_O_K)
            return rc;
        x->mOutProgress = 1;
        // The step to the next newer element has to come before Unlink, which clears prev.
        x->mpCurrOut = b->prev;
        Unlink(x, b);
        NiBufFree(&b);
        // The ready part ends where the user part begins. With U1 R2 R1 queued, writing R1 moves
        // on to R2, and writing R2 reaches U1, which is mpNextUser: nothing ready is left. Without
        // a user part both pointers are null and the test holds as well.
        if (x->mpCurrOut == x->mpNextUser) {
            x->mpCurrOut = nullptr;
            return Update(pHdl, x);
        }
    }
    return QOR_O_K;
}

// Writes behind the ready part but ahead of the user part, whose messages are overtaken; the
// extension's bytes rely on this. Results other than NIETIMEOUT release the caller's buffer,
// whether the write succeeded or failed.
NI_RC NiBufIPrivWrite(NITAB *pHdl, NI_XHDL *x, NIBUFFER **ppBuffer, const void *data, uint32_t len, int timeout) {
    const char *name = "NiBufIPrivWrite";
    if (ppBuffer != nullptr) {
        data = (*ppBuffer)->data;
        len = (*ppBuffer)->len;
    }
    // Stays 0 when older ready elements block or the transport is not ready; then the whole
    // message is kept below.
    uint32_t n = 0;
    NI_RC rc = x->mpCurrOut != nullptr ? NiBufISendReadyQueue(pHdl, x, timeout) : QOR_O_K;
    if (rc == QOR_O_K) {
        x->mWritable = 0;
        // While a handshake runs the message waits in the ready part.
        rc = pHdl->mpTransport->ready(pHdl) ? NiIWrite(pHdl, data, len, timeout, WriteMode(x), &n) : NIETIMEOUT;
    }
    if (rc != NIETIMEOUT) {
        if (ppBuffer != nullptr)
            NiBufFree(ppBuffer);
        return rc;
    }
    // The unwritten rest waits in the ready part; the stream layer continues
    // the message from there.
    NIBUFFER *rest = ppBuffer != nullptr ? *ppBuffer : nullptr;
    // The rest of a caller's buffer lies inside it, so data and len just shift: 100 bytes with n =
    // 40 leave 60. Plain bytes are copied into a new buffer, because the caller may reuse its
    // memory after the return.
    if (NiBufICopyTo(pHdl, x, &rest, static_cast<const unsigned char *>(data) + n, len - n) != QOR_O_K)
        return NIETIMEOUT;
    // The queue owns the buffer from here on.
    if (ppBuffer != nullptr)
        *ppBuffer = nullptr;
    InsertReady(x, rest);
    NI_TRC(pHdl->mpTrcFile, 3, "%s: put buffer %p in ready-queue for hdl %d\n", name, static_cast<void *>(rest),
           pHdl->mHdl);
    NiBufIDumpOutQueue(pHdl, x, 3);
    // An empty ready part has no mpCurrOut, so the rest becomes the next element to write.
    // Otherwise an older element keeps that place and the rest waits its turn.
    if (x->mpCurrOut == nullptr) {
        x->mpCurrOut = rest;
        rc = Update(pHdl, x);
        if (rc != QOR_O_K)
            return rc;
    }
    return NIETIMEOUT;
}

NI_RC NiBufIAddToUserQueue(NITAB *pHdl, NI_XHDL *x, NIBUFFER **ppBuffer, const void *data, uint32_t len) {
    const char *name = "NiBufIAddToUserQueue";
    int level = pHdl->mTrace ? 1 : 2;
    // Refused before the buffer is touched, so the caller can try the same one again.
    if (x->mUserQueueLen >= x->mMaxUserQueLen) {
        NI_TRC(pHdl->mpTrcFile, level, "%s: queue for hdl %d full (%d packets)\n", name, pHdl->mHdl,
               static_cast<int>(x->mUserQueueLen));
        return NIETIMEOUT;
    }
    NIBUFFER *b = nullptr;
    if (ppBuffer != nullptr) {
        b = *ppBuffer;
        *ppBuffer = nullptr;
    } else {
        NI_RC rc = NiBufICopyTo(pHdl, x, &b, data, len);
        if (rc != QOR_O_K)
            return rc;
    }
    // The first message of an empty user part is also its oldest; later ones are added at the
    // newer end and leave mpNextUser where it is.
    if (x->mpNextUser == nullptr)
        x->mpNextUser = b;
    InsertNewest(x, b);
    x->mUserQueueLen += 1;
    if (x->mHandshake == 0) {
        NI_RC rc = Update(pHdl, x);
        if (rc != QOR_O_K)
            return rc;
    }
    NI_TRC(pHdl->mpTrcFile, level, "%s: added buffer %p to out-queue (hdl %d, %d packets, heap %d)\n", name,
           static_cast<void *>(b), pHdl->mHdl, static_cast<int>(x->mUserQueueLen),
           static_cast<int>(nibuf_userHeapSize));
    NiBufIDumpOutQueue(pHdl, x, 3);
    // An early warning with the message already queued: mWarnUserQueLen is the number of free
    // places at which it starts. With a maximum of 10 and a warning at 2, the 8th message gives 2
    // + 8 >= 10 and returns NIEQUE_FULL; the 9th and 10th are still taken, the 11th is refused
    // above.
    if (x->mWarnUserQueLen + x->mUserQueueLen >= x->mMaxUserQueLen) {
        NI_TRC(pHdl->mpTrcFile, level, "%s: out-queue for hdl %d down to %d packets\n", name, pHdl->mHdl,
               static_cast<int>(x->mMaxUserQueLen - x->mUserQueueLen));
        return NIEQUE_FULL;
    }
    // The heap total is shared by all handles, so even a short queue can report itself full.
    if (NiBufIHeapExhausted()) {
        NI_TRC(pHdl->mpTrcFile, level, "%s: heap-space exhausted (%d > limit %d)\n", name,
               static_cast<int>(nibuf_userHeapSize), static_cast<int>(nibufp_warnUserHeapSize));
        return NIEQUE_FULL;
    }
    return QOR_O_K;
}

// Takes the oldest message out of the user part, which must not be empty. With keep set, the
// element stays linked and becomes ready by the boundary moving: in U2 U1 R1, mpNextUser goes from
// U1 to U2 and U1 now follows R1. Without keep it is unlinked and freed, as its content has gone
// out through the extension.
void NiBufIRemoveFromUserQueue(NITAB *pHdl, NI_XHDL *x, unsigned char keep) {
    const char *name = "NiBufIRemoveFromUserQueue";
    NIBUFFER *b = x->mpNextUser;
    x->mpNextUser = b->prev;
    x->mUserQueueLen -= 1;
    if (keep == 0) {
        Unlink(x, b);
        NiBufFree(&b);
    } else if (x->mpCurrOut == nullptr) {
        // No older ready element exists, so this one is next to be written.
        x->mpCurrOut = b;
    }
    TraceUpdateFailure(pHdl, name, Update(pHdl, x));
    if (x->mUserQueueLen > 0) {
        NI_TRC(pHdl->mpTrcFile, 3, "%s: reduced user-queue (hdl %d, %d packets, heap now %d)\n", name, pHdl->mHdl,
               static_cast<int>(x->mUserQueueLen), static_cast<int>(nibuf_userHeapSize));
        NiBufIDumpOutQueue(pHdl, x, 3);
        return;
    }
    NI_TRC(pHdl->mpTrcFile, 3, "%s: free user-queue (hdl %d, heap now %d)\n", name, pHdl->mHdl,
           static_cast<int>(nibuf_userHeapSize));
    // With the user part empty, what the list still holds belongs to the ready part, and mpCurrOut
    // has to point into it.
    if (x->mpOutQueue != nullptr && x->mpCurrOut == nullptr) {
        NI_ERR(pHdl->mpTrcFile, "%s: internal status error\n", name);
        x->mpOutQueue = nullptr;
    }
    NiBufIDumpOutQueue(pHdl, x, 3);
}

NI_RC NiBufIEmptyOutQueue(NITAB *pHdl, NI_XHDL *x, int timeout) {
    const char *name = "NiBufIEmptyOutQueue";
    NI_TRC(pHdl->mpTrcFile, 2, "%s: mHandshake %x mpCurrOut %p mpOutQueue %p mpNextUser %p\n", name, x->mHandshake,
           static_cast<void *>(x->mpCurrOut), static_cast<void *>(x->mpOutQueue), static_cast<void *>(x->mpNextUser));
    if (x->mHandshake != 0) {
        NI_RC rc = NiBufIFinishHandshake(pHdl, x, timeout);
        // A ping answer during the handshake is not for the sender. It is kept as the marker for
        // the next read, unless something already waits there, and the output counts as blocked.
        if (rc == NIEPING) {
            if (x->mpReadyIn == nullptr)
                x->mpReadyIn = &NIPING_BUFFER;
            return NIETIMEOUT;
        }
        // A waiting received handle does not hold back the ready part; user messages stay held by
        // the mHandshake test in the loop.
        if (rc != QOR_O_K && rc != NIEACCEPT)
            return rc;
    }
    NI_RC rc = NiBufISendReadyQueue(pHdl, x, timeout);
    if (rc != QOR_O_K)
        return rc;
    while (x->mpOutQueue != nullptr) {
        if (x->mHandshake != 0)
            return NIETIMEOUT;
        if (x->mpNextUser == nullptr) {
            NI_ERR(pHdl->mpTrcFile, "%s: no more packets in user- or ready-queue?\n", name);
            NiBufIDumpOutQueue(pHdl, x, 1);
            return NIETIMEOUT;
        }
        // The message itself is not moved to the ready part; the extension's bytes are written in
        // its place.
        if (x->mExt.mpExtFuncs != nullptr) {
            NIBUFFER *oldest = x->mpNextUser;
            bool outFailed = false;
            unsigned char consumed = 0;
            rc = ExtWrite(pHdl, x, oldest->data, oldest->len, timeout, &outFailed, &consumed);
            // Removed before rc is looked at: after a timeout the bytes already wait in the ready
            // part, and a second offer would send the message twice. An unconsumed message stays
            // oldest and is offered again on the next pass.
            if (!outFailed && consumed == 1)
                NiBufIRemoveFromUserQueue(pHdl, x, 0);
        } else {
            // One message at a time, so that after a blocked write the others remain in the user
            // part and still count against its limit.
            NiBufIRemoveFromUserQueue(pHdl, x, 1);
            rc = NiBufISendReadyQueue(pHdl, x, timeout);
        }
        if (rc != QOR_O_K)
            return rc;
    }
    return QOR_O_K;
}

// A message that was sent or queued leaves *ppBuffer null, and so does a failed write. A pointer
// still set after NIETIMEOUT means the full queue refused the buffer, and the caller must keep or
// free it.
NI_RC NiBufSend(NI_HDL hdl, NIBUFFER **ppBuffer, int timeout) {
    const char *name = "NiBufSend";
    NITAB *pHdl;
    NI_XHDL *x = nullptr;
    NI_RC rc = NiBufIStartBufferCall(hdl, name, ppBuffer, true, &pHdl, &x);
    if (rc != QOR_O_K)
        return rc;
    NI_TRC(pHdl->mpTrcFile, 3, "\n%s: start\n", name);
    bool taken;
    return Send(pHdl, x, ppBuffer, nullptr, 0, timeout, &taken);
}

NI_RC NiBufIWriteHook(NITAB *pHdl, NI_XHDL *x, const void *data, uint32_t len, int timeout, uint32_t *written) {
    NI_TRC(pHdl->mpTrcFile, 3, "\n%s: start\n", "NiBufIWrite");
    *written = 0;
    if (x->mStat == NI_BUFSTAT_ERR)
        return NiBufICheckError(pHdl, x);
    bool taken;
    NI_RC rc = Send(pHdl, x, nullptr, data, len, timeout, &taken);
    // All or nothing: a rest that did not reach the wire was copied into the queue, so len is
    // reported even then, and also with NIEQUE_FULL. Zero means that the caller has to offer all
    // the bytes again.
    if (taken)
        *written = len;
    return rc;
}
