// nibufctl.cpp - control messages inside a message-mode connection: the
// keep-alive answers, and "NI_RTERR" messages that carry an error with its
// error information, ask for or give the NI version, or drive the passing
// of a handle.  Layout (big-endian): "NI_RTERR", 0, version, opcode, 0,
// return code (4), L (4), L bytes of error information, D bytes of data,
// a 4-byte trailer.
#include <cstdlib>
#include <cstring>

#include "base/err/err.h"
#include "ni/nibuf.h"

namespace {

// The closing zero is one of the nine bytes copied and compared, so the version follows directly
// at byte 9.
constexpr unsigned char kCtlText[9] = {'N', 'I', '_', 'R', 'T', 'E', 'R', 'R', 0};
constexpr unsigned char kOpcodeVersion = 28; // writers above this send an opcode
constexpr uint32_t kTrailerLen = 4;

// An unbuffered handle with a message partly written sends nothing between.
bool WriteInProgress(NITAB *pHdl, NI_XHDL *x, const char *name, const char *what) {
    // A handle with an extension sends through its out-queue, so the pending count matters just
    // for a plain handle. There a control message written now would land in the middle of the
    // unfinished one. The callers drop their answer in that case and still report the received
    // message as consumed.
    if (x != nullptr || pHdl->con.mPendDataLenToWrite == 0)
        return false;
    NI_WARN(pHdl->mpTrcFile, "%s: hdl %d mPendDataLenToWrite > 0 (%d), do not send %s\n", name, pHdl->mHdl,
            static_cast<int>(pHdl->con.mPendDataLenToWrite), what);
    return true;
}

// The code an error message carried.  The peer chooses it: only the NI
// table's named failure codes (and 0) pass; anything else, a positive code
// above all, would read as success or as a count, and becomes NIEINTERN.
NI_RC PeerCode(int32_t code) {
    // A peer sending 5 yields NIEINTERN, and so does a negative number that the table does not
    // name.
    if (code == 0 || (code < 0 && NiIIsNamedCode(code)))
        return code;
    return NIEINTERN;
}

// The NI_FAIL comes first because NiBufISendErr sends the error record that is current at that
// moment. NIEOPCODE results whether the answer went out or had to be dropped; a failed send gives
// NIEINTERN.
NI_RC UnknownOpcode(NITAB *pHdl, NI_XHDL *x, const char *name, unsigned char opcode) {
    NI_FAIL(NIEVERSION, tf, NI_LINE_NONE, "%s: unknown opcode %d received", name, opcode);
    NI_ERR(pHdl->mpTrcFile, "%s: unknown opcode %d received (hdl %d)\n", name, opcode, pHdl->mHdl);
    if (WriteInProgress(pHdl, x, name, "ERROR-INFO"))
        return NIEOPCODE;
    NI_RC rc = NiBufISendErr(pHdl, x, 0, NIEVERSION);
    if (rc != QOR_O_K) {
        NI_ERR(pHdl->mpTrcFile, "%s: NiBufISendErr failed (rc=%d)\n", name, rc);
        return NIEINTERN;
    }
    return NIEOPCODE;
}

// Both texts are consumed, hence the zero length. NIEOPCODE means there is nothing to deliver,
// while NIEPING reports that the PONG a check was waiting for has come. IsKeepAlive must have
// matched before, since whatever is not a PING is taken here for a PONG.
NI_RC KeepAlive(NITAB *pHdl, NI_XHDL *x, const unsigned char *msg, uint32_t *len) {
    const char *name = "NiBufIProcMsg";
    *len = 0;
    if (std::memcmp(msg, NI_PING_MSG, NI_KEEPALIVE_LEN) == 0) {
        NI_TRC(pHdl->mpTrcFile, 2, "%s: hdl %d received NI_PING, reply NI_PONG\n", name, pHdl->mHdl);
        if (WriteInProgress(pHdl, x, name, "PONG"))
            return NIEOPCODE;
        NI_RC rc = NiICheck(pHdl, 0, NI_CHECK_PONG, nullptr);
        if (rc != QOR_O_K) {
            NI_ERR(pHdl->mpTrcFile, "%s: NiICheck failed (rc=%d)\n", name, rc);
            return rc;
        }
        return NIEOPCODE;
    }
    NI_CON_PART &c = pHdl->con;
    if (c.mCheckStat == 1) {
        NI_TRC(pHdl->mpTrcFile, 2, "%s: hdl %d received NI_PONG, check o.k.\n", name, pHdl->mHdl);
        // Clearing the state makes the answer count once: a second PONG without a new check ends
        // in NIEOPCODE.
        c.mCheckStat = 0;
        return NIEPING;
    }
    if (c.mCheckStat == 2) {
        c.mCheckWaitCount += 1;
        NI_TRC(pHdl->mpTrcFile, 2, "%s: hdl %d received NI_PONG: wait_count: %d\n", name, pHdl->mHdl,
               static_cast<int>(c.mCheckWaitCount));
    } else {
        NI_TRC(pHdl->mpTrcFile, 2, "%s: hdl %d received NI_PONG\n", name, pHdl->mHdl);
    }
    return NIEOPCODE;
}

// The length is tested first, so memcmp does not read past a shorter message, and a longer one
// that merely begins with the text is not taken for a keep-alive.
bool IsKeepAlive(const unsigned char *msg, uint32_t len) {
    return len == NI_KEEPALIVE_LEN &&
           (std::memcmp(msg, NI_PING_MSG, len) == 0 || std::memcmp(msg, NI_PONG_MSG, len) == 0);
}

NI_RC SendBytes(NITAB *pHdl, NI_XHDL *x, const unsigned char *msg, uint32_t len, int timeout) {
    // Without an extension there is no queue to keep the message, so NIETIMEOUT goes back to the
    // caller unchanged.
    if (x == nullptr) {
        uint32_t written = 0;
        return NiIWrite(pHdl, msg, len, timeout, NI_MESG_IO, &written);
    }
    NI_RC rc = NiBufIPrivWrite(pHdl, x, nullptr, msg, len, timeout);
    return rc == NIETIMEOUT ? QOR_O_K : rc; // queued
}

// A buffered handle talking raw outside a handshake cannot carry messages.
NI_RC CheckTalkmode(NITAB *pHdl, NI_XHDL *x, const char *name) {
    if (x == nullptr || x->mTalkmode != NI_RAW_IO || x->mHandshake != 0)
        return QOR_O_K;
    return NI_FAIL(NIEINVAL, pHdl->mpTrcFile, NI_LINE_ERR, "%s: invalid talkmode of hdl %d", name, pHdl->mHdl);
}

} // namespace

const unsigned char NI_PING_MSG[NI_KEEPALIVE_LEN] = {'N', 'I', '_', 'P', 'I', 'N', 'G', 0};
const unsigned char NI_PONG_MSG[NI_KEEPALIVE_LEN] = {'N', 'I', '_', 'P', 'O', 'N', 'G', 0};

// Turns the current error record into a control message and sends it. rc is what the peer reads in
// the return code field; the result of the sending itself is the function's own return value. A
// record must exist, because a failing ErrGetAttr ends the call before anything is built.
NI_RC NiBufISendMsg2(NITAB *pHdl, NI_XHDL *x, int timeout, NI_RC rc, unsigned char opcode, const void *data,
                     uint32_t len) {
    const char *name = "NiBufISendMsg2";
    char *record = nullptr;
    uint32_t recordLen = 0;
    ERR_RC erc = ErrGetAttr(&record, &recordLen);
    if (erc != ERR_OK) {
        NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: ErrGetAttr failed (rc=%d)", name, erc);
        NI_ERR(pHdl->mpTrcFile, "%s: ErrGetAttr failed (rc=%d) for hdl %d\n", name, erc, pHdl->mHdl);
        return NIEINTERN;
    }
    // Twice the record length is the room granted to the network form, and the same bound goes to
    // ErrCpIntToNet below. The length sent is computed later from the size really written.
    size_t size = 2 * static_cast<size_t>(recordLen) + len + NI_CTL_MIN_LEN;
    // The zeroed memory supplies byte 11 of the header, which no later line sets.
    auto *msg = static_cast<unsigned char *>(std::calloc(1, size));
    if (msg == nullptr) {
        NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: malloc failed for %d bytes", name, static_cast<int>(size));
        NI_SYSERR(pHdl->mpTrcFile, "%s: malloc failed for %d bytes (hdl %d)\n", name, static_cast<int>(size),
                  pHdl->mHdl);
        return NIEINTERN;
    }
    std::memcpy(msg, kCtlText, sizeof kCtlText);
    msg[9] = NI_VERSION;
    msg[10] = opcode;
    SiPutBE32(msg + 12, static_cast<uint32_t>(rc));
    size_t infoLen = 0;
    ErrCpIntToNet(msg + NI_CTL_HDR_LEN, &infoLen, 2 * static_cast<size_t>(recordLen));
    // Clearing before CheckTalkmode and the send matters: error information those steps record
    // stays for the caller, whereas a later clear would wipe it.
    ErrClear(); // the information travels to the peer now
    if ((opcode == NIOP_VERSION_REQUEST || opcode == NIOP_VERSION_REPLY) && len == 0)
        infoLen = 0; // no information with a version message
    SiPutBE32(msg + 16, static_cast<uint32_t>(infoLen));
    // Callers without data pass a null pointer, which memcpy must not get.
    if (len > 0)
        std::memcpy(msg + NI_CTL_HDR_LEN + infoLen, data, len);
    // With the 20 header bytes of the layout, 50 bytes of information and 4 of data, the total is
    // 20 + 50 + 4 + 4 = 78.
    uint32_t total = static_cast<uint32_t>(NI_CTL_HDR_LEN + infoLen + len + kTrailerLen);
    NI_RC result = CheckTalkmode(pHdl, x, name);
    if (result == QOR_O_K)
        result = SendBytes(pHdl, x, msg, total, timeout);
    if (result != QOR_O_K)
        NI_ERR(pHdl->mpTrcFile, "%s: send for hdl %d failed (rc=%d)\n", name, pHdl->mHdl, result);
    std::free(msg);
    return result;
}

// The NI_FAIL here does not signal a failure; it creates the error record that NiBufISendMsg2
// needs to start from.
NI_RC NiBufISendMsg(NITAB *pHdl, NI_XHDL *x, int timeout, unsigned char opcode, const void *data, uint32_t len) {
    const char *name = "NiBufISendMsg";
    NI_FAIL(NIEVERSION, tf, NI_LINE_NONE, "%s: local hdl %d", name, pHdl->mHdl);
    NI_TRC(pHdl->mpTrcFile, 2, "%s: send opCode %d to hdl %d (dataLen=%d)\n", name, opcode, pHdl->mHdl,
           static_cast<int>(len));
    return NiBufISendMsg2(pHdl, x, timeout, NIEVERSION, opcode, data, len);
}

NI_RC NiBufISendErr(NITAB *pHdl, NI_XHDL *x, int timeout, NI_RC rc) {
    const char *name = "NiBufISendErr";
    // NiBufISendMsg2 cannot work without a record, so a general one is made when the caller set
    // none.
    if (!ErrIsAInfo()) {
        NI_FAIL(NIEINTERN, tf, NI_LINE_NONE, "%s: error in hdl %d", name, pHdl->mHdl);
        NI_TRC(pHdl->mpTrcFile, 2, "%s: no errInfo set for hdl %d\n", name, pHdl->mHdl);
    }
    // Nothing is sent but the result is success, and the current error record stays in place
    // because the ErrClear in NiBufISendMsg2 is not reached.
    if (x != nullptr && x->mStat == NI_BUFSTAT_ERR) {
        NI_TRC(pHdl->mpTrcFile, 2, "%s: hdl %d already in Error state, skip sending errinfo\n", name, pHdl->mHdl);
        return QOR_O_K;
    }
    NI_TRC(pHdl->mpTrcFile, 2, "%s: send ni-error rc %d to hdl %d\n", name, rc, pHdl->mHdl);
    return NiBufISendMsg2(pHdl, x, timeout, rc, NIOP_ERROR, nullptr, 0);
}

// Needs a handle with an extension, as x is read at once. On a handle in error state the saved
// error is returned instead of a write.
NI_RC NiBufIWriteUserMsg(NITAB *pHdl, NI_XHDL *x, const void *data, uint32_t len, int timeout) {
    if (x->mStat == NI_BUFSTAT_ERR)
        return NiBufICheckError(pHdl, x);
    NI_RC rc = CheckTalkmode(pHdl, x, "NiBufIWriteUserMsg");
    return rc != QOR_O_K ? rc : SendBytes(pHdl, x, static_cast<const unsigned char *>(data), len, timeout);
}

// Sorts a received message. QOR_O_K with *len unchanged means ordinary data, with *len 1 a version
// reply whose version now stands in msg[0]. NIEOPCODE means the message was consumed, and an error
// sent by the peer is then found in *peerRc, not in the return value.
NI_RC NiBufIProcMsg(NITAB *pHdl, NI_XHDL *x, unsigned char *msg, uint32_t *len, NI_RC *peerRc,
                    unsigned char *peerVersion) {
    const char *name = "NiBufIProcMsg";
    *peerRc = QOR_O_K;
    if (IsKeepAlive(msg, *len))
        return KeepAlive(pHdl, x, msg, len);
    if (*len < NI_CTL_MIN_LEN || std::memcmp(msg, kCtlText, sizeof kCtlText) != 0)
        return QOR_O_K;
    NI_TRC(pHdl->mpTrcFile, 3, "%s: message detected\n", name);
    uint32_t infoLen = SiGetBE32(msg + 16);
    // The length check above keeps the subtraction from wrapping. By the layout the minimum is 24,
    // so a 30-byte message may claim at most 6 bytes of information; with 7 it is passed on as
    // data.
    if (infoLen > *len - NI_CTL_MIN_LEN) {
        NI_ERR(pHdl->mpTrcFile, "%s: invalid error-msg received (%d>%d)\n", name, static_cast<int>(infoLen),
               static_cast<int>(*len - NI_CTL_MIN_LEN));
        return QOR_O_K;
    }
    unsigned char version = msg[9];
    if (peerVersion != nullptr)
        *peerVersion = version;
    // A writer at version 28 has no opcode byte, so its message is read as an error; from 29 on
    // byte 10 decides.
    unsigned char opcode = version > kOpcodeVersion ? msg[10] : NIOP_ERROR;
    const unsigned char *data = msg + NI_CTL_HDR_LEN + infoLen;
    uint32_t dataLen = *len - NI_CTL_MIN_LEN - infoLen;
    uint32_t wholeLen = *len;
    if (opcode == NIOP_ERROR) {
        *len = 0;
        ErrCpNetToInt(msg + NI_CTL_HDR_LEN, infoLen);
        // The cast restores the sign: 0xFFFFFFFB on the wire becomes -5.
        int32_t code = static_cast<int32_t>(SiGetBE32(msg + 12));
        *peerRc = PeerCode(code);
        NI_ERR(pHdl->mpTrcFile, "%s: hdl %d received rc=%d (%s) from peer\n", name, pHdl->mHdl, code,
               NiIIsNamedCode(code) ? NiErrStr(code) : NI_ERROR_STR);
        return NIEOPCODE;
    }
    *len = 0;
    NI_TRC(pHdl->mpTrcFile, 2, "%s: hdl %d processing opcode %d (len=%d; vers=%d)\n", name, pHdl->mHdl, opcode,
           static_cast<int>(infoLen), version);
    switch (opcode) {
    case NIOP_VERSION_REQUEST: {
        if (WriteInProgress(pHdl, x, name, "VERSION"))
            return NIEOPCODE;
        NI_RC rc = NiBufISendMsg(pHdl, x, 0, NIOP_VERSION_REPLY, nullptr, 0);
        if (rc != QOR_O_K) {
            NI_ERR(pHdl->mpTrcFile, "%s: NiBufISendMsg failed (rc=%d)\n", name, rc);
            return rc;
        }
        return NIEOPCODE;
    }
    case NIOP_VERSION_REPLY:
        // A reply nobody asked for is swallowed. Resetting the flag treats a repeated reply the
        // same way.
        if (pHdl->con.mVersionRequested != 1)
            return NIEOPCODE;
        pHdl->con.mVersionRequested = 0;
        msg[0] = version;
        *len = 1;
        return QOR_O_K;
    default:
        break;
    }
    // Handles pass only over a Unix-domain connection of this host: over
    // any other a request is an unknown opcode and changes nothing.
    if (x != nullptr && x->mSendHdlPossible == 1) {
        if (opcode == NIOP_PASS_PID)
            return NiBufIPassPid(pHdl, x, data, dataLen);
        if (opcode == NIOP_PASS_DONE)
            return NiBufIPassDone(pHdl, x);
        if (opcode == NIOP_PASS_REQUEST)
            return NiBufIPassRequest(pHdl, x, data, dataLen);
    }
    // The hook answers NIEINVAL for an opcode it does not handle, which leads on to UnknownOpcode.
    // On QOR_O_K the full length is restored, so the message is delivered with its header; other
    // codes go back with length 0.
    if (x != nullptr && pExtProcOpCodeFunc != nullptr) {
        NI_RC rc = pExtProcOpCodeFunc(pHdl, x, opcode, 0, data, dataLen);
        if (rc == QOR_O_K)
            *len = wholeLen; // delivered as data
        if (rc != NIEINVAL)
            return rc;
    }
    return UnknownOpcode(pHdl, x, name, opcode);
}
