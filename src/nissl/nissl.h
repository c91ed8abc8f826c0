// nissl.h - the coupling of a connected network handle to a TLS session of
// the SSL layer, a library above both: while SSL is on, the handle's
// transport table (ni/nitransport.h) sends and receives through the
// session, so the network interface itself never calls the SSL layer.  The
// start of a client or server session on a handle, the
// handle's SSL state byte (mSSLState, written only in nisslstate.cpp), the
// non-blocking handshake and pending SSL input and output, message reads
// and writes that report the state, the end of the session with SSL on the
// handle, SSL codes as NI codes with the session's error copied into the
// error information, and the one-time start of the SSL layer.
//
// A start with timeout 0 returns NIETIMEOUT while the handshake runs; the
// caller waits for the direction the state names and continues it with a
// pending call (NiWriteWithSslState or NiReadWithSslState without data).
//
// States: 0 no SSL; NI_SSL_ACTIVE with the read-wait and write-wait bits
// while the handshake runs; NI_SSL_ACTIVE | NI_SSL_CONNECTED (possibly with
// write-wait) once it has finished.  Any stop returns to 0 and ends the
// session, or forgets it when the handle was told to leave it to its owner.
#ifndef NISSL_NISSL_H
#define NISSL_NISSL_H

#include "ni/nitransport.h"
#include "ssl/sssl.h"
#include "ssl/ssslxxcred.h"

// ---- Public calls ----

// A client session on an NI_CONNECTED handle: the server's certificate must
// match targetHost unless matchParam says otherwise ("NONE": no match);
// without a matchParam the SSL layer's default applies.  cred may be NULL
// (the default credential), sslState (may be NULL) receives the new state.
// 0 when the handshake finished, NIETIMEOUT while it runs, or the failure,
// which leaves the handle without SSL.
NI_RC NiSSLStartOnClientConn(NI_HDL hdl, const char *targetHost, const char *matchParam, SSSL_AUTH_T authType,
                             CRED_HDL cred, int timeout, unsigned char *sslState);
// A server session on an NI_ACCEPTED handle, results as above.
NI_RC NiSSLStartOnServerConn(NI_HDL hdl, SSSL_AUTH_T authType, int timeout, CRED_HDL cred, unsigned char *sslState);
NI_RC NiBufSSLStartOnClientConn(NI_HDL hdl, const char *targetHost, const char *matchParam, SSSL_AUTH_T authType,
                                CRED_HDL cred, int timeout);
NI_RC NiBufSSLStartOnServerConn(NI_HDL hdl, SSSL_AUTH_T authType, int timeout, CRED_HDL cred);
// One NI message through the session (a buffered handle: its write hook).
// With SSL on and no data, only the session's pending output is pushed:
// NIETIMEOUT until the handshake has finished.  *sslState (may be NULL)
// receives the handle's state.
NI_RC NiWriteWithSslState(NI_HDL hdl, const void *data, int dataLen, int timeout, uint32_t *pWritten,
                          unsigned char *sslState);
// The mirror of NiWriteWithSslState: one NI message (keep-alive and control
// messages handled as by NiRead), or without a buffer the pending input.
NI_RC NiReadWithSslState(NI_HDL hdl, void *buf, int bufferLen, int timeout, uint32_t *pRead, unsigned char *sslState);

NI_RC NiHdlGetSSLState(NI_HDL hdl, unsigned char *sslState);
// value not 0: ending SSL on the handle (closing it) leaves the session to
// its owner.  -1, without error information, on a handle without SSL.
NI_RC NiHdlSetParamNoSslSessionDone(NI_HDL hdl, unsigned char value);
// An SSL code as NI code: -49 to 0 by table, anything else NIESSL_ERROR.
NI_RC NiISSLtoNiErr(SSSL_RC rc);

// ---- Internals ----

// Text of the handle's state ("SSL: CONNECTED", ...); "NIEINVAL" for a state
// without the active bit but not 0, and for no handle.
const char *NiISSLStatStr(const NITAB *pHdl);
// The new state from an SSL call's IO state and result, or 0 with stop; a
// state without the active bit ends the session.
NI_RC NiISSLSetState(NITAB *pHdl, SSSL_IO_STATE ioState, SSSL_RC sslRc, unsigned char stop, const char *caller,
                     unsigned line);
// Starts the SSL layer once per process (profile read, no record); a
// failure is tried again by the next call.
NI_RC NiISSLInit();
// Ends SSL on the handle.
NI_RC NiISSLStopOnConn(NITAB *pHdl);
// Marks SSL active (handshake not yet started) on a handle whose session
// has just been made.
void NiISSLSetActive(NITAB *pHdl, const char *caller, unsigned line);
NI_RC NiISSLStartOnClientConn(NITAB *pHdl, const char *targetHost, const char *matchParam, SSSL_AUTH_T authType,
                              CRED_HDL cred, int timeout, unsigned char *sslState);
NI_RC NiISSLStartOnServerConn(NITAB *pHdl, SSSL_AUTH_T authType, int timeout, CRED_HDL cred, unsigned char *sslState);
// Push pending SSL output, or take pending SSL input without data: the
// handshake advances with them.  0 once connected, NIETIMEOUT before, or
// the mapped failure (its SSL error copied into the error information).
NI_RC NiISSLWritePending(NITAB *pHdl, int timeout, const char *caller, unsigned line);
NI_RC NiISSLReadPending(NITAB *pHdl, int timeout, const char *caller, unsigned line);
// Advances a running handshake in the directions its state waits for (and
// pushes output a buffered handle's empty out-queue leaves pending): 0 with
// nothing to do or once connected, NIETIMEOUT while it runs, or a failure.
NI_RC NiISSLCheckState(NITAB *pHdl, const char *caller, unsigned line);
// The transport of a handle with SSL on: installed with the active state,
// replaced by the socket's when SSL goes off.
extern const NI_TRANSPORT niSslTransport;
// Copies the session's last error (its own SSL code, name and description)
// into the error information.
NI_RC NiISetSslErrorInErrInfo(NITAB *pHdl, unsigned line);
NI_RC NiIHdlSetParamNoSslSessionDone(NITAB *pHdl, unsigned char value);

#endif
