// SSL layer, public part: the return code SSSL_RC with its names, the
// session handle, and the choice of the layer's trace file.
//
// Every code is 0 (QOR_O_K) or negative; the names beginning SSSLRC_ are
// outcomes, not failures.  QorSSLErrorName needs no initialisation of the
// layer and never returns NULL.
#ifndef SSL_SSSL_H
#define SSL_SSSL_H

#include <cstdint>

#include "base/dptrc/dptrc.h"
#include "ni/nixx.h" // QOR_O_K, shared with the network interface

typedef int32_t SSSL_RC;

constexpr SSSL_RC SSSLERR_LIB_NOT_FOUND = -1;
constexpr SSSL_RC SSSLERR_INCOMPATIBLE_LIB = -2;
constexpr SSSL_RC SSSLERR_LIBINIT_FAILED = -3;
constexpr SSSL_RC SSSLERR_OUT_OF_MEMORY = -4;
constexpr SSSL_RC SSSLERR_FUNC_ARGS = -5;
constexpr SSSL_RC SSSLERR_INIT_FIRST = -6;
constexpr SSSL_RC SSSLRC_CONN_CLOSED = -10;
constexpr SSSL_RC SSSLERR_BAD_SSSL_HDL = -14;
constexpr SSSL_RC SSSLERR_SESSION_NOT_STARTED = -17;
constexpr SSSL_RC SSSLERR_NO_CLIENT_CERT = -20;
constexpr SSSL_RC SSSLERR_QORPARAM_MISSING = -22;
constexpr SSSL_RC SSSLRC_NO_SSL_REQUEST = -25;
constexpr SSSL_RC SSSLRC_HTTP_REQUEST = -26;
constexpr SSSL_RC SSSLRC_HTTPS_PROXY_REQUEST = -27;
// The PSE that QorSSLInit opens cannot be used, needs a PIN, or does not
// exist.
constexpr SSSL_RC SSSLERR_PSE_ERROR = -40;
constexpr SSSL_RC SSSLERR_FILENAME_TRUNCATED = -41;
constexpr SSSL_RC SSSLERR_NOT_SUPPORTED_BY_LIB = -43;
constexpr SSSL_RC SSSLRC_EWOULDBLOCK = -71;
constexpr SSSL_RC SSSLRC_NO_SSL_RESPONSE = -75;
constexpr SSSL_RC SSSLERR_UNSENT_CLNOTIFY = -78;
constexpr SSSL_RC SSSLERR_UNKNOWN_PARAM = -79;
constexpr SSSL_RC SSSLERR_PSE_MISSING_PIN = -82;
constexpr SSSL_RC SSSLERR_PSE_NOT_EXISTING = -83;
constexpr SSSL_RC SSSLERR_NO_IPADDR_NAME = -93;
constexpr SSSL_RC SSSLERR_NAME_TOO_LONG = -94;
constexpr SSSL_RC SSSLERR_BAD_SRVNAME = -95;
constexpr SSSL_RC SSSLRC_SNI_BLOCKLIST_MATCH = -400;
constexpr SSSL_RC SSSLRC_AUTOMAGIC_SNI_INACTIVE = -401;

typedef int SSSL_ROLE_T; // 1 CLIENT, 2 SERVER, 3 ANONYMOUS-CLIENT
typedef int SSSL_AUTH_T; // 0 NO_CLIENT_CERT .. 5 SRVCERT_NO_VERIFY
typedef uint32_t SSSL_IO_STATE;
// The bits of an IO state: what the call waits for, and the phase it is in.
constexpr SSSL_IO_STATE SSSL_IO_NEED_READ = 0x0001, SSSL_IO_NEED_WRITE = 0x0002, SSSL_IO_HANDSHAKE = 0x0100,
                        SSSL_IO_RENEGOTIATION = 0x0200;

struct SSSL_SESSION;
typedef SSSL_SESSION *SSSL_HDL;

// Name of rc, or "SSSLERR-Unknown-0x%04x" of its 32-bit value in a buffer
// of the calling thread that the next unknown code overwrites.
const char *QorSSLErrorName(SSSL_RC rc);

// The initialisation record of QorSSLInit and the bits of its flags and
// cred_mask fields.
constexpr uint32_t QORSSL_IP_SRV_CACHE_SIZE = 0x1, QORSSL_IP_SRV_CACHE_LIFETIME = 0x2, QORSSL_IP_CLI_CACHE_SIZE = 0x4,
                   QORSSL_IP_CLI_CACHE_LIFETIME = 0x8, QORSSL_IP_GOST_PLUGIN = 0x10, QORSSL_IP_SRV_PVFLAGS = 0x20,
                   QORSSL_IP_CLI_PVFLAGS = 0x40, QORSSL_IP_NO_ENV_EXPORTS = 0x80, SSSL_PARAM_NO_AUTOMAGIC_SNI = 0x100,
                   SSSL_DBGPARM_DLLOAD_TWICE = 0x40000, QORSSL_IP_NO_PVFLAGS_SANITIZER = 0x80000;
constexpr uint32_t SSSL_UF_NO_DEFAULT_CRED = 8; // bit of the default-credential mask

// Filled by the caller of QorSSLInit; fields it does not need are zero.
struct qorssl_init_params {
    uint64_t size; // the record's size as the caller knows it
    uint32_t cred_mask;
    uint32_t flags;
    const char *library;
    const char *server_pse;
    const char *client_pse;
    const char *anon_pse;
    const char *secudir;
    const char *ciphersuites;
    int32_t server_cache_size;
    int32_t server_cache_lifetime;
    int32_t client_cache_size;
    int32_t client_cache_lifetime;
    const char *client_ciphersuites;
    const char *gost_plugin; // read only when size exceeds 88
    uint32_t server_pvflags;
    uint32_t client_pvflags;
    const unsigned char *mem_pse;
    uint32_t mem_pse_len;
};

// Starts the layer once (later calls answer 0): mutexes, crypto library,
// configuration, default credentials and caches.
SSSL_RC QorSSLInit(uint8_t read_profile, const qorssl_init_params *params, void *reserved);
// Ends the layer for all callers; sessions still open are not touched.
SSSL_RC QorSSLDone();
// role 1 CLIENT, 2 SERVER, 3 ANONYMOUS-CLIENT; *hdl NULL on failure.
SSSL_RC QorSSLSessionInit(SSSL_HDL *hdl, SSSL_ROLE_T role, SSSL_AUTH_T auth);
// Ends the session; *hdl becomes NULL.
SSSL_RC QorSSLSessionDone(SSSL_HDL *hdl);
// The connection of a session: a network handle or a socket; the later
// call decides.
SSSL_RC QorSSLSetNiHdl(SSSL_HDL hdl, NI_HDL ni_hdl);
struct SI_SOCK;
SSSL_RC QorSSLSetSiSock(SSSL_HDL hdl, SI_SOCK *si_sock);
// The name the server's certificate must match (client sessions).
SSSL_RC QorSSLSetTargetHostname(SSSL_HDL hdl, const char *hostname);
// "NONE" (any case) switches the target-name match off.
SSSL_RC QorSSLTargetMatchParam(SSSL_HDL hdl, const char *value);
// Time limits of the blocking calls.  timeout is in milliseconds; -1 waits
// without limit, the default.  A blocking call whose time runs out returns
// -71 (SSSLRC_EWOULDBLOCK).  So does every blocking wait of the layer once
// the program notes its end (QorNoteEnding of base/ending/ending.h, called
// by its handler of the signals that end it): the wait is given up at once instead
// of being repeated after the signal, and the caller ends the session.  A
// start that returned -71 has failed (state 7); a read that returned -71
// can be repeated; a write that returned -71 gives the count of the bytes
// it took, and as part of the data may have gone, the session is to be
// ended.  Cut short by the program's end, the count is the plaintext of the
// records the peer gets whole; in block mode 1 the record on its way is
// dropped, and the session sends nothing more: a later write fails with
// -59, its end sends no close_notify and returns -78.

// The time limit of the blocking start, to be set before it (-5 below
// -1, -18 once started).
SSSL_RC QorSSLSetStartTimeLimit(SSSL_HDL hdl, int32_t timeout);
// The blocking handshake.
SSSL_RC QorSSLSessionStart(SSSL_HDL hdl);
// Blocking read and write of an established session; each waits at most
// timeout milliseconds in all (-1 or more).
SSSL_RC QorSSLRead(SSSL_HDL hdl, void *buf, int32_t buf_max, int32_t timeout, int32_t *readlen);
SSSL_RC QorSSLWrite(SSSL_HDL hdl, const void *data, int32_t len, int32_t timeout, int32_t *writelen);

// ---- Non-blocking calls ----
// A session started with QorSSLSessionStartNB is driven by the caller's
// own readiness loop: every call returns at once (or within timeout ms)
// and -71 with an IO status saying what to wait for (1 readable, 2
// writable, 0x100 added while the handshake runs).  Such a session takes
// only the non-blocking calls; the blocking read and write answer -72, as
// the non-blocking ones do on a session started blocking.

// Starts the handshake (flags: the provider's call flags, bit 0x2000
// dropped); *io_status is required.
SSSL_RC QorSSLSessionStartNB(SSSL_HDL hdl, uint32_t flags, int32_t timeout, SSSL_IO_STATE *io_status);
// Reads up to buf_max bytes (0 with a NULL buffer only drives the
// handshake); *more_data says decrypted data remain buffered.
SSSL_RC QorSSLReadNB(SSSL_HDL hdl, void *buf, int32_t buf_max, uint32_t flags, int32_t timeout, uint8_t *more_data,
                     SSSL_IO_STATE *io_status, int32_t *readlen);
// Writes len bytes (0 only pushes pending output and drives the handshake).
SSSL_RC QorSSLWriteNB(SSSL_HDL hdl, const void *data, int32_t len, uint32_t flags, int32_t timeout,
                      SSSL_IO_STATE *io_status, int32_t *written);
// Ends the session; -71 keeps it (with flag 0x0400 and output that could
// not be sent yet) for another call, anything else frees it and *hdl
// becomes NULL.  io_status may be NULL.
SSSL_RC QorSSLSessionDoneNB(SSSL_HDL *hdl, uint32_t flags, int32_t timeout, SSSL_IO_STATE *io_status);

// The code of the last call on the session with its name, description
// and detail text (pointers into constant texts or the handle; each
// place may be NULL).  0, or -6 and -14.
SSSL_RC QorSSLSessionLastError(SSSL_HDL hdl, SSSL_RC *rc, const char **rc_name, const char **rc_desc,
                               const char **rc_detail, uint64_t *rc_detail_len);

// ---- Session queries ----
// Pointers handed out point into the session and stay valid until it
// ends; the caller must not free them.

// One DER certificate of a peer.
struct QORSSL_CERT {
    uint8_t *data;
    uint32_t len;
};

// Decrypted bytes ready to be read, as the last read left them: state 4,
// or 0 in the states after a start that failed.
SSSL_RC QorSSLReadPending(SSSL_HDL hdl, uint32_t *pendlen);
// The same with the more-data flag and the IO status (each place may be
// NULL).
SSSL_RC QorSSLReadPendingNB(SSSL_HDL hdl, uint32_t *pendlen, uint8_t *more_data, SSSL_IO_STATE *io_status);
// Of an established session: the peer's first certificate (cert and
// cert_len together or neither), its subject and issuer, the cipher suite.
SSSL_RC QorSSLGetPeerInfo(SSSL_HDL hdl, const uint8_t **cert, uint32_t *cert_len, const char **subject_dn,
                          const char **issuer_dn, const char **csuite_name);
// The peer's chain (up to six certificates; without_root drops a root CA
// at the end of a longer chain) and the cipher suite's id bytes and key
// size in bits; places come in pairs (array and size, id and length).
SSSL_RC QorSSLGetPeerInfo2(SSSL_HDL hdl, uint32_t without_root, const QORSSL_CERT **cert_array,
                           uint32_t *cert_array_size, const uint8_t **cipher_id, uint32_t *cipher_id_len,
                           uint32_t *cipher_key_size);
// Protocol version text ("TLSv1.2"), cipher suite name and id, the peer's
// subject, the negotiated ALPN protocol and the TLS server name; every
// place may be NULL, and the last two stay NULL when there is none.
SSSL_RC QorSSLGetPeerInfo3(SSSL_HDL hdl, const char **proto_vers, const char **csuite_name, uint32_t *csuite_id,
                           const char **peer_subj_name, const char **alpn_result, const char **tlsext_sni);
// 1 when the established session was resumed from a cache.
SSSL_RC QorSSLIsSessionResumed(SSSL_HDL hdl, uint8_t *session_is_resumed);
// Bytes the caller has read from the connection already, kept as the
// start of the session's input before its start (at most 66559 in one
// call, 66560 in all; -87 beyond).  *taken (may be NULL) says how many.
SSSL_RC QorSSLPrefillReadBuffer(SSSL_HDL hdl, const void *data, int32_t len, int32_t *taken);

// Sets the layer's trace file; the crypto library's trace file follows
// unless the crypto loader has given it a file of its own.  Returns 0.
SSSL_RC QorSSLSetTraceFile(CTRC_HDL fp);

#endif
