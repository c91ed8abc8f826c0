// nibufhdl.cpp - the buffered extension of a handle: creation and close,
// the status with its saved first error, the handshake count, and the
// public calls' common start.
#include <cstdlib>
#include <cstring>

#include "base/err/err.h"
#include "ni/nibuf.h"

namespace {

void BufIClose(NITAB *pHdl, NI_XHDL *pXhdl);
NI_RC BufIRead(NITAB *pHdl, NI_XHDL *pXhdl, void *buf, uint32_t len, int timeout, uint32_t *nread);
NI_RC BufIWrite(NITAB *pHdl, NI_XHDL *pXhdl, const void *data, uint32_t len, int timeout, uint32_t *written);
NI_RC BufICheck(NITAB *pHdl, NI_XHDL *pXhdl, int timeout, uint32_t *len, unsigned char mode);

// NiBufIHdlInit hangs this table into the handle and BufIClose takes it out again.
const NI_BUF_HDL_OPS bufHdlOps = {BufIClose, BufIRead, BufIWrite, BufICheck, NiBufIGetHdlParam, NiBufISetHdlParam};

// A handle with mTrace set writes its status lines at level 1, so they appear at a lower trace
// level than those of other handles.
int StatLevel(const NITAB *pHdl, int level) { return pHdl->mTrace ? 1 : level; }

// NIPING_BUFFER is a shared object recognised by its address. It must not be freed, so here the
// pointer is just dropped.
void DropReadyIn(NI_XHDL *x) {
    if (x->mpReadyIn != &NIPING_BUFFER)
        NiBufFree(&x->mpReadyIn);
    x->mpReadyIn = nullptr;
}

void BufIClose(NITAB *pHdl, NI_XHDL *x) {
    const char *name = "NiBufIClose";
    // The security extension is closed first, while the queues and buffers of x still exist for
    // its close function.
    if (x->mExt.mpExtFuncs != nullptr)
        x->mExt.mpExtFuncs->close(pHdl, x, x->mExt.mpExtData);
    NI_TRC(pHdl->mpTrcFile, 2, "%s: clear buffered extension for hdl %d\n", name, pHdl->mHdl);
    if (x->mpAcceptedHdl != nullptr)
        NiICloseHandle(x->mpAcceptedHdl, 1, 0);
    std::free(x->mpPassHdlData);
    NiBufISelLeave(pHdl, x);
    bool fragIn = x->mpFragIn != nullptr && x->mpFragIn->len > 0;
    if (fragIn || x->mpCurrOut != nullptr)
        NI_TRC(pHdl->mpTrcFile, 2, "%s: called while buffer filled %c%c\n", name, fragIn ? 'r' : '-',
               x->mpCurrOut != nullptr ? 'w' : '-');
    NiBufIFreeOutQueue(pHdl, x, name);
    NiBufFree(&x->mpFragIn);
    DropReadyIn(x);
    // Both pointers must be null again, or NiBufIHdlInit would refuse the handle as already
    // filled.
    pHdl->mpXhdl = nullptr;
    pHdl->mpOps = nullptr;
    std::memset(static_cast<void *>(x), 0x76, sizeof *x);
    std::free(x);
}

NI_RC BufIRead(NITAB *pHdl, NI_XHDL *x, void *buf, uint32_t len, int timeout, uint32_t *nread) {
    return NiBufIReadHook(pHdl, x, buf, len, timeout, nread);
}

NI_RC BufIWrite(NITAB *pHdl, NI_XHDL *x, const void *data, uint32_t len, int timeout, uint32_t *written) {
    return NiBufIWriteHook(pHdl, x, data, len, timeout, written);
}

// NI_READ asks for input; every other mode is served by trying to empty the out-queue, and reports
// length 0.
NI_RC BufICheck(NITAB *pHdl, NI_XHDL *x, int timeout, uint32_t *len, unsigned char mode) {
    NI_TRC(pHdl->mpTrcFile, 2, "NiBufICheck: mode %x hdl %d\n", mode, pHdl->mHdl);
    if (mode == NI_READ)
        return NiBufICheckRead(pHdl, x, timeout, len);
    if (len != nullptr)
        *len = 0;
    return NiBufIEmptyOutQueue(pHdl, x, timeout);
}

} // namespace

// The queue runs from mpOutQueue, the newest, along next to the oldest. For D C B A with mpCurrOut
// at A and mpNextUser at C, the first loop frees A and B along prev and stops at C. The second
// frees D and C and lowers mUserQueueLen from 2 to 0, as user messages alone are counted there.
void NiBufIFreeOutQueue(NITAB *pHdl, NI_XHDL *x, const char *name) {
    if (x->mpOutQueue == nullptr)
        return;
    // The ready part from the oldest on, then the rest from the newest on.
    while (x->mpCurrOut != nullptr && x->mpCurrOut != x->mpNextUser) {
        NIBUFFER *b = x->mpCurrOut;
        x->mpCurrOut = b->prev;
        if (b->prev != nullptr)
            b->prev->next = b->next;
        if (x->mpOutQueue == b)
            x->mpOutQueue = b->next;
        NiBufFree(&b);
    }
    while (x->mpOutQueue != nullptr) {
        NIBUFFER *b = x->mpOutQueue;
        x->mpOutQueue = b->next;
        NiBufFree(&b);
        --x->mUserQueueLen;
    }
    x->mpCurrOut = x->mpNextUser = nullptr;
    // A rest means that the count and the links disagreed. One decrement too many wraps the
    // unsigned count and is printed as -1.
    if (x->mUserQueueLen != 0)
        NI_ERR(pHdl->mpTrcFile, "%s: mUserQueueLen=%d after freeing queue\n", name, static_cast<int>(x->mUserQueueLen));
    NI_TRC(pHdl->mpTrcFile, 2, "%s: freed out-queue (hdl %d, heap %u)\n", name, pHdl->mHdl, nibuf_userHeapSize);
}

NI_RC NiBufIHdlInit(NITAB *pHdl) {
    const char *name = "NiBufIHdlInit";
    NI_TRC(pHdl->mpTrcFile, 3, "%s: init for hdl %d\n", name, pHdl->mHdl);
    if (pHdl->mpXhdl != nullptr || pHdl->mpOps != nullptr) {
        NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: called with filled extension", name);
        NI_ERR(pHdl->mpTrcFile, "%s: called with filled extension (%p;%p)\n", name, static_cast<void *>(pHdl->mpXhdl),
               static_cast<const void *>(pHdl->mpOps));
        return NIEINTERN;
    }
    // Zeroed memory gives empty queues, no handshake and no security extension, so just the fields
    // that differ are set below.
    auto *x = static_cast<NI_XHDL *>(std::calloc(1, sizeof(NI_XHDL)));
    if (x == nullptr) {
        NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: malloc failed for %d bytes", name, static_cast<int>(sizeof(NI_XHDL)));
        NI_SYSERR(pHdl->mpTrcFile, "%s: malloc failed for %d bytes (hdl %d\n", name, static_cast<int>(sizeof(NI_XHDL)),
                  pHdl->mHdl);
        return NIEINTERN;
    }
    x->mStat = NI_BUFSTAT_OK;
    x->mMaxMsgLen = NIBUF_MAXALLOC;
    x->mpAllocFunc = NiBufAlloc;
    x->mSendHdlPossible = NiISendHdlPossible(pHdl) ? 1 : 0;
    // The handle is changed after the allocation has succeeded, so a failed call leaves it without
    // an extension.
    pHdl->mpXhdl = x;
    pHdl->mpOps = &bufHdlOps;
    return QOR_O_K;
}

// *ppXhdl is written after the handle has been found valid, so a caller that looks at it after a
// failure must set it to null beforehand. With reportError a handle in error state yields its
// saved error, which uses up the stored record.
NI_RC NiBufIGetBufHdl(NI_HDL hdl, const char *name, NITAB **ppHdl, NI_XHDL **ppXhdl, bool reportError) {
    if (NiICheckHdl(hdl, name, ppHdl) != QOR_O_K)
        return NIEINVAL;
    *ppXhdl = (*ppHdl)->mpXhdl;
    if (*ppXhdl == nullptr)
        return NI_PARAM_INVALID("NiBufIGetBufHdl", "*ppBufHdl == NULL");
    if (reportError && (*ppXhdl)->mStat == NI_BUFSTAT_ERR)
        return NiBufICheckError(*ppHdl, *ppXhdl);
    return QOR_O_K;
}

// The handle is checked before the buffer arguments, so on a handle in error state the saved error
// is reported even if ppBuffer is null too.
NI_RC NiBufIStartBufferCall(NI_HDL hdl, const char *name, NIBUFFER **ppBuffer, bool needBuffer, NITAB **ppHdl,
                            NI_XHDL **ppXhdl) {
    NI_RC rc = NiBufIGetBufHdl(hdl, name, ppHdl, ppXhdl, true);
    if (rc != QOR_O_K)
        return rc;
    if (ppBuffer == nullptr)
        return NI_PARAM_INVALID(name, "ppBuffer == NULL");
    // needBuffer is for calls that take a buffer in; without it *ppBuffer may be null.
    if (needBuffer && *ppBuffer == nullptr)
        return NI_PARAM_INVALID(name, "*ppBuffer == NULL");
    return QOR_O_K;
}

const char *NiBufIStatusText(unsigned char status, CTRC_HDL trc) {
    static const char *const kTexts[] = {"OFF", "CONN_WAIT", "OK", "ERR", "ACCEPTING", "SENDING"};
    // The status is the index, so the texts must keep the order of the status codes with
    // NI_BUFSTAT_SENDING last. A new status needs its text and a new bound here.
    if (status <= NI_BUFSTAT_SENDING)
        return kTexts[status];
    NI_TRC(trc, 1, "%s: unknown status %d\n", "NiBufIStatusText", status);
    return "???";
}

void NiBufISetStatus(NITAB *pHdl, NI_XHDL *x, unsigned char status) {
    if (x->mStat == status)
        return;
    NI_TRC(pHdl->mpTrcFile, StatLevel(pHdl, 3), "%s: hdl %d changed from %s to %s\n", "NiBufISetStatus", pHdl->mHdl,
           NiBufIStatusText(x->mStat, pHdl->mpTrcFile), NiBufIStatusText(status, pHdl->mpTrcFile));
    x->mStat = status;
}

// Keeps the first error of a handle for later calls: pending input is dropped, and mpReadyIn then
// holds a copy of the error record instead of a message. The caller must have set the error
// information before. Normally rc comes back, so the call can end a failing function directly.
NI_RC NiBufISetError(NITAB *pHdl, NI_XHDL *x, NI_RC rc) {
    const char *name = "NiBufISetError";
    // The older error stays stored, yet the caller still gets its own rc back.
    if (x->mStat == NI_BUFSTAT_ERR) {
        NI_TRC(pHdl->mpTrcFile, StatLevel(pHdl, 2), "%s: discarding error %d due to older error\n", name, rc);
        return rc;
    }
    NI_TRC(pHdl->mpTrcFile, StatLevel(pHdl, 3), "%s: save rc %d in buffer (hdl %d)\n", name, rc, pHdl->mHdl);
    NiBufFree(&x->mpFragIn);
    DropReadyIn(x);
    NiBufISetStatus(pHdl, x, NI_BUFSTAT_ERR);
    char *record = nullptr;
    uint32_t length = 0;
    ERR_RC erc = ErrGetAttr(&record, &length);
    // The state is already NI_BUFSTAT_ERR and mpReadyIn is empty by now, so a later
    // NiBufICheckError reports NIEINTERN.
    if (erc != ERR_OK) {
        NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: no error information found", name);
        NI_ERR(pHdl->mpTrcFile, "%s: ErrGetAttr failed (rc=%d) for hdl %d\n", name, erc, pHdl->mHdl);
        return NIEINTERN;
    }
    // The copy is made with the plain allocator, whatever the handle uses.
    NIBUF_ALLOC_FUNC own = x->mpAllocFunc;
    x->mpAllocFunc = NiBufAlloc;
    NiBufICopyTo(pHdl, x, &x->mpReadyIn, record, length);
    x->mpAllocFunc = own;
    return NiBufISelUpdate(pHdl, x, nullptr, 0, 0) != QOR_O_K ? NIEINTERN : rc;
}

// Makes the saved record the current error information again and returns the code it carries. The
// stored buffer is released with that while the state stays in error, so the record can be handed
// out once.
NI_RC NiBufICheckError(NITAB *pHdl, NI_XHDL *x) {
    const char *name = "NiBufICheckError";
    if (x->mpReadyIn == nullptr || x->mpReadyIn == &NIPING_BUFFER)
        return NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: buffer of hdl %d in stat err without errinfo", name,
                       pHdl->mHdl);
    ErrCpTo(x->mpReadyIn->data, x->mpReadyIn->len);
    // The code is read as decimal text from the record just restored, so this has to follow
    // ErrCpTo.
    NI_RC rc = static_cast<NI_RC>(std::strtol(ErrGetFld(ERR_FLD_RC), nullptr, 10));
    NI_TRC(pHdl->mpTrcFile, 3, "%s: setting errInfo for hdl %d (rc=%d)\n", name, pHdl->mHdl, rc);
    NiBufFree(&x->mpReadyIn);
    return rc;
}

// Handshakes nest, and mHandshake counts them. Going 0, 1, 2, 1, 0, just the first and the last
// step are edges at which queues and select state are handled. Ending one that was not begun is an
// error.
NI_RC NiBufISetHS(NITAB *pHdl, NI_XHDL *x, unsigned char on) {
    const char *name = "NiBufISetHS";
    bool edge = (on == 1 && x->mHandshake == 0) || (on != 1 && x->mHandshake == 1);
    if (on != 1 && x->mHandshake == 0)
        return NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: invalid status for hdl %d", name, pHdl->mHdl);
    if (edge) {
        // The ready part goes out before the handshake starts or ends.
        if (x->mpCurrOut != nullptr) {
            // Timeout 0 means the send does not wait. What could not go out stays queued and the
            // handshake proceeds, but another failure returns with the count unchanged.
            NI_RC rc = NiBufISendReadyQueue(pHdl, x, 0);
            if (rc == NIETIMEOUT && pHdl->mType != NI_CONN_WAIT)
                NI_TRC(pHdl->mpTrcFile, 2, "%s: ready-queue could not be freed (hdl %d)\n", name, pHdl->mHdl);
            else if (rc != QOR_O_K && rc != NIETIMEOUT)
                return rc;
        }
        if (x->mpFragIn != nullptr)
            NI_WARN(pHdl->mpTrcFile, "%s: hdl %d in fragment read\n", name, pHdl->mHdl);
    }
    x->mHandshake = static_cast<unsigned char>(on == 1 ? x->mHandshake + 1 : x->mHandshake - 1);
    if (edge) {
        // The select state is brought up to date after the new count is stored. A failure is
        // logged and does not stop the call.
        NI_RC rc = NiBufISelUpdate(pHdl, x, nullptr, 0, 0);
        if (rc != QOR_O_K)
            NI_ERR(pHdl->mpTrcFile, "%s: NiBufISelUpdate failed (rc=%d)\n", name, rc);
        // At the end of the last handshake the queued messages are tried at once. An error
        // returned from here leaves the count already lowered.
        if (on != 1 && x->mpOutQueue != nullptr) {
            rc = NiBufIEmptyOutQueue(pHdl, x, 0);
            if (rc != QOR_O_K && rc != NIETIMEOUT)
                return rc;
        }
    }
    NI_TRC(pHdl->mpTrcFile, StatLevel(pHdl, 2), "handshake for hdl %d = %d\n", pHdl->mHdl, x->mHandshake);
    return QOR_O_K;
}

uint32_t NiBufIGetOutQueueLen(const NI_XHDL *x) { return x->mUserQueueLen; }

// Walks the whole queue, ready and user part alike, whereas NiBufIGetOutQueueLen gives the user
// part alone: 4 against 2 in a queue of two ready and two user messages.
NI_RC NiBufGetTotalOutQueueLen(NI_HDL hdl, uint32_t *pOutQueueLen) {
    const char *name = "NiBufGetOutQueueLen";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    if (pOutQueueLen == nullptr)
        return NI_PARAM_INVALID(name, "pOutQueueLen == NULL");
    *pOutQueueLen = 0;
    NI_XHDL *x = nullptr;
    // Passing false leaves a saved error in place, so asking for the length does not use it up.
    NI_RC rc = NiBufIGetBufHdl(hdl, name, &pHdl, &x, false);
    if (rc != QOR_O_K)
        return rc;
    for (NIBUFFER *b = x->mpOutQueue; b != nullptr; b = b->next)
        ++*pOutQueueLen;
    return QOR_O_K;
}

NI_RC NiBufCheckPendingConn(NI_HDL hdl, int timeout) {
    const char *name = "NiBufCheckPendingConn";
    NITAB *pHdl = nullptr;
    NI_XHDL *x = nullptr;
    NI_RC rc = NiBufIGetBufHdl(hdl, name, &pHdl, &x, true);
    if (rc != QOR_O_K) {
        // x is still null if the handle itself was refused, and pHdl may then not be used for the
        // trace. #1 marks an error saved earlier, #2 one met in this call.
        if (x != nullptr && x->mStat == NI_BUFSTAT_ERR)
            NI_TRC(pHdl->mpTrcFile, 2, "%s: connect failed for hdl %d (rc=%d) #1\n", name, hdl, rc);
        return rc;
    }
    // Just a handle still in NI_CONN_WAIT is checked with the timeout; with another type the
    // connection counts as established.
    if (pHdl->mType == NI_CONN_WAIT) {
        rc = NiICheckPendConnection(pHdl, timeout, 1);
        if (rc != QOR_O_K) {
            NI_TRC(pHdl->mpTrcFile, 2, "%s: connect failed for hdl %d (rc=%d) #2\n", name, hdl, rc);
            return rc;
        }
    }
    NI_TRC(pHdl->mpTrcFile, 2, "%s: connection established for hdl %d\n", name, hdl);
    return QOR_O_K;
}
