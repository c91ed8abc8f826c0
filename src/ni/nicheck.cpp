// nicheck.cpp - keep-alive of a connection: NI_PING and NI_PONG, the check
// that waits for one answer and the check that counts answers.
#include <cstring>

#include "ni/nibuf.h"
#include "ni/nixxi.h"

namespace {

// NiICheck2 starts a count only from kCheckIdle and goes on with it in kCheckCount. NiCheckEx sets
// kCheckPing, which NiICheck2 and NiICheck2Cancel both refuse, so the two kinds of check cannot
// share a handle at one time.
constexpr unsigned char kCheckIdle = 0, kCheckPing = 1, kCheckCount = 2; // mCheckStat

// Reached only with a status the caller cannot work with. kCheckPing gets its own text because it
// comes from the other check; both cases return NIEINVAL and leave the status as it was.
NI_RC MixedOrIllegal(NITAB *pHdl, const char *name) {
    if (pHdl->con.mCheckStat == kCheckPing)
        return NI_FAIL(NIEINVAL, pHdl->mpTrcFile, NI_LINE_ERR, "%s: mixed usage of hdl %d with NiCheck()", name,
                       pHdl->mHdl);
    return NI_FAIL(NIEINVAL, pHdl->mpTrcFile, NI_LINE_ERR, "%s: hdl %d in illegal status %d", name, pHdl->mHdl,
                   pHdl->con.mCheckStat);
}

} // namespace

// Sends one keep-alive message, or the rest of one. With sent given, a write that timed out can be
// resumed by passing the same variable again; without it, the timeout is an ordinary error.
NI_RC NiICheck(NITAB *pHdl, int timeout, unsigned char type, uint32_t *sent) {
    const char *name = "NiICheck";
    const unsigned char *msg = type == NI_CHECK_PING ? NI_PING_MSG : NI_PONG_MSG;
    uint32_t from = sent != nullptr ? *sent : 0;
    // The clamp keeps msg + from inside the message and stops the unsigned length NI_KEEPALIVE_LEN
    // - from from wrapping round.
    if (from > NI_KEEPALIVE_LEN)
        from = NI_KEEPALIVE_LEN;
    uint32_t written = 0;
    NI_RC rc;
    // A handle with mpXhdl writes through the buffer layer, which gives back no partial count
    // here, so *sent stays unchanged on this path.
    if (pHdl->mpXhdl != nullptr) {
        rc = NiBufIWriteUserMsg(pHdl, pHdl->mpXhdl, msg + from, NI_KEEPALIVE_LEN - from, timeout);
        if (rc != QOR_O_K)
            NI_ERR(pHdl->mpTrcFile, "%s: NiBufIWriteUserMsg failed (rc=%d)\n", name, rc);
    } else {
        rc = NiIWrite(pHdl, msg + from, NI_KEEPALIVE_LEN - from, timeout, NI_MESG_IO, &written);
        // If *sent was 0 and 3 bytes went out, it becomes 3 and the next call starts at msg + 3.
        // Success does not advance *sent: the return code tells that the message is complete.
        if (rc == NIETIMEOUT && sent != nullptr) {
            *sent += written;
            NI_TRC(pHdl->mpTrcFile, 2, "%s: send incomplete (%d)\n", name, static_cast<int>(*sent));
        } else if (rc != QOR_O_K) {
            NI_ERR(pHdl->mpTrcFile, "%s: NiIWrite failed (rc=%d)\n", name, rc);
        }
    }
    if (rc == QOR_O_K)
        NI_TRC(pHdl->mpTrcFile, pHdl->mTrace ? 1 : 2, "%s: hdl %d sent %s to partner\n", name, pHdl->mHdl,
               reinterpret_cast<const char *>(msg));
    return rc;
}

NI_RC NiICheck2(NITAB *pHdl, int timeout, uint32_t *count) {
    const char *name = "NiCheck2";
    *count = 0;
    NI_CON_PART &c = pHdl->con;
    switch (c.mCheckStat) {
    case kCheckIdle: {
        c.mCheckStat = kCheckCount;
        c.mCheckWaitCount = 0;
        NI_RC rc = NiICheck(pHdl, timeout, NI_CHECK_PING, nullptr);
        if (rc != QOR_O_K)
            return rc;
        NI_TRC(pHdl->mpTrcFile, 2, "%s: hdl %d sent NI_PING to partner\n", name, pHdl->mHdl);
        return QOR_O_K;
    }
    case kCheckCount:
        // No answer is left to consume. The status stays kCheckCount, so the caller can simply ask
        // again, and the count cannot drop below zero.
        if (c.mCheckWaitCount == 0) {
            NI_TRC(pHdl->mpTrcFile, 2, "%s: no answer since last NiCheck2 call\n", name);
            return NIENO_ANSWER;
        }
        // Each call consumes one answer and reports the rest. A count of 3 returns 2 and keeps
        // counting; a count of 1 returns 0 and goes back to idle, so the following call sends a
        // new ping.
        c.mCheckWaitCount -= 1;
        NI_TRC(pHdl->mpTrcFile, 2, "%s: number of pending messages: %d\n", name, static_cast<int>(c.mCheckWaitCount));
        if (c.mCheckWaitCount == 0)
            c.mCheckStat = kCheckIdle;
        *count = c.mCheckWaitCount;
        return QOR_O_K;
    default:
        return MixedOrIllegal(pHdl, name);
    }
}

NI_RC NiICheck2Cancel(NITAB *pHdl) {
    const char *name = "NiCheck2Cancel";
    NI_CON_PART &c = pHdl->con;
    // An idle handle has nothing to cancel, so repeated calls succeed.
    if (c.mCheckStat == kCheckIdle)
        return QOR_O_K;
    if (c.mCheckStat != kCheckCount)
        return MixedOrIllegal(pHdl, name);
    NI_TRC(pHdl->mpTrcFile, 2, "%s: reset hdl %d from status NI_CHECKINT\n", name, pHdl->mHdl);
    c.mCheckStat = kCheckIdle;
    c.mCheckWaitCount = 0;
    return QOR_O_K;
}

NI_RC NiCheckEx(NI_HDL hdl, int timeout, int type, uint32_t *sent) {
    const char *name = "NiCheckEx";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    NI_RC rc = NiIRefuseListen(pHdl, name);
    if (rc != QOR_O_K)
        return rc;
    // Only a ping expects an answer and marks the handle; sending a pong leaves the status alone.
    if (type == NI_CHECK_PING)
        pHdl->con.mCheckStat = kCheckPing;
    return NiICheck(pHdl, timeout, type == NI_CHECK_PING ? NI_CHECK_PING : NI_CHECK_PONG, sent);
}

NI_RC NiCheck2(NI_HDL hdl, int timeout, uint32_t *pFailCount) {
    const char *name = "NiCheck2";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    // Must come before NiICheck2, which writes to the pointer at once.
    if (pFailCount == nullptr)
        return NI_PARAM_INVALID(name, "pFailCount == NULL");
    NI_RC rc = NiIRefuseListen(pHdl, name);
    return rc != QOR_O_K ? rc : NiICheck2(pHdl, timeout, pFailCount);
}

NI_RC NiCheck2Cancel(NI_HDL hdl) {
    const char *name = "NiCheck2Cancel";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    NI_RC rc = NiIRefuseListen(pHdl, name);
    return rc != QOR_O_K ? rc : NiICheck2Cancel(pHdl);
}
