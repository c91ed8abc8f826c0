// SSL layer, socket work of the provider: switching a network handle or a
// socket between blocking and non-blocking mode, asking whether a
// connection is still alive, waiting for readability or writability within
// a session's time limit, and moving bytes over the session's socket.
//
// Time limits are signed milliseconds: -1 waits without limit, 0 does not
// wait, a positive value is a budget that every wait reduces by the time it
// slept.  A broken connection is -10 from every function here; would-block
// with no time left is -71, never an error, and the byte counts say what
// was moved before it.  A wait ends as if its time had run out once the
// program notes its end (base/ending), also when a signal interrupts it.
// No lock is taken: a session is used by one thread.
#ifndef SSL_SSSLNET_H
#define SSL_SSSLNET_H

#include <sys/time.h>

#include <cstdint>

#include "ssl/ssslcred.h"

constexpr SSSL_RC SSSLERR_NEED_SI_SOCK = -32, SSSLERR_SISEND = -36, SSSLERR_SIRECV = -37, SSSLERR_SIPEEK = -38;

// Events of a readiness wait.
constexpr int QORSSL_EVT_READ = 1, QORSSL_EVT_WRITE = 4;

// ---- Socket mode and connection status ----

// NiHdlSetBlockmode: 0, -23 for handle -1, -24 when the NI refuses.
SSSL_RC QorISSLNiSetBlockmode(NI_HDL ni_hdl, int blocking);
// NiHdlGetStatus: -10 when the peer has closed, else 0 (blocking is not
// used).
SSSL_RC QorISSLNiHdlGetStatus(NI_HDL ni_hdl, int blocking);
// The handle's socket into *sock: 0 or -24.
SSSL_RC QorISSLGetSiSockFromNiHdl(NI_HDL ni_hdl, SI_SOCK *sock);
// 0, -10 broken, -32 no socket, -33 the socket layer refused it or
// answered a code it never should.
SSSL_RC QorISSLSiSetBlockmode(SI_SOCK *sock, int blocking);
// The result of one switch (sirc of SiSetBlockMode) as above, with its
// trace line.
SSSL_RC QorISSLSiBlockmodeResult(int sock_no, int blocking, SI_RC sirc);
// Peeks at one byte without waiting (a blocking socket is switched to
// non-blocking for it and back): 0 alive, -10 closed or broken, -32 no
// socket, -33 any other failure.  blocking says how the socket is now.
SSSL_RC QorISSLSiSockGetStatus(SI_SOCK *sock, int blocking);

// The status of a session's connection as above: through its socket, or
// through its NI handle while it has none in use; blocking as in block
// mode 2.
SSSL_RC QorISSLNetStatus(SSSL_HDL hdl);

// ---- Waits ----

void start_lrtimer(struct timeval *start);
// Milliseconds since start; 0 when the clock went back or more than
// 2147484 seconds passed.
int32_t read_lrtimer(const struct timeval *start);

// Waits until the socket has the event (QORSSL_EVT_READ or _WRITE): 0
// ready (*revents the poll events received), 13 (SI_ETIMEOUT) when the time
// ran out, 1 without socket.  A positive *time_limit is reduced by the
// time slept (0 after a timeout); a limit of 0 answers 0 at once.
int QorISSLSiPeek(SI_SOCK *sock, int event, int *revents, int32_t *time_limit);

// ---- Transfer over the session's socket ----

// Sends all len bytes: 0, -10, -32 no socket, -36 send failed, -71 would
// block with no time left.  *sent counts the bytes sent in every case.
SSSL_RC QorISSLNetWrite(SSSL_HDL hdl, const void *data, int32_t len, int32_t *time_limit, int32_t *sent);
// Receives until at least min (at most max) bytes arrived: 0, -8 for a
// max below 1 or no socket, -10 the peer closed (even after some bytes),
// -37 receive failed, -71.  A min of 0 or less answers 0 without reading.
// *received counts the bytes received in every case.
SSSL_RC QorISSLNetRead(SSSL_HDL hdl, void *buf, int32_t max, int32_t min, int32_t *time_limit, int32_t *received);
// The connection before reading application data: its status, and with a
// positive time limit a wait for readability and the status again.  0,
// -10, -32, -33, -38 the wait failed, -71 nothing arrived in time.  The
// socket keeps its mode (blocking exactly in block mode 2).
SSSL_RC QorISSLNetCheck(SSSL_HDL hdl, int32_t *time_limit);

#endif
