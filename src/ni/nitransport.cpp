// nitransport.cpp - the socket's transport table: sends and receives go to
// the socket as they are, repeated while a signal interrupts them.
#include "ni/nitransport.h"

#include <sys/uio.h>

namespace {

// Moves bytes straight between a connected handle's socket and the caller's buffers, packed as the
// default transport table. Send and receive repeat on SI_EINTR only, so a would-block result or a
// partial count goes back to the caller. The remaining operations give constant answers, as this
// transport holds no input and runs no handshake.
SI_RC SocketSend(NITAB *pHdl, const char *, const unsigned char *hdr, uint32_t hdrLen, const unsigned char *data,
                 uint32_t dataLen, int, uint32_t *sent, unsigned char *waitFor, NI_RC *) {
    SI_SOCK *sock = &pHdl->con.mSocket;
    *waitFor = NI_WRITE;
    SI_RC sirc;
    do {
        if (hdrLen > 0) {
            // iovec has no const base pointer, hence the casts; sending only reads the buffers.
            iovec iov[2] = {{const_cast<unsigned char *>(hdr), hdrLen}, {const_cast<unsigned char *>(data), dataLen}};
            sirc = SiSendV(sock, iov, 2, sent);
        } else {
            sirc = SiSend(sock, data, dataLen, 0, sent);
        }
    } while (sirc == SI_EINTR);
    return sirc;
}

SI_RC SocketReceive(NITAB *pHdl, const char *, unsigned char *target, uint32_t want, int, uint32_t *got,
                    unsigned char *waitFor, NI_RC *) {
    *waitFor = NI_READ;
    SI_RC sirc;
    do {
        sirc = SiRecv(&pHdl->con.mSocket, target, want, 0, got);
    } while (sirc == SI_EINTR);
    return sirc;
}

bool HoldsNothing(const NITAB *) { return false; }

unsigned char WaitsForNothing(const NITAB *) { return 0; }

bool AlwaysReady(const NITAB *) { return true; }

NI_RC NothingToAdvance(NITAB *, const char *, unsigned) { return QOR_O_K; }

void NothingToStop(NITAB *) {}

} // namespace

// Initialised by position, so the order must follow the members of NI_TRANSPORT.
const NI_TRANSPORT niSocketTransport = {SocketSend,  SocketReceive,    HoldsNothing, WaitsForNothing,
                                        AlwaysReady, NothingToAdvance, NothingToStop};

void NiISetTransport(NITAB *pHdl, const NI_TRANSPORT *t) { pHdl->mpTransport = t != nullptr ? t : &niSocketTransport; }
