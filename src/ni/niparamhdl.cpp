// niparamhdl.cpp - per-handle parameters in record form and in the older
// integer form (a buffered handle's layer sees each record first), and the
// query of the peer's NI version.
#include "ni/nibuf.h"

namespace {

// A valid answer is one byte. The larger room lets a longer message be read, so that its length
// can be reported and refused.
constexpr uint32_t kVersionBufLen = 1024;

NI_RC InvalidParam(const char *name, int param, NI_HDL hdl) {
    return NI_FAIL(NIEINVAL, tf, NI_LINE_ERR, "%s: invalid param %d for hdl %d", name, param, hdl);
}

// The common start of the record forms: a valid handle other than a
// reverse-invoke one, a record, and a buffered handle's layer, which sees
// the record first.  True when the call ends here with *rc.
bool Start(NI_HDL hdl, const char *name, const NI_PARAM_DATA *set, NI_PARAM_DATA *get, NITAB **ppHdl, NI_RC *rc) {
    *rc = NiICheckHdl(hdl, name, ppHdl) != QOR_O_K ? NIEINVAL : QOR_O_K;
    // Each caller passes null for the record it does not use, so two null pointers mean that its
    // own caller gave none. The tests run on only while *rc is good: the first failure is the one
    // returned, and *ppHdl is not read before the handle passed.
    if (*rc == QOR_O_K && set == nullptr && get == nullptr)
        *rc = NI_PARAM_INVALID(name, "pParamData == NULL");
    if (*rc == QOR_O_K && (*ppHdl)->mType == NI_RI_LISTEN)
        *rc = NI_PARAM_INVALID(name, "pHdl->mType == NI_RI_LISTEN");
    if (*rc != QOR_O_K)
        return true;
    NITAB *pHdl = *ppHdl;
    // A listen handle or one without a buffer structure has no layer to ask. The caller goes on
    // with *ppHdl set and *rc at QOR_O_K.
    if (pHdl->mType == NI_LISTEN || pHdl->mpXhdl == nullptr)
        return false;
    // A failure in the layer ends the call even if the flag stayed 0. The caller's own switch sees
    // a parameter only when the layer succeeded without taking it.
    unsigned char handled = 0;
    *rc = set != nullptr ? pHdl->mpOps->setParam(pHdl, pHdl->mpXhdl, set, &handled)
                         : pHdl->mpOps->getParam(pHdl, pHdl->mpXhdl, get, &handled);
    return *rc != QOR_O_K || handled == 1;
}

// Works in one direction: any value other than NI_BUFSTAT_ON is refused, so buffering cannot be
// switched off here.
NI_RC SetBufferingOn(NITAB *pHdl, const NI_PARAM_DATA *d, const char *name) {
    if (d->datatype != NI_DT_RAW)
        return NI_PARAM_INVALID(name, "pParamData->datatype != NI_DT_RAW");
    if (d->value.raw_val != NI_BUFSTAT_ON)
        return NI_PARAM_INVALID(name, "pParamData->value.raw_val != NI_BUFSTAT_ON");
    // Written before the attempt, so it appears in the trace even when NiBufIHdlInit then fails.
    NI_WARN(pHdl->mpTrcFile, "%s: call may cause problems with select sets (hdl %d)\n", name, pHdl->mHdl);
    NI_RC rc = NiBufIHdlInit(pHdl);
    if (rc != QOR_O_K)
        return rc;
    NI_HTRC(pHdl, 2, "%s: hdl %d, bufstat %d\n", name, pHdl->mHdl, NI_BUFSTAT_ON);
    return QOR_O_K;
}

} // namespace

// Handles what the buffer layer left over. On a buffered handle, a parameter the layer takes does
// not get as far as the switch below.
NI_RC NiSetHdlParamEx(NI_HDL hdl, const NI_PARAM_DATA *pParamData) {
    const char *name = "NiSetHdlParamEx";
    NITAB *pHdl = nullptr;
    NI_RC rc;
    if (Start(hdl, name, pParamData, nullptr, &pHdl, &rc))
        return rc;
    // 51 and 61 change connection fields, which a listen slot has not.
    if (pParamData->param == NIHP_PING_OUTSTANDING || pParamData->param == NIHP_BUFSTAT) {
        rc = NiIRefuseListen(pHdl, name);
        if (rc != QOR_O_K)
            return rc;
    }
    switch (pParamData->param) {
    case NIHP_PING_OUTSTANDING:
        // The request itself is the message: neither the type nor the value of the record is
        // looked at.
        pHdl->con.mCheckStat = 1;
        return QOR_O_K;
    case NIHP_BUFSTAT:
        return SetBufferingOn(pHdl, pParamData, name);
    case NIHP_SINGLE_READ:
        if (pParamData->datatype != NI_DT_BOOL)
            return NI_PARAM_INVALID(name, "pParamData->datatype != NI_DT_BOOL");
        // Passes the handle number and not the slot, so NiSetSingleRead checks again and refuses a
        // handle that is no connection.
        return NiSetSingleRead(hdl, pParamData->value.bool_val);
    default:
        return InvalidParam(name, pParamData->param, hdl);
    }
}

// Apart from NIHP_SINGLE_READ, values come from the buffer layer within Start; on a handle without
// that layer, other parameters are refused.
NI_RC NiGetHdlParamEx(NI_HDL hdl, NI_PARAM_DATA *pParamData) {
    const char *name = "NiGetHdlParamEx";
    NITAB *pHdl = nullptr;
    NI_RC rc;
    if (Start(hdl, name, nullptr, pParamData, &pHdl, &rc))
        return rc;
    if (pParamData->param != NIHP_SINGLE_READ)
        return InvalidParam(name, pParamData->param, hdl);
    pParamData->datatype = NI_DT_BOOL;
    pParamData->value.bool_val = NiGetSingleRead(hdl);
    return QOR_O_K;
}

// Turns the number into a typed record and lets NiSetHdlParamEx do the work, including all checks
// of the handle. For the two raw parameters just the low byte of *pValue is passed on.
NI_RC NiSetHdlParam(NI_HDL hdl, unsigned char param, const uint32_t *pValue) {
    const char *name = "NiSetHdlParam";
    if (pValue == nullptr)
        return NI_PARAM_INVALID(name, "pValue == NULL");
    NI_PARAM_DATA d{};
    d.param = param;
    switch (param) {
    case NIHP_BUF_TALKMODE:
    case NIHP_BUFSTAT:
        d.datatype = NI_DT_RAW;
        d.value.raw_val = static_cast<unsigned char>(*pValue);
        break;
    case NIHP_BUF_MAXQUEUE:
    case NIHP_BUF_WARNQUEUE:
        d.datatype = NI_DT_UINT;
        d.value.uint_val = *pValue;
        break;
    default:
        // 63 too: a number is no allocation function, and the handle's next
        // input would jump into the caller's data.
        return InvalidParam(name, param, hdl);
    }
    return NiSetHdlParamEx(hdl, &d);
}

// *pValue is written on success alone, so after a failure it still holds what the caller had
// there.
NI_RC NiGetHdlParam(NI_HDL hdl, unsigned char param, uint32_t *pValue) {
    const char *name = "NiGetHdlParam";
    if (pValue == nullptr)
        return NI_PARAM_INVALID(name, "pValue == NULL");
    NI_PARAM_DATA d{};
    d.param = param;
    NI_RC rc = NiGetHdlParamEx(hdl, &d);
    if (rc != QOR_O_K)
        return rc;
    // A parameter the record form could read may still be refused here. NIHP_BUF_TALKMODE is one
    // that the integer form sets but does not return.
    switch (param) {
    case NIHP_BUF_MAXQUEUE:
    case NIHP_BUF_WARNQUEUE:
        *pValue = d.value.uint_val;
        return QOR_O_K;
    case NIHP_SINGLE_READ:
        *pValue = d.value.bool_val;
        return QOR_O_K;
    default:
        return InvalidParam(name, param, hdl);
    }
}

// Sends a version request and reads the answer from the same connection. NiRead delivers the next
// message for the caller, so no other data should be expected on the handle. The timeout is given
// to the send and again to the read, so the two together can take about twice as long.
NI_RC NiGetPeerVersion(NI_HDL hdl, int timeout, uint32_t *pPeerVersion) {
    const char *name = "NiGetPeerVersion";
    NITAB *pHdl = nullptr;
    NI_RC rc = NiICheckConnection(hdl, name, &pHdl);
    if (rc != QOR_O_K)
        return rc;
    if (pPeerVersion == nullptr)
        return NI_PARAM_INVALID(name, "pPeerVersion == NULL");
    // Set before the send, so that it already stands when the answer can arrive.
    pHdl->con.mVersionRequested = 1;
    rc = NiBufISendMsg(pHdl, pHdl->mpXhdl, timeout, NIOP_VERSION_REQUEST, nullptr, 0);
    if (rc != QOR_O_K) {
        NI_ERR(pHdl->mpTrcFile, "%s: NiBufISendMsg failed for hdl %d (rc=%d; %d)\n", name, hdl, rc, timeout);
        // A timeout of the send becomes NIEINTERN. From here on, NIETIMEOUT tells the caller that
        // the request went out and the answer did not come in time.
        if (rc == NIETIMEOUT)
            return NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: send timed out for hdl %d (%dms)", name, hdl, timeout);
        return rc == NIETOO_BIG ? NIEINTERN : rc;
    }
    unsigned char buf[kVersionBufLen];
    uint32_t got = 0;
    rc = NiRead(hdl, buf, sizeof buf, timeout, &got);
    if (rc == NIETIMEOUT) {
        NI_HTRC(pHdl, 3, "%s: hdl %d read timed out (%dms)\n", name, hdl, timeout);
        return NIETIMEOUT;
    }
    if (rc != QOR_O_K) {
        NI_ERR(pHdl->mpTrcFile, "%s: NiRead failed for hdl %d (rc=%d)\n", name, hdl, rc);
        // Three codes tell the caller something about the connection or the call and pass
        // unchanged; the rest are folded into NIEINTERN.
        return rc == NIECONN_REFUSED || rc == NIECONN_BROKEN || rc == NIEINVAL ? rc : NIEINTERN;
    }
    // The length must be exactly 1, which also makes sure that buf[0] was filled before it is
    // read. The version is thus in 0 to 255.
    if (got != 1)
        return NI_FAIL(NIEINTERN, pHdl->mpTrcFile, NI_LINE_ERR, "%s: wrong data length received (%d; hdl %d)", name,
                       static_cast<int>(got), hdl);
    *pPeerVersion = buf[0];
    NI_HTRC(pHdl, 2, "%s: hdl %d peer version %d\n", name, hdl, buf[0]);
    return QOR_O_K;
}
