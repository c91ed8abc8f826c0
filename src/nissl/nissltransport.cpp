// nissltransport.cpp - the transport table of a handle with SSL on: its
// bytes go through the session, which reads and writes the socket itself.
// A result of the session that ends the transfer records the session's
// error and takes SSL off the handle, which puts the socket's table back.
#include <cstring>

#include "nissl/nissl.h"

namespace {

void SslFailed(NITAB *pHdl, const char *name) {
    NiISetSslErrorInErrInfo(pHdl, __LINE__);
    NiISSLSetState(pHdl, 0, QOR_O_K, 1, name, __LINE__);
}

// The direction a would-block result of the session waits for: the one
// its IO state names alone, else the call's own (a handshake step inside a
// write may wait to read).
unsigned char SslWaitFor(SSSL_IO_STATE io, unsigned char own) {
    bool read = (io & SSSL_IO_NEED_READ) != 0, write = (io & SSSL_IO_NEED_WRITE) != 0;
    if (read != write)
        return read ? NI_READ : NI_WRITE;
    return own;
}

// SI_ECONN_BROKEN when the peer closed; any other SSL failure is
// SI_EINTERN with its NI code in *failure.  Prefix bytes still pending go
// out with as much data as fits in one piece.
SI_RC SslSend(NITAB *pHdl, const char *name, const unsigned char *hdr, uint32_t hdrLen, const unsigned char *data,
              uint32_t dataLen, int timeout, uint32_t *sent, unsigned char *waitFor, NI_RC *failure) {
    unsigned char piece[16000];
    const unsigned char *out = data;
    uint32_t len = dataLen;
    if (hdrLen > 0) {
        len = dataLen < sizeof piece - hdrLen ? hdrLen + dataLen : static_cast<uint32_t>(sizeof piece);
        std::memcpy(piece, hdr, hdrLen);
        if (len > hdrLen)
            std::memcpy(piece + hdrLen, data, len - hdrLen);
        out = piece;
    }
    SSSL_IO_STATE io = 0;
    int32_t n = 0;
    SSSL_RC sslRc = QorSSLWriteNB(pHdl->con.mSSLHandle, out, static_cast<int32_t>(len), 0, timeout, &io, &n);
    *sent = n > 0 ? static_cast<uint32_t>(n) : 0;
    *waitFor = SslWaitFor(io, NI_WRITE);
    if (sslRc == QOR_O_K || sslRc == SSSLRC_EWOULDBLOCK) {
        NiISSLSetState(pHdl, io, sslRc, 0, name, __LINE__);
        return sslRc == QOR_O_K ? SI_OK : SI_ETIMEOUT;
    }
    SslFailed(pHdl, name);
    if (sslRc == SSSLRC_CONN_CLOSED)
        return SI_ECONN_BROKEN;
    *failure = NiISSLtoNiErr(sslRc);
    return SI_EINTERN;
}

// The peer's close is the end of the stream, after the bytes it brought;
// any other SSL failure is SI_EINTERN with its NI code in *failure.
SI_RC SslReceive(NITAB *pHdl, const char *name, unsigned char *target, uint32_t want, int timeout, uint32_t *got,
                 unsigned char *waitFor, NI_RC *failure) {
    SSSL_IO_STATE io = 0;
    uint8_t more = 0;
    int32_t n = 0;
    SSSL_RC sslRc = QorSSLReadNB(pHdl->con.mSSLHandle, target, static_cast<int32_t>(want), 0, timeout, &more, &io, &n);
    *got = n > 0 ? static_cast<uint32_t>(n) : 0;
    *waitFor = SslWaitFor(io, NI_READ);
    if (sslRc == QOR_O_K || sslRc == SSSLRC_EWOULDBLOCK) {
        NiISSLSetState(pHdl, io, sslRc, 0, name, __LINE__);
        // A record without application data (a session ticket, say)
        // brings nothing: not the end of the stream.
        return *got > 0 ? SI_OK : SI_ETIMEOUT;
    }
    SslFailed(pHdl, name);
    if (sslRc == SSSLRC_CONN_CLOSED)
        return SI_OK;
    *failure = NiISSLtoNiErr(sslRc);
    return SI_EINTERN;
}

bool Connected(const NITAB *pHdl) { return (pHdl->mSSLState & NI_SSL_CONNECTED) != 0; }

// Decrypted bytes not yet read, or whole records taken in: the socket no
// longer shows them.
bool SslHoldsInput(const NITAB *pHdl) {
    if (!Connected(pHdl))
        return false;
    uint32_t pending = 0;
    uint8_t more = 0;
    return QorSSLReadPendingNB(pHdl->con.mSSLHandle, &pending, &more, nullptr) == QOR_O_K && (pending > 0 || more != 0);
}

unsigned char SslWaitsFor(const NITAB *pHdl) {
    return ((pHdl->mSSLState & NI_SSL_READ_WAIT) != 0 ? NI_READ : 0) |
           ((pHdl->mSSLState & NI_SSL_WRITE_WAIT) != 0 ? NI_WRITE : 0);
}

void SslStop(NITAB *pHdl) { NiISSLStopOnConn(pHdl); }

} // namespace

const NI_TRANSPORT niSslTransport = {SslSend,   SslReceive,       SslHoldsInput, SslWaitsFor,
                                     Connected, NiISSLCheckState, SslStop};
