// nisslio.cpp - the running SSL session of a handle: pending SSL output and
// input pushed and taken without data (which is how a non-blocking
// handshake advances), the check that advances a handshake in the
// directions its state waits for, the message reads and writes that report
// the state, and the copy of a session's error into the error information.
#include "base/err/err.h"
#include "ni/nibuf.h"
#include "nissl/nissl.h"

namespace {

// Each step of a handshake advanced by the check waits at most this long.
constexpr int kCheckStepTimeout = 1;

void SetOut(unsigned char *sslState, unsigned char value) {
    if (sslState != nullptr)
        *sslState = value;
}

// The end of a pending call: the state follows the session; a failure is
// recorded with the session's own error.
NI_RC PendingResult(NITAB *pHdl, const char *name, bool write, SSSL_IO_STATE io, SSSL_RC sslRc) {
    // The state is stored before the result is judged, because the return at the end reads the
    // connected bit from the handle and not from sslRc.
    NiISSLSetState(pHdl, io, sslRc, 0, name, __LINE__);
    // SSSLRC_EWOULDBLOCK is no failure here: it only says that the session still has to wait, so
    // it takes the same way out as success.
    if (sslRc != QOR_O_K && sslRc != SSSLRC_EWOULDBLOCK) {
        if (write)
            NI_TRC(pHdl->mpTrcFile, 1, "%s: QorSSLWriteNB failed, rc=%d, %s\n", name, sslRc, QorSSLErrorName(sslRc));
        else
            NI_TRC(pHdl->mpTrcFile, 1, "%s: hdl %d QorSSLReadNB(0) rc=%d, %s\n", name, pHdl->mHdl, sslRc,
                   QorSSLErrorName(sslRc));
        NiISetSslErrorInErrInfo(pHdl, __LINE__);
        return NiISSLtoNiErr(sslRc);
    }
    // The connected bit alone decides. A would-block result on a connected session still gives
    // QOR_O_K, and a successful call that leaves the handshake unfinished gives NIETIMEOUT.
    return (pHdl->mSSLState & NI_SSL_CONNECTED) != 0 ? QOR_O_K : NIETIMEOUT;
}

// Both pending calls run this before PendingResult, so "ssl" shows the handle's state before the
// result is applied, while "state" shows the IO state the SSL call has just reported.
void TracePending(NITAB *pHdl, const char *name, const char *caller, unsigned line, int timeout, SSSL_RC sslRc,
                  SSSL_IO_STATE io) {
    NI_HTRC(pHdl, 2, "%s: hdl %d [%s %u] ssl %x (to %u rc %d state %x)\n", name, pHdl->mHdl, caller, line,
            pHdl->mSSLState, static_cast<unsigned>(timeout), sslRc, io);
}

// A result of a pending call that is neither done nor "still running".
NI_RC InvalidState(NITAB *pHdl, const char *name, NI_RC rc) {
    NI_TRC(pHdl->mpTrcFile, 1, "%s: hdl %d got invalid state from SSL layer rc = %d\n", name, pHdl->mHdl, rc);
    return rc;
}

// A connected session waiting to write: a buffered handle whose out-queue
// is empty has nothing that would push the output, so it is pushed here.
NI_RC DataPhaseWait(NITAB *pHdl, const char *name, const char *caller, unsigned line) {
    // An unbuffered handle has no mpXhdl and is left alone. So is a buffered handle with queued
    // output.
    bool idleBuffered = pHdl->mpXhdl != nullptr && pHdl->mpXhdl->mpOutQueue == nullptr;
    if ((pHdl->mSSLState & NI_SSL_WRITE_WAIT) == 0 || !idleBuffered)
        return QOR_O_K;
    NI_RC rc = NiISSLWritePending(pHdl, kCheckStepTimeout, caller, line);
    return rc == QOR_O_K || rc == NIETIMEOUT ? rc : InvalidState(pHdl, name, rc);
}

bool Waits(const NITAB *pHdl) { return (pHdl->mSSLState & (NI_SSL_READ_WAIT | NI_SSL_WRITE_WAIT)) != 0; }

bool Connected(const NITAB *pHdl) { return (pHdl->mSSLState & NI_SSL_CONNECTED) != 0; }

bool SslActive(const NITAB *pHdl) { return (pHdl->mSSLState & NI_SSL_ACTIVE) != 0; }

// One step of a running handshake in the directions it waits for.
NI_RC HandshakeStep(NITAB *pHdl, const char *name, const char *caller, unsigned line) {
    // Output goes first, and NIETIMEOUT from it is normal progress, so the read direction still
    // gets its turn.
    if ((pHdl->mSSLState & NI_SSL_WRITE_WAIT) != 0) {
        NI_RC rc = NiISSLWritePending(pHdl, kCheckStepTimeout, caller, line);
        if (rc != QOR_O_K && rc != NIETIMEOUT)
            return InvalidState(pHdl, name, rc);
    }
    // The state is read afresh, since the write above may have changed it: a handshake that waited
    // only to write and now waits to read is served in this same call.
    if ((pHdl->mSSLState & NI_SSL_READ_WAIT) != 0) {
        NI_RC rc = NiISSLReadPending(pHdl, kCheckStepTimeout, caller, line);
        if (rc != QOR_O_K && rc != NIETIMEOUT)
            return InvalidState(pHdl, name, rc);
    }
    // QOR_O_K says only that no step failed. The caller has to test the connected bit to learn
    // whether the handshake is done.
    return QOR_O_K;
}

} // namespace

NI_RC NiISSLWritePending(NITAB *pHdl, int timeout, const char *caller, unsigned line) {
    const char *name = "NiISSLWritePending";
    SSSL_IO_STATE io = 0;
    int32_t written = 0;
    // A null buffer with length 0 offers no data of the caller, so the session works only on its
    // own pending output. The handle must already have a session, as neither it nor the session is
    // checked here.
    SSSL_RC sslRc = QorSSLWriteNB(pHdl->con.mSSLHandle, nullptr, 0, 0, timeout, &io, &written);
    TracePending(pHdl, name, caller, line, timeout, sslRc, io);
    return PendingResult(pHdl, name, true, io, sslRc);
}

NI_RC NiISSLReadPending(NITAB *pHdl, int timeout, const char *caller, unsigned line) {
    const char *name = "NiISSLReadPending";
    SSSL_IO_STATE io = 0;
    int32_t got = 0;
    uint8_t more = 0;
    // With no buffer there is nothing to deliver, so got and more are only there to satisfy the
    // call and are dropped.
    SSSL_RC sslRc = QorSSLReadNB(pHdl->con.mSSLHandle, nullptr, 0, 0, timeout, &more, &io, &got);
    TracePending(pHdl, name, caller, line, timeout, sslRc, io);
    return PendingResult(pHdl, name, false, io, sslRc);
}

// Sorts the handle by its state: no SSL or nothing pending returns at once, a connected session
// goes to DataPhaseWait, and a running handshake gets one step per waiting direction. The state is
// tested again after each step, because the pending calls change it.
NI_RC NiISSLCheckState(NITAB *pHdl, const char *caller, unsigned line) {
    const char *name = "NiISSLCheckState";
    if (pHdl == nullptr)
        return NI_PARAM_INVALID(name, "pHdl == NULL");
    if (!SslActive(pHdl)) {
        NI_TRC(pHdl->mpTrcFile, 2, "%s: no SSL active on hdl %d [%s %u]\n", name, pHdl->mHdl, caller, line);
        return QOR_O_K;
    }
    // The low four bits are compared as a whole, so another bit set among them sends the call on,
    // while higher bits are ignored.
    if ((pHdl->mSSLState & 0x0F) == (NI_SSL_ACTIVE | NI_SSL_CONNECTED)) {
        NI_TRC(pHdl->mpTrcFile, 3, "%s: no SSL event to process on hdl %d [%s %u]\n", name, pHdl->mHdl, caller, line);
        return QOR_O_K;
    }
    if (Connected(pHdl))
        return DataPhaseWait(pHdl, name, caller, line);
    NI_TRC(pHdl->mpTrcFile, 2, "%s: SSLState %x on hdl %d [%s %u]\n", name, pHdl->mSSLState, pHdl->mHdl, caller, line);
    // A handshake that names no direction gives the caller nothing to wait for. A push without
    // data makes the session report its state again, which may show a direction or a finished
    // handshake.
    if (!Waits(pHdl)) {
        NI_TRC(pHdl->mpTrcFile, 1, "%s: SSLState %x, hdl %d in HS no pending event, get SSL state [%s %u]\n", name,
               pHdl->mSSLState, pHdl->mHdl, caller, line);
        NI_RC rc = NiISSLWritePending(pHdl, kCheckStepTimeout, caller, line);
        if (rc != QOR_O_K && rc != NIETIMEOUT)
            return InvalidState(pHdl, name, rc);
        if (Connected(pHdl))
            return DataPhaseWait(pHdl, name, caller, line);
        // NIETIMEOUT here would leave the caller waiting for an event that no state bit names, so
        // the call ends with an error.
        if (!Waits(pHdl)) {
            NI_TRC(pHdl->mpTrcFile, 1,
                   "%s: SSLState %x, hdl %d still in HS no pending event, return NIESSL_ERROR [%s %u]\n", name,
                   pHdl->mSSLState, pHdl->mHdl, caller, line);
            return NIESSL_ERROR;
        }
    }
    NI_RC rc = HandshakeStep(pHdl, name, caller, line);
    if (rc != QOR_O_K)
        return rc;
    // The step may have finished the handshake and still left output waiting, which DataPhaseWait
    // then handles.
    if (Connected(pHdl))
        return DataPhaseWait(pHdl, name, caller, line);
    NI_TRC(pHdl->mpTrcFile, 2, "%s: SSLState %x on hdl %d handshake ongoing [%s %u]\n", name, pHdl->mSSLState,
           pHdl->mHdl, caller, line);
    return NIETIMEOUT;
}

NI_RC NiISetSslErrorInErrInfo(NITAB *pHdl, unsigned line) {
    const char *name = "NiISetSslErrorInErrInfo";
    if (pHdl == nullptr)
        return NI_PARAM_INVALID(name, "pHdl == NULL");
    if (pHdl->con.mSSLHandle == nullptr)
        return NI_PARAM_INVALID(name, "pHdl->con.mSSLHandle == SSSL_INVALID_HDL");
    int32_t sslRc = 0;
    const char *rcName = nullptr, *rcDesc = nullptr;
    // Error information is written only if the session can supply its last error. Otherwise it is
    // not touched, and the result is QOR_O_K all the same.
    if (QorSSLSessionLastError(pHdl->con.mSSLHandle, &sslRc, &rcName, &rcDesc, nullptr, nullptr) == QOR_O_K)
        ErrSet(NI_COMPNAME_STR, NI_VERSION, __FILE__, static_cast<int>(line), "%s", sslRc, "SSSL: %s", rcName, rcDesc);
    return QOR_O_K;
}

NI_RC NiWriteWithSslState(NI_HDL hdl, const void *data, int dataLen, int timeout, uint32_t *pWritten,
                          unsigned char *sslState) {
    const char *name = "NiWriteWithSslState";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    if (data == nullptr && dataLen != 0)
        return NI_PARAM_INVALID(name, "pData == NULL && dataLen != 0");
    // Must precede the casts to uint32_t below, where a length of -1 would become 4294967295.
    if (dataLen < 0)
        return NI_PARAM_INVALID(name, "dataLen < 0");
    if (pWritten != nullptr)
        *pWritten = 0;
    // Preset so that a later parameter error, a handle without SSL, or SSL going off during the
    // write reports 0.
    SetOut(sslState, 0);
    // A length of 0 counts as no data even with a buffer. Without SSL such a call goes on to the
    // ordinary write below.
    if (SslActive(pHdl) && (data == nullptr || dataLen == 0)) {
        NI_RC rc = NiISSLWritePending(pHdl, timeout, name, __LINE__);
        SetOut(sslState, pHdl->mSSLState);
        return rc;
    }
    // Checked only now because a pending call moves no data and may leave pWritten out.
    if (pWritten == nullptr)
        return NI_PARAM_INVALID(name, "pWritten == NULL");
    NI_RC rc = pHdl->mpXhdl != nullptr
                   ? pHdl->mpOps->write(pHdl, pHdl->mpXhdl, data, static_cast<uint32_t>(dataLen), timeout, pWritten)
                   : NiIWrite(pHdl, data, static_cast<uint32_t>(dataLen), timeout, NI_MESG_IO, pWritten);
    // The write itself can change the state, so it is read after the call. If SSL is no longer
    // active, the preset 0 stands.
    if (SslActive(pHdl))
        SetOut(sslState, pHdl->mSSLState);
    return rc;
}

NI_RC NiReadWithSslState(NI_HDL hdl, void *buf, int bufferLen, int timeout, uint32_t *pRead, unsigned char *sslState) {
    const char *name = "NiReadWithSslState";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    if (buf == nullptr && bufferLen != 0)
        return NI_PARAM_INVALID(name, "pBuffer == NULL && bufferLen != 0");
    if (bufferLen < 0)
        return NI_PARAM_INVALID(name, "bufferLen < 0");
    if (pRead != nullptr)
        *pRead = 0;
    SetOut(sslState, 0);
    // This is how a caller continues a handshake that waits for input: no message is read, and
    // NIETIMEOUT means that it should wait again as the returned state says.
    if (SslActive(pHdl) && (buf == nullptr || bufferLen == 0)) {
        NI_RC rc = NiISSLReadPending(pHdl, timeout, name, __LINE__);
        SetOut(sslState, pHdl->mSSLState);
        return rc;
    }
    if (pRead == nullptr)
        return NI_PARAM_INVALID(name, "pRead == NULL");
    // A buffered handle must be read through its own hook, while a plain one takes a whole message
    // from NiIReadMessage.
    NI_RC rc = pHdl->mpXhdl != nullptr
                   ? pHdl->mpOps->read(pHdl, pHdl->mpXhdl, buf, static_cast<uint32_t>(bufferLen), timeout, pRead)
                   : NiIReadMessage(pHdl, buf, static_cast<uint32_t>(bufferLen), timeout, pRead);
    if (SslActive(pHdl))
        SetOut(sslState, pHdl->mSSLState);
    return rc;
}
