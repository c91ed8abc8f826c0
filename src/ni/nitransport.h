// nitransport.h - the transport of a connected handle: the operations by
// which the stream and buffered layers move bytes and wait, so that they
// need not know whether the socket carries the traffic itself or a session
// over it does.  Every handle starts with the socket's table; a layer that
// takes the traffic over installs its own table while it runs and puts the
// socket's back when it ends (NiISetTransport).
//
// Held input is one rule: bytes the transport has read from the socket but
// not handed out yet are taken before anything waits for the socket, which
// no longer shows them.
#ifndef NI_NITRANSPORT_H
#define NI_NITRANSPORT_H

#include "ni/nixxi.h"

struct NI_TRANSPORT {
    // One attempt to send hdrLen prefix bytes, then dataLen data bytes:
    // SI_OK with *sent (the prefix counted), SI_ETIMEOUT when it would
    // block (*waitFor: NI_READ or NI_WRITE, what to wait for before the
    // next attempt), SI_EMEMORY for a size the system refuses, another
    // socket-layer code for a failure of the socket, or SI_EINTERN with
    // *failure the NI code of a failure of the transport itself.
    SI_RC(*send)
    (NITAB *pHdl, const char *caller, const unsigned char *hdr, uint32_t hdrLen, const unsigned char *data,
     uint32_t dataLen, int timeout, uint32_t *sent, unsigned char *waitFor, NI_RC *failure);
    // One attempt to receive at most want bytes: SI_OK with *got (0: the
    // peer closed), SI_ETIMEOUT when nothing came; the rest as for send.
    SI_RC(*receive)
    (NITAB *pHdl, const char *caller, unsigned char *target, uint32_t want, int timeout, uint32_t *got,
     unsigned char *waitFor, NI_RC *failure);
    // Whether input read from the socket waits to be handed out.
    bool (*holdsInput)(const NITAB *pHdl);
    // NI_READ and NI_WRITE bits: what the transport waits for on its own
    // (a handshake, output it holds back), whatever the caller asked.
    unsigned char (*waitsFor)(const NITAB *pHdl);
    // Whether data may flow: false while a handshake runs.
    bool (*ready)(const NITAB *pHdl);
    // Advances a running handshake in the directions it waits for: 0 with
    // nothing to do or once data may flow, NIETIMEOUT while it runs, or the
    // failure.
    NI_RC (*advance)(NITAB *pHdl, const char *caller, unsigned line);
    // Ends the transport on the handle, which goes back to its socket.
    void (*stop)(NITAB *pHdl);
};

// The socket carries the traffic itself: nothing held, nothing to advance.
extern const NI_TRANSPORT niSocketTransport;

// Installs t on the handle; NULL puts the socket's table back.
void NiISetTransport(NITAB *pHdl, const NI_TRANSPORT *t);
// Whether the socket itself carries the handle's traffic.
inline bool NiIOverSocket(const NITAB *pHdl) { return pHdl->mpTransport == &niSocketTransport; }

#endif
