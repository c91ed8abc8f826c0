// nitc.cpp - traffic control: accepted connections that must reach
// thresholds (bytes and messages in and out, a completed SSL handshake)
// within a time.  NiTcCheck, driven by the application, drops the handles
// that reached everything and hands the overdue ones to their callback.
#include <ctime>

#include "ni/nitransport.h"
#include "ni/nixxi.h"

NITAB *g_pTcHdlList;
THR_RECMTX tcListMutex;

namespace {

// Each check marks the handles it judged with its own round number, so a
// walk that has to restart after a callback judges no handle twice.
uint32_t g_tcRound;

void Link(NITAB *pHdl) {
    pHdl->mpTcPrev = nullptr;
    pHdl->mpTcNext = g_pTcHdlList;
    if (g_pTcHdlList != nullptr)
        g_pTcHdlList->mpTcPrev = pHdl;
    g_pTcHdlList = pHdl;
    pHdl->mInTcList = 1;
}

void Unlink(NITAB *pHdl) {
    if (pHdl->mpTcPrev != nullptr)
        pHdl->mpTcPrev->mpTcNext = pHdl->mpTcNext;
    else if (g_pTcHdlList == pHdl)
        g_pTcHdlList = pHdl->mpTcNext;
    if (pHdl->mpTcNext != nullptr)
        pHdl->mpTcNext->mpTcPrev = pHdl->mpTcPrev;
    pHdl->mpTcNext = pHdl->mpTcPrev = nullptr;
    pHdl->mInTcList = 0;
}

// True when the record is usable; its faults are trace lines only.
bool CheckParam(const NITAB *pHdl, const NI_TC_PARAM *p) {
    const char *name = "NiITcCheckParam";
    CTRC_HDL trc = pHdl->mpTrcFile;
    bool timeOk = p->checkTime >= 1;
    if (!timeOk)
        NI_ERR(trc, "%s: invalid TC checktime '%d'\n", name, static_cast<int>(p->checkTime));
    if (p->inOctets == 0 && p->outOctets == 0 && p->inMsgs == 0 && p->outMsgs == 0 && p->sslConnected == 0) {
        NI_ERR(trc,
               "%s: invalid TC thresholds\ninOctets = '%lu', outOctets = '%lu'\ninMsgs = '%lu', outMsgs = "
               "'%lu'\nsslConnected = '%s'\n",
               name, static_cast<unsigned long>(p->inOctets), static_cast<unsigned long>(p->outOctets),
               static_cast<unsigned long>(p->inMsgs), static_cast<unsigned long>(p->outMsgs), "false");
        if (p->callback == nullptr)
            NI_ERR(trc, "%s: invalid TC callback\n", name);
        return false;
    }
    if (p->callback == nullptr) {
        NI_ERR(trc, "%s: invalid TC callback\n", name);
        return false;
    }
    return timeOk;
}

bool StreamOfKnownFamily(const SI_SOCK &s) {
    return s.type == SI_SOCK_STREAM && (s.family == SI_AF_INET || s.family == SI_AF_INET6 || s.family == SI_AF_UNIX);
}

// True while a threshold is not reached.
bool Pending(const NITAB *p) {
    const NI_TC_STATE &tc = p->mTcParam;
    return (tc.mTcInOctetsLimit != 0 && tc.mTcInOctetsLimit > p->mBytesRead) ||
           (tc.mTcOutOctetsLimit != 0 && tc.mTcOutOctetsLimit > p->mBytesWritten) ||
           (tc.mTcInMsgsLimit != 0 && tc.mTcInMsgsLimit > p->mMsgsRead) ||
           (tc.mTcOutMsgsLimit != 0 && tc.mTcOutMsgsLimit > p->mMsgsWritten) ||
           (tc.mTcSslConnected != 0 && (NiIOverSocket(p) || !p->mpTransport->ready(p)));
}

// Calls an overdue handle's callback and drops the handle unless the
// callback removed, closed or updated it.
void CallBack(NITAB *p) {
    const char *name = "NiITcCheck";
    NI_HTRC(p, 2, "%s: calling traffic control callback for hdl %d\n", name, p->mHdl);
    NI_HDL hdl = p->mHdl;
    int64_t due = p->mTcParam.mTcNextCheckTime;
    p->mTcParam.mTcCallback(hdl, p->mTcParam.mTcCallbackArg);
    if (p->mInTcList && p->mHdl == hdl && p->mTcParam.mTcNextCheckTime == due) {
        Unlink(p);
        NI_ERR(p->mpTrcFile, "%s: hdl %d must be removed from application\nremove handle from list\n", name, hdl);
    }
}

// Judges one listed handle; true when its callback ran.
bool Judge(NITAB *p, int64_t now) {
    const char *name = "NiITcCheck";
    if (p->mType == NI_FREE || !p->mInTcList) {
        Unlink(p);
        NI_TRC(tf, 2, "%s: hdl %d removed from traffic control list\n", name, p->mHdl);
        return false;
    }
    if (!Pending(p)) {
        NI_WARN(p->mpTrcFile, "%s: invalid status of hdl %d - remove handle with NiTcDelHdl()\n", name, p->mHdl);
        Unlink(p);
        return false;
    }
    if (now < p->mTcParam.mTcNextCheckTime)
        return false;
    if (p->mTcParam.mTcCallback == nullptr) {
        NI_ERR(p->mpTrcFile, "%s: invalid TC callback for hdl %d\nremove handle from list\n", name, p->mHdl);
        Unlink(p);
        return false;
    }
    CallBack(p);
    return true;
}

// A remembered next entry is still the one the walk saw when it is listed
// under the same handle number.
bool StillListed(const NITAB *p, NI_HDL hdl) { return p->mType != NI_FREE && p->mInTcList && p->mHdl == hdl; }

} // namespace

NI_RC NiITcAddHdl(NITAB *pHdl, const NI_TC_PARAM *pParam) {
    const char *name = "NiITcAddHdl";
    if (pHdl->mType != NI_ACCEPTED)
        return NI_PARAM_INVALID(name, "pHdl->mType != NI_ACCEPTED");
    if (pParam == nullptr)
        return NI_PARAM_INVALID("NiITcCheckParam", "pParam == NULL");
    if (!CheckParam(pHdl, pParam) || !StreamOfKnownFamily(pHdl->con.mSocket) || pHdl->mType != NI_ACCEPTED)
        return NIEINVAL;
    ThrRecMtxLock(&tcListMutex);
    bool update = pHdl->mInTcList != 0;
    if (!update) {
        Link(pHdl);
        pHdl->mTcParam.mTcRound = 0;
    }
    NI_TC_STATE &tc = pHdl->mTcParam;
    tc.mTcNextCheckTime = static_cast<int64_t>(std::time(nullptr)) + pParam->checkTime;
    tc.mTcInOctetsLimit = pHdl->mBytesRead + pParam->inOctets;
    tc.mTcOutOctetsLimit = pHdl->mBytesWritten + pParam->outOctets;
    tc.mTcInMsgsLimit = pHdl->mMsgsRead + pParam->inMsgs;
    tc.mTcOutMsgsLimit = pHdl->mMsgsWritten + pParam->outMsgs;
    tc.mTcSslConnected = pParam->sslConnected;
    tc.mTcCallbackArg = pParam->callbackArg;
    tc.mTcCallback = pParam->callback;
    ThrRecMtxUnlock(&tcListMutex);
    NI_HTRC(pHdl, 2, "%s: %s hdl %d in traffic control list\n", name, update ? "update" : "add", pHdl->mHdl);
    return QOR_O_K;
}

NI_RC NiITcDelHdl(NITAB *pHdl) {
    const char *name = "NiITcDelHdl";
    if (pHdl == nullptr)
        return NI_PARAM_INVALID(name, "pHdl == NULL");
    ThrRecMtxLock(&tcListMutex);
    bool listed = pHdl->mInTcList != 0;
    if (listed) {
        Unlink(pHdl);
        NI_HTRC(pHdl, 2, "%s: removed hdl %d from traffic control list\n", name, pHdl->mHdl);
    }
    ThrRecMtxUnlock(&tcListMutex);
    return listed ? QOR_O_K : NIEINVAL;
}

NI_RC NiITcCheck() {
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    ThrRecMtxLock(&tcListMutex);
    if (++g_tcRound == 0)
        g_tcRound = 1;
    uint32_t round = g_tcRound;
    NITAB *p = g_pTcHdlList;
    while (p != nullptr) {
        NITAB *next = p->mpTcNext;
        if (p->mTcParam.mTcRound == round) {
            p = next;
            continue;
        }
        p->mTcParam.mTcRound = round;
        NI_HDL nextHdl = next != nullptr ? next->mHdl : -1;
        // A callback may have closed or removed the remembered entry: the
        // walk then starts again from the head, past what it judged.
        if (Judge(p, now) && next != nullptr && !StillListed(next, nextHdl))
            next = g_pTcHdlList;
        p = next;
    }
    ThrRecMtxUnlock(&tcListMutex);
    return QOR_O_K;
}

NI_RC NiTcInitParam(NI_TC_PARAM *pParam) {
    if (pParam == nullptr)
        return NI_PARAM_INVALID("NiTcInitParam", "pParam == NULL");
    *pParam = NI_TC_PARAM{};
    return QOR_O_K;
}

NI_RC NiTcAddHdl(NI_HDL hdl, const NI_TC_PARAM *pParam) {
    NITAB *pHdl;
    if (NiICheckHdl(hdl, "NiTcAddHdl", &pHdl) != QOR_O_K)
        return NIEINVAL;
    return NiITcAddHdl(pHdl, pParam);
}

NI_RC NiTcDelHdl(NI_HDL hdl) {
    NITAB *pHdl;
    if (NiICheckHdl(hdl, "NiTcDelHdl", &pHdl) != QOR_O_K)
        return NIEINVAL;
    return NiITcDelHdl(pHdl);
}

NI_RC NiTcCheck() { return NiITcCheck(); }
