// nissl.h - the coupling of a connected network handle to a TLS session of
// the SSL layer: the handle's SSL state byte (mSSLState, written only by
// NiISSLSetState), the end of the session with SSL on the handle, SSL codes
// as NI codes, and the one-time start of the SSL layer.
//
// States: 0 no SSL; NI_SSL_ACTIVE with the read-wait and write-wait bits
// while the handshake runs; NI_SSL_ACTIVE | NI_SSL_CONNECTED (possibly with
// write-wait) once it has finished.  Any stop returns to 0 and ends the
// session, or forgets it when the handle was told to leave it to its owner.
#ifndef NI_NISSL_H
#define NI_NISSL_H

#include "ni/nixxi.h"
#include "ssl/sssl.h"

// NI codes of SSL failures.
constexpr NI_RC NIESSL_ERROR = -29, NIESSL_CONN_CLOSED = -30, NIESSL_BAD_SSSL_HDL = -31, NIESSL_BAD_AUTH_TYPE = -32,
                NIESSL_PEER_INFO_FAILED = -33, NIESSL_NO_CLIENT_CERT = -34, NIESSL_NO_SERVER_CERT = -35,
                NIESSL_NO_SSL3_REQUEST = -36, NIESSL_SERVER_CERT_MISMATCH = -37, NIESSL_PSE_ERROR = -38,
                NIESSL_CRED_NOT_FOUND = -39, NIESSL_BAD_TARGET_NAME = -40, NIESSL_BAD_MATCH_TYPE = -41,
                NIESSL_BAD_MATCH_VALUE = -42;

// The IO state bits of the SSL layer's non-blocking calls.
constexpr SSSL_IO_STATE NI_SSSL_IO_NEED_READ = 1, NI_SSSL_IO_NEED_WRITE = 2, NI_SSSL_IO_HANDSHAKE = 0x100,
                        NI_SSSL_IO_RENEGOTIATION = 0x200;

// ---- Public calls ----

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
NI_RC NiIHdlSetParamNoSslSessionDone(NITAB *pHdl, unsigned char value);

#endif
