// nisslstart.cpp - the start of a TLS session on a connected handle: a
// client session on an NI_CONNECTED handle, a server session on an
// NI_ACCEPTED one.  The session is made and configured, then its handshake
// is started without blocking beyond the caller's timeout; a handshake that
// still runs leaves the handle with the state that names what it waits
// for.  Any failure leaves the handle without SSL and without a session.
#include "nissl/nissl.h"

namespace {

// The roles of the SSL layer's sessions.
constexpr SSSL_ROLE_T kClient = 1, kServer = 2;

// What the start of a role needs beyond the handle.
struct StartArgs {
    const char *name;
    SSSL_ROLE_T role;
    SSSL_AUTH_T authType;
    const char *targetHost; // client only
    const char *matchParam; // client only, NULL: the layer's default
    CRED_HDL cred;
    int timeout;
};

void SetOut(unsigned char *sslState, unsigned char value) {
    if (sslState != nullptr)
        *sslState = value;
}

// A step of the configuration failed: its line, the mapped code, the
// session's error in the error information, and the handle without SSL.
NI_RC Fail(NITAB *pHdl, const StartArgs &a, const char *step, SSSL_RC sslRc) {
    NI_TRC(pHdl->mpTrcFile, 1, "%s: %s failed (%d, %s)\n", a.name, step, sslRc, QorSSLErrorName(sslRc));
    NI_RC rc = NiISSLtoNiErr(sslRc);
    if (pHdl->con.mSSLHandle != nullptr)
        NiISetSslErrorInErrInfo(pHdl, __LINE__);
    return rc;
}

// The session made, coupled to the handle's socket and given the target,
// the match rule and the credential.  QOR_O_K, or the SSL code of the step
// that failed with *step its name.
SSSL_RC Configure(NITAB *pHdl, const StartArgs &a, const char **step) {
    *step = "QorSSLSessionInit";
    SSSL_HDL session = nullptr;
    SSSL_RC rc = QorSSLSessionInit(&session, a.role, a.authType);
    if (rc != QOR_O_K)
        return rc;
    pHdl->con.mSSLHandle = session;
    NiISSLSetActive(pHdl, a.name, __LINE__);
    *step = "QorSSLSetSiSock";
    rc = QorSSLSetSiSock(session, &pHdl->con.mSocket);
    if (rc == QOR_O_K && a.role == kClient) {
        *step = "QorSSLSetTargetHostname";
        rc = QorSSLSetTargetHostname(session, a.targetHost);
        // Without a rule of the caller the layer's default (the name must
        // match) stays in force.
        if (rc == QOR_O_K && a.matchParam != nullptr) {
            *step = "QorSSLTargetMatchParam";
            rc = QorSSLTargetMatchParam(session, a.matchParam);
        }
    }
    if (rc == QOR_O_K && a.cred != nullptr) {
        NI_TRC(pHdl->mpTrcFile, 2, "%s: set QorSSLSetSessionCredHdl\n", a.name);
        *step = "QorSSLSetSessionCredHdl";
        rc = QorSSLSetSessionCredHdl(session, a.cred);
    }
    return rc;
}

// The handshake started; NIETIMEOUT while it runs.
NI_RC Handshake(NITAB *pHdl, const StartArgs &a, SSSL_RC *sslRc) {
    SSSL_IO_STATE io = 0;
    *sslRc = QorSSLSessionStartNB(pHdl->con.mSSLHandle, 0, a.timeout, &io);
    if (*sslRc != QOR_O_K && *sslRc != SSSLRC_EWOULDBLOCK)
        return NiISSLtoNiErr(*sslRc);
    NiISSLSetState(pHdl, io, *sslRc, 0, a.name, __LINE__);
    NI_HTRC(pHdl, 2, "<<< %s: hdl %d(SSLState %x) io_status: %s | %s (rc=%d)\n", a.name, pHdl->mHdl, pHdl->mSSLState,
            (io & SSSL_IO_NEED_READ) != 0 ? "SSSL_IO_NEED_READ" : "-",
            (io & SSSL_IO_NEED_WRITE) != 0 ? "SSSL_IO_NEED_WRITE" : "-", *sslRc);
    return *sslRc == SSSLRC_EWOULDBLOCK || (io & SSSL_IO_HANDSHAKE) != 0 ? NIETIMEOUT : QOR_O_K;
}

NI_RC Start(NITAB *pHdl, const StartArgs &a, unsigned char *sslState) {
    NI_STAT wanted = a.role == kClient ? NI_CONNECTED : NI_ACCEPTED;
    if (pHdl == nullptr)
        return NI_PARAM_INVALID(a.name, "pHdl == NULL");
    if (pHdl->mType != wanted)
        return NI_PARAM_INVALID(a.name,
                                wanted == NI_CONNECTED ? "pHdl->mType != NI_CONNECTED" : "pHdl->mType != NI_ACCEPTED");
    if ((pHdl->mSSLState & NI_SSL_CONNECTED) != 0)
        return NI_PARAM_INVALID(a.name, "pHdl->mSSLState & NI_SSL_CONNECTED");
    QorSSLSetTraceFile(pHdl->mpTrcFile);
    if (a.role == kClient)
        NI_HTRC(pHdl, 2, ">>> %s: hdl %d (SSLState %x)\n", a.name, pHdl->mHdl, pHdl->mSSLState);
    else
        NI_HTRC(pHdl, 2, ">>> %s: hdl %d\n", a.name, pHdl->mHdl);
    // A handshake started before and not finished is given up with its
    // session rather than left behind.  The session made now is the
    // handle's own, whoever was to end the one before: nobody else holds it.
    if ((pHdl->mSSLState & NI_SSL_ACTIVE) != 0)
        NiISSLStopOnConn(pHdl);
    pHdl->con.mSSLHandle = nullptr;
    pHdl->mSslNoSessionDoneOnCloseHandle = 0;

    NI_RC rc = NiISSLInit();
    SSSL_RC sslRc = QOR_O_K;
    if (rc == QOR_O_K) {
        const char *step = nullptr;
        sslRc = Configure(pHdl, a, &step);
        if (sslRc != QOR_O_K) {
            rc = Fail(pHdl, a, step, sslRc);
        } else {
            rc = Handshake(pHdl, a, &sslRc);
            if (rc != QOR_O_K && rc != NIETIMEOUT)
                rc = Fail(pHdl, a, "QorSSLSessionStartNB", sslRc);
        }
    }
    if (rc != QOR_O_K && rc != NIETIMEOUT) {
        NI_HTRC(pHdl, 2, "<<< %s: hdl %d (rc = %d, %s)\n", a.name, pHdl->mHdl, rc, NiErrStr(rc));
        NiISSLStopOnConn(pHdl);
        pHdl->con.mSSLHandle = nullptr;
        SetOut(sslState, 0);
        return rc;
    }
    SetOut(sslState, pHdl->mSSLState);
    return rc;
}

NITAB *CheckedHandle(NI_HDL hdl, const char *name) {
    NITAB *pHdl = nullptr;
    return NiICheckHdl(hdl, name, &pHdl) == QOR_O_K ? pHdl : nullptr;
}

NI_RC TraceBufResult(const NITAB *pHdl, const char *name, NI_RC rc) {
    NI_TRC(pHdl->mpTrcFile, 2, "<<< %s: hdl %d (%d, %s)\n", name, pHdl->mHdl, rc, NiErrStr(rc));
    return rc;
}

} // namespace

NI_RC NiISSLStartOnClientConn(NITAB *pHdl, const char *targetHost, const char *matchParam, SSSL_AUTH_T authType,
                              CRED_HDL cred, int timeout, unsigned char *sslState) {
    StartArgs a{"NiISSLStartOnClientConn", kClient, authType, targetHost, matchParam, cred, timeout};
    return Start(pHdl, a, sslState);
}

NI_RC NiISSLStartOnServerConn(NITAB *pHdl, SSSL_AUTH_T authType, int timeout, CRED_HDL cred, unsigned char *sslState) {
    StartArgs a{"NiISSLStartOnServerConn", kServer, authType, nullptr, nullptr, cred, timeout};
    return Start(pHdl, a, sslState);
}

NI_RC NiSSLStartOnClientConn(NI_HDL hdl, const char *targetHost, const char *matchParam, SSSL_AUTH_T authType,
                             CRED_HDL cred, int timeout, unsigned char *sslState) {
    NITAB *pHdl = CheckedHandle(hdl, "NiSSLStartOnClientConn");
    if (pHdl == nullptr)
        return NIEINVAL;
    return NiISSLStartOnClientConn(pHdl, targetHost, matchParam, authType, cred, timeout, sslState);
}

NI_RC NiSSLStartOnServerConn(NI_HDL hdl, SSSL_AUTH_T authType, int timeout, CRED_HDL cred, unsigned char *sslState) {
    NITAB *pHdl = CheckedHandle(hdl, "NiSSLStartOnServerConn");
    if (pHdl == nullptr)
        return NIEINVAL;
    return NiISSLStartOnServerConn(pHdl, authType, timeout, cred, sslState);
}

NI_RC NiBufSSLStartOnClientConn(NI_HDL hdl, const char *targetHost, const char *matchParam, SSSL_AUTH_T authType,
                                CRED_HDL cred, int timeout) {
    const char *name = "NiBufSSLStartOnClientConn";
    NITAB *pHdl = CheckedHandle(hdl, name);
    if (pHdl == nullptr)
        return NIEINVAL;
    return TraceBufResult(pHdl, name,
                          NiISSLStartOnClientConn(pHdl, targetHost, matchParam, authType, cred, timeout, nullptr));
}

NI_RC NiBufSSLStartOnServerConn(NI_HDL hdl, SSSL_AUTH_T authType, int timeout, CRED_HDL cred) {
    const char *name = "NiBufSSLStartOnServerConn";
    NITAB *pHdl = CheckedHandle(hdl, name);
    if (pHdl == nullptr)
        return NIEINVAL;
    return TraceBufResult(pHdl, name, NiISSLStartOnServerConn(pHdl, authType, timeout, cred, nullptr));
}
