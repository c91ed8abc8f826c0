// nisslstate.cpp - the SSL state of a network handle: its texts, the only
// writers of mSSLState and of the transport table that follows it (the
// update, which ends the session when SSL goes off, and the mark of a
// session just made), the end
// of SSL on a handle, the one-time start of the SSL layer, the mapping of
// SSL codes and the handle's "leave the session alive" switch.
#include "nissl/nissl.h"

#include <array>
#include <cstddef>

namespace {

// The SSL codes with an NI code of their own; every other code from -49
// to -1 is NIESSL_ERROR.
struct SslToNi {
    SSSL_RC ssl;
    NI_RC ni;
};
constexpr SslToNi kNamedSslCodes[] = {
    {0, QOR_O_K},
    {-10, NIESSL_CONN_CLOSED},
    {-14, NIESSL_BAD_SSSL_HDL},
    {-15, NIESSL_BAD_AUTH_TYPE},
    {-19, NIESSL_PEER_INFO_FAILED},
    {-20, NIESSL_NO_CLIENT_CERT},
    {-21, NIESSL_NO_SERVER_CERT},
    {-25, NIESSL_NO_SSL3_REQUEST},
    {-30, NIESSL_SERVER_CERT_MISMATCH},
    {-40, NIESSL_PSE_ERROR},
    {-42, NIESSL_CRED_NOT_FOUND},
    {-47, NIESSL_BAD_TARGET_NAME},
    {-48, NIESSL_BAD_MATCH_TYPE},
    {-49, NIESSL_BAD_MATCH_VALUE},
};
constexpr SSSL_RC kSslCodeFirst = -49;
// Indexed by the SSL code minus kSslCodeFirst.
constexpr auto kSslToNi = [] {
    std::array<signed char, 1 - kSslCodeFirst> table{};
    for (signed char &code : table)
        code = static_cast<signed char>(NIESSL_ERROR);
    for (const SslToNi &c : kNamedSslCodes)
        table[static_cast<size_t>(c.ssl - kSslCodeFirst)] = static_cast<signed char>(c.ni);
    return table;
}();

bool sslLayerStarted = false;

const char *StateText(unsigned char state) {
    if (state == 0)
        return "SSL: INACTIVE";
    if ((state & NI_SSL_ACTIVE) == 0)
        return "NIEINVAL";
    static const char *const connected[] = {"SSL: CONNECTED", "SSL: CONNECTED + READ", "SSL: CONNECTED + WRITE",
                                            "SSL: CONNECTED + READ/WRITE"};
    static const char *const handshake[] = {"SSL: ACTIVE + HS + NO ACT", "SSL: ACTIVE + HS + READ",
                                            "SSL: ACTIVE + HS + WRITE", "SSL: ACTIVE + HS + READ/WRITE"};
    unsigned waits = (state & (NI_SSL_READ_WAIT | NI_SSL_WRITE_WAIT)) >> 1;
    return (state & NI_SSL_CONNECTED) != 0 ? connected[waits] : handshake[waits];
}

unsigned char NewState(unsigned char old, SSSL_IO_STATE io, SSSL_RC sslRc, unsigned char stop) {
    if (stop != 0)
        return 0;
    unsigned char writeWait = (io & SSSL_IO_NEED_WRITE) != 0 ? NI_SSL_WRITE_WAIT : 0;
    if ((io & (SSSL_IO_HANDSHAKE | SSSL_IO_RENEGOTIATION)) != 0)
        return NI_SSL_ACTIVE | writeWait | ((io & SSSL_IO_NEED_READ) != 0 ? NI_SSL_READ_WAIT : 0);
    // The data phase records only a write need: reads wait on the socket.
    bool connected = sslRc == QOR_O_K || (old & NI_SSL_CONNECTED) != 0;
    return (connected ? NI_SSL_ACTIVE | NI_SSL_CONNECTED : NI_SSL_ACTIVE) | writeWait;
}

// SSL goes off on the handle: the session ends unless its owner keeps it.
void DropSession(NITAB *pHdl, const char *name) {
    SSSL_HDL session = pHdl->con.mSSLHandle;
    pHdl->con.mSSLHandle = nullptr;
    if (session == nullptr || pHdl->mSslNoSessionDoneOnCloseHandle != 0)
        return;
    SSSL_RC rc = QorSSLSessionDone(&session);
    if (rc != QOR_O_K && rc != SSSLRC_CONN_CLOSED)
        NI_HTRC(pHdl, 2, "%s: hdl %d QorSSLSessionDone failed rc = %x\n", name, pHdl->mHdl, static_cast<unsigned>(rc));
}

void Store(NITAB *pHdl, unsigned char now, const char *caller, unsigned line) {
    unsigned char old = pHdl->mSSLState;
    pHdl->mSSLState = now;
    // The session carries the handle's traffic exactly while SSL is on.
    NiISetTransport(pHdl, now != 0 ? &niSslTransport : nullptr);
    NI_HTRC(pHdl, 2, "%s: hdl %d new SSLState %s (%x -> %x) [%s %u]\n", "NiISSLSetState", pHdl->mHdl, StateText(now),
            old, now, caller != nullptr ? caller : "", line);
}

} // namespace

NI_RC NiISSLtoNiErr(SSSL_RC rc) {
    if (rc < kSslCodeFirst || rc > 0)
        return NIESSL_ERROR;
    return kSslToNi[static_cast<size_t>(rc - kSslCodeFirst)];
}

const char *NiISSLStatStr(const NITAB *pHdl) {
    if (pHdl == nullptr) {
        NI_PARAM_INVALID("NiSSLIStatStr", "pHdl == NULL");
        return "NIEINVAL";
    }
    return StateText(pHdl->mSSLState);
}

NI_RC NiISSLSetState(NITAB *pHdl, SSSL_IO_STATE ioState, SSSL_RC sslRc, unsigned char stop, const char *caller,
                     unsigned line) {
    const char *name = "NiISSLSetState";
    if (pHdl == nullptr)
        return NI_PARAM_INVALID(name, "pHdl == NULL");
    unsigned char old = pHdl->mSSLState;
    unsigned char now = NewState(old, ioState, sslRc, stop);
    if (now == old)
        return QOR_O_K;
    if ((now & NI_SSL_CONNECTED) != 0 && (old & NI_SSL_CONNECTED) == 0)
        NI_TRC(pHdl->mpTrcFile, 2, "%s: SSL handshake finished now (SSLState %x)\n", name, now);
    if (now == NI_SSL_ACTIVE)
        NI_TRC(pHdl->mpTrcFile, 1, "%s: not connected but without read/write pending from %u\n", name, line);
    if ((now & NI_SSL_ACTIVE) == 0)
        DropSession(pHdl, name);
    Store(pHdl, now, caller, line);
    return QOR_O_K;
}

void NiISSLSetActive(NITAB *pHdl, const char *caller, unsigned line) { Store(pHdl, NI_SSL_ACTIVE, caller, line); }

NI_RC NiISSLInit() {
    const char *name = "NiISSLInit";
    NI_RC rc = QOR_O_K;
    ThrMtxLock(&sslSection);
    if (!sslLayerStarted) {
        SSSL_RC sslRc = QorSSLInit(1, nullptr, nullptr);
        if (sslRc == QOR_O_K) {
            sslLayerStarted = true;
        } else {
            NI_TRC(tf, 1, "%s: QorSSLInit failed (%d, %s)\n", name, sslRc, QorSSLErrorName(sslRc));
            rc = NiISSLtoNiErr(sslRc);
        }
    }
    ThrMtxUnlock(&sslSection);
    return rc;
}

NI_RC NiISSLStopOnConn(NITAB *pHdl) {
    const char *name = "NiISSLStopOnConn";
    if (pHdl == nullptr)
        return NI_PARAM_INVALID(name, "pHdl == NULL");
    NI_TRC(pHdl->mpTrcFile, 2, "%s: hdl %u SSLState %x\n", name, static_cast<unsigned>(pHdl->mHdl), pHdl->mSSLState);
    if ((pHdl->mSSLState & NI_SSL_ACTIVE) != 0)
        NiISSLSetState(pHdl, 0, QOR_O_K, 1, name, __LINE__);
    return QOR_O_K;
}

NI_RC NiIHdlSetParamNoSslSessionDone(NITAB *pHdl, unsigned char value) {
    const char *name = "NiIHdlSetParamNoSslSessionDone";
    if ((pHdl->mSSLState & NI_SSL_ACTIVE) == 0) {
        NI_TRC(pHdl->mpTrcFile, 2, "%s: call on non SSL connection\n", name);
        return -1;
    }
    pHdl->mSslNoSessionDoneOnCloseHandle = value;
    NI_TRC(pHdl->mpTrcFile, 2, "%s: set mSslNoSessionDoneOnCloseHandle val = %x\n", name, value);
    return QOR_O_K;
}

NI_RC NiHdlSetParamNoSslSessionDone(NI_HDL hdl, unsigned char value) {
    NITAB *pHdl;
    if (NiICheckHdl(hdl, "NiHdlSetParamNoSslSessionDone", &pHdl) != QOR_O_K)
        return NIEINVAL;
    return NiIHdlSetParamNoSslSessionDone(pHdl, value);
}

NI_RC NiHdlGetSSLState(NI_HDL hdl, unsigned char *sslState) {
    const char *name = "NiHdlGetSSLState";
    NITAB *pHdl;
    if (NiICheckHdl(hdl, name, &pHdl) != QOR_O_K)
        return NIEINVAL;
    if (sslState == nullptr)
        return NI_PARAM_INVALID(name, "pSslState == 0");
    *sslState = pHdl->mSSLState;
    return QOR_O_K;
}
