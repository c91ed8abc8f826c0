// nibufext.cpp - the buffered layer's external hook points: a function
// called when the library ends, a function offered the control opcodes the
// layer does not know, and a handle's security extension that transforms
// its messages on the way in and out.
#include <cstring>

#include "base/err/err.h"
#include "ni/nibuf.h"

NIBUF_EXT_EXIT_FUNC pExtExitFunc;
NIBUF_EXT_OPCODE_FUNC pExtProcOpCodeFunc;

namespace {

constexpr unsigned char kCtlText[9] = {'N', 'I', '_', 'R', 'T', 'E', 'R', 'R', 0};

// How a refused installation is written: an error line, a level-3 line or
// nothing.
enum class RefusalLine { ERROR, TRACE, NONE };

NI_RC SetExtFuncs(const char *name, NIBUF_EXT_EXIT_FUNC exitFunc, NIBUF_EXT_OPCODE_FUNC opcodeFunc, CTRC_HDL trc,
                  RefusalLine line) {
    if (pExtExitFunc == nullptr && pExtProcOpCodeFunc == nullptr) {
        pExtExitFunc = exitFunc;
        pExtProcOpCodeFunc = opcodeFunc;
        return QOR_O_K;
    }
    NI_FAIL(NIECALL, trc, NI_LINE_NONE, "%s: external functions already set", name);
    void *exitPtr = reinterpret_cast<void *>(pExtExitFunc);
    void *opcodePtr = reinterpret_cast<void *>(pExtProcOpCodeFunc);
    if (line == RefusalLine::ERROR)
        NI_ERR(trc, "%s: external functions already set (%p;%p)\n", name, exitPtr, opcodePtr);
    else if (line == RefusalLine::TRACE)
        NI_TRC(trc, 3, "%s: external functions already set (%p;%p)\n", name, exitPtr, opcodePtr);
    return NIECALL;
}

// In talk mode NI_ROUT_IO a router's keep-alive and error messages pass
// the extension unchanged.
bool RouterMessage(NITAB *pHdl, const NIBUFFER *msg) {
    const char *name = "NiBufIIn";
    if (msg->len == NI_KEEPALIVE_LEN && std::memcmp(msg->data, NI_PING_MSG, NI_KEEPALIVE_LEN) == 0) {
        NI_TRC(pHdl->mpTrcFile, 3, "%s: NI_PING detected on hdl %d\n", name, pHdl->mHdl);
        return true;
    }
    if (msg->len >= NI_CTL_MIN_LEN && std::memcmp(msg->data, kCtlText, sizeof kCtlText) == 0) {
        NI_TRC(pHdl->mpTrcFile, 3, "%s: error message detected on hdl %d\n", name, pHdl->mHdl);
        return true;
    }
    return false;
}

} // namespace

NI_RC NiBufISetExtFunc(NIBUF_EXT_EXIT_FUNC exitFunc, NIBUF_EXT_OPCODE_FUNC opcodeFunc, CTRC_HDL trc) {
    return SetExtFuncs("NiBufISetExtFunc", exitFunc, opcodeFunc, trc, RefusalLine::ERROR);
}

NI_RC NiBufISetExtFunc2(NIBUF_EXT_EXIT_FUNC exitFunc, NIBUF_EXT_OPCODE_FUNC opcodeFunc, CTRC_HDL trc,
                        unsigned char traceOn) {
    return SetExtFuncs("NiBufISetExtFunc2", exitFunc, opcodeFunc, trc,
                       traceOn == 1 ? RefusalLine::TRACE : RefusalLine::NONE);
}

NIBUF_EXT *NiBufIGetExt(NI_XHDL *x) { return &x->mExt; }

const char *NiBufIGetExtText(const NI_XHDL *x) { return x->mExt.mpExtFuncs != nullptr ? "VEXL" : nullptr; }

NI_RC NiBufIExtIn(NITAB *pHdl, NI_XHDL *x, int timeout, bool *consumed) {
    *consumed = false;
    NIBUFFER *msg = x->mpFragIn;
    if (x->mTalkmode == NI_ROUT_IO && RouterMessage(pHdl, msg))
        return QOR_O_K;
    unsigned char *out = nullptr;
    uint32_t outLen = 0;
    NI_RC rc = x->mExt.mpExtFuncs->in(pHdl, x, x->mExt.mpExtData, msg->data, msg->len, timeout, &out, &outLen);
    if (rc == NIEOPCODE) {
        NiBufFree(&x->mpFragIn);
        *consumed = true;
        return QOR_O_K;
    }
    if (rc != QOR_O_K)
        return rc;
    return NiBufICopyTo(pHdl, x, &x->mpFragIn, out, outLen);
}
