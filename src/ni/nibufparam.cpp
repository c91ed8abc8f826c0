// nibufparam.cpp - parameters of the buffered layer: the global heap
// warning limit (30) and a buffered handle's talk mode, buffering, out-queue
// state and limits, allocation function and message length (60 to 66).
// Each setter and getter says through *handled whether the number is its.
#include "ni/nibuf.h"

namespace {

// Indexed by the talk mode itself, so the order must follow the numeric values of the constants. A
// new mode needs an entry here as well as a place in the check of SetTalkmode.
const char *const kModeText[] = {"NI_MESG_IO", "NI_RAW_IO", "NI_ROUT_IO"};

// A handle with mTrace set has its lines written one level lower: a level 2 message goes out at
// level 1 and so already shows at a lower trace setting.
int HdlLevel(const NITAB *pHdl, int level) { return pHdl->mTrace ? level - 1 : level; }

// Despite the name this also reports values out of range; cond is the text of the condition that
// was found true.
NI_RC WrongType(const char *name, const char *cond) { return NI_PARAM_INVALID(name, cond); }

NI_RC SetTalkmode(NITAB *pHdl, NI_XHDL *x, const NI_PARAM_DATA *d, const char *name) {
    if (d->datatype != NI_DT_RAW)
        return WrongType(name, "pParamData->datatype != NI_DT_RAW");
    unsigned char mode = d->value.raw_val;
    // This check also guards the array access below: only a mode that passes it is used as an
    // index into kModeText.
    if (mode != NI_MESG_IO && mode != NI_ROUT_IO && mode != NI_RAW_IO)
        return WrongType(name, "pParamData->value.raw_val != NI_MESG_IO && pParamData->value.raw_val != NI_ROUT_IO "
                               "&& pParamData->value.raw_val != NI_RAW_IO");
    // The mode is stored at once even with a handshake running; only the trace text differs in
    // that case.
    x->mTalkmode = mode;
    // During a handshake the layer stays framed; the mode waits until then.
    NI_TRC(pHdl->mpTrcFile, HdlLevel(pHdl, 2), "%s: set talkmode of hdl %d to %s%s\n", name, pHdl->mHdl,
           kModeText[mode], x->mHandshake != 0 ? " (saved)" : "");
    return QOR_O_K;
}

// Buffering can only be switched off here: a value other than NI_BUFSTAT_OFF is refused before
// anything is changed.
NI_RC SetBufstatOff(NITAB *pHdl, NI_XHDL *x, const NI_PARAM_DATA *d, const char *name) {
    if (d->datatype != NI_DT_RAW)
        return WrongType(name, "pParamData->datatype != NI_DT_RAW");
    if (d->value.raw_val != NI_BUFSTAT_OFF)
        return WrongType(name, "pParamData->value.raw_val != NI_BUFSTAT_OFF");
    // From here on x must not be touched, which is why the trace line below takes its values from
    // pHdl and a constant.
    pHdl->mpOps->close(pHdl, x); // queues and input go with the extension
    NI_TRC(pHdl->mpTrcFile, HdlLevel(pHdl, 2), "%s: hdl %d, bufstat %d\n", name, pHdl->mHdl, NI_BUFSTAT_OFF);
    return QOR_O_K;
}

NI_RC SetAllocFunc(NITAB *pHdl, NI_XHDL *x, const NI_PARAM_DATA *d, const char *name) {
    if (d->datatype != NI_DT_ALLOCFUNC)
        return WrongType(name, "pParamData->datatype != NI_DT_ALLOCFUNC");
    // No function at all would be called on the next input: the default.
    x->mpAllocFunc = d->value.allocfunc_val != nullptr ? d->value.allocfunc_val : NiBufAlloc;
    // Traces the function stored, not the one passed, so a null argument shows up as the address
    // of NiBufAlloc.
    NI_TRC(pHdl->mpTrcFile, HdlLevel(pHdl, 2), "%s: set alloc function for hdl %d to %p\n", name, pHdl->mHdl,
           reinterpret_cast<void *>(x->mpAllocFunc));
    return QOR_O_K;
}

// Shared by the three limits of a handle: the caller picks the target through field and names it
// for the trace through what. On a wrong datatype the old limit stays.
NI_RC SetLimit(NITAB *pHdl, uint32_t *field, const NI_PARAM_DATA *d, const char *name, const char *what) {
    if (d->datatype != NI_DT_UINT)
        return WrongType(name, "pParamData->datatype != NI_DT_UINT");
    *field = d->value.uint_val;
    NI_TRC(pHdl->mpTrcFile, HdlLevel(pHdl, 3), "%s: set %s for hdl %d to %d\n", name, what, pHdl->mHdl,
           static_cast<int>(*field));
    return QOR_O_K;
}

// Gives 0 without a queue, 1 when a queue exists and mOutProgress is set, and 2 when a queue
// exists but mOutProgress is 0. Setting NIHP_BUF_OUTQUEUE_STAT clears mOutProgress, so a later 2
// means that no progress was noted since that reset.
unsigned char OutQueueStat(const NI_XHDL *x) {
    if (x->mpOutQueue == nullptr)
        return 0;
    return x->mOutProgress != 0 ? 1 : 2;
}

} // namespace

// A number that belongs elsewhere also returns QOR_O_K, so the caller has to look at *handled and
// not at the return code alone. A known number with a wrong datatype returns an error with
// *handled still 1.
NI_RC NiBufISetParam(const NI_PARAM_DATA *d, unsigned char *handled) {
    const char *name = "NiBufISetParam";
    *handled = 1;
    if (d->param != NIP_BUF_WARN_HEAPSIZE) {
        *handled = 0;
        return QOR_O_K;
    }
    if (d->datatype != NI_DT_UINT)
        return WrongType(name, "pParamData->datatype != NI_DT_UINT");
    // One value for the whole process, not one per handle.
    nibufp_warnUserHeapSize = d->value.uint_val;
    NI_TRC(tf, 2, "%s: set max heap to %d\n", name, static_cast<int>(nibufp_warnUserHeapSize));
    return QOR_O_K;
}

NI_RC NiBufIGetParam(NI_PARAM_DATA *d, unsigned char *handled) {
    *handled = 1;
    if (d->param != NIP_BUF_WARN_HEAPSIZE) {
        *handled = 0;
        return QOR_O_K;
    }
    // The datatype is an output of the getters: they set it together with the union member they
    // fill, so the caller only has to supply param.
    d->datatype = NI_DT_UINT;
    d->value.uint_val = nibufp_warnUserHeapSize;
    return QOR_O_K;
}

// Picks the setter by number; the helpers check datatype and value themselves, so *handled stays 1
// even when they refuse the data.
NI_RC NiBufISetHdlParam(NITAB *pHdl, NI_XHDL *x, const NI_PARAM_DATA *d, unsigned char *handled) {
    const char *name = "NiBufISetHdlParam";
    *handled = 1;
    switch (d->param) {
    case NIHP_BUF_TALKMODE:
        return SetTalkmode(pHdl, x, d, name);
    // After success the extension is closed, and the caller must not use x again.
    case NIHP_BUFSTAT:
        return SetBufstatOff(pHdl, x, d, name);
    // Setting this parameter means resetting it: neither the datatype nor the value in d is looked
    // at. Without a queue there is nothing to reset, as OutQueueStat answers 0 then anyway.
    case NIHP_BUF_OUTQUEUE_STAT:
        if (x->mpOutQueue != nullptr)
            x->mOutProgress = 0;
        return QOR_O_K;
    case NIHP_BUF_ALLOCFUNC:
        return SetAllocFunc(pHdl, x, d, name);
    case NIHP_BUF_MAXQUEUE:
        return SetLimit(pHdl, &x->mMaxUserQueLen, d, name, "max queue");
    case NIHP_BUF_WARNQUEUE:
        return SetLimit(pHdl, &x->mWarnUserQueLen, d, name, "warn queue");
    case NIHP_BUF_MAXMSGLEN:
        return SetLimit(pHdl, &x->mMaxMsgLen, d, name, "max message length");
    default:
        *handled = 0;
        return QOR_O_K;
    }
}

// NIHP_BUFSTAT can be set but has no case here, so asking for it comes back with *handled 0.
NI_RC NiBufIGetHdlParam(NITAB *, NI_XHDL *x, NI_PARAM_DATA *d, unsigned char *handled) {
    *handled = 1;
    switch (d->param) {
    case NIHP_BUF_TALKMODE:
        d->datatype = NI_DT_RAW;
        d->value.raw_val = x->mTalkmode;
        return QOR_O_K;
    case NIHP_BUF_OUTQUEUE_STAT:
        d->datatype = NI_DT_RAW;
        d->value.raw_val = OutQueueStat(x);
        return QOR_O_K;
    case NIHP_BUF_ALLOCFUNC:
        d->datatype = NI_DT_ALLOCFUNC;
        d->value.allocfunc_val = x->mpAllocFunc;
        return QOR_O_K;
    case NIHP_BUF_MAXQUEUE:
    case NIHP_BUF_WARNQUEUE:
    case NIHP_BUF_MAXMSGLEN:
        d->datatype = NI_DT_UINT;
        // The last branch stands for NIHP_BUF_MAXMSGLEN without testing for it. A further case
        // label above would silently return mMaxMsgLen unless it gets a branch of its own.
        d->value.uint_val = d->param == NIHP_BUF_MAXQUEUE    ? x->mMaxUserQueLen
                            : d->param == NIHP_BUF_WARNQUEUE ? x->mWarnUserQueLen
                                                             : x->mMaxMsgLen;
        return QOR_O_K;
    default:
        *handled = 0;
        return QOR_O_K;
    }
}
