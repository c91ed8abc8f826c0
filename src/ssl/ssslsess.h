// SSL layer, the provider's sessions: the provider record of a session
// from its creation to its end, the crypto library's connection prepared
// on the session's socket, blocking client and server handshakes judged by
// their outcome, the client cache kept current, and the peer information
// and session parameters read from the record.
//
// A session is used by one thread at a time; contexts and caches lock
// inside their own modules.
#ifndef SSL_SSSLSESS_H
#define SSL_SSSLSESS_H

#include <cstdint>

#include "ssl/ssslcred.h"

constexpr SSSL_RC SSSLERR_UNKNOWN_BEHAVIOUR = -9, SSSLERR_SSL_NEW = -55, SSSLERR_SSL_ACCEPT = -56,
                  SSSLERR_SSL_CONNECT = -57, SSSLERR_SSL_SHUTDOWN = -60, SSSLERR_SSL_SET_TYPE = -61,
                  SSSLERR_SSL_SET_FD = -62, SSSLERR_BIO_MEM_NEW = -63, SSSLERR_SSL_SET_BIO = -64,
                  SSSLERR_BIO_ERROR = -65, SSSLERR_SSL_CTRL = -66, SSSLERR_SSL_SET_VERIFY_MODE = -67,
                  SSSLERR_SESSION_CIPHERSUITES = -69, SSSLERR_LIB_WITHOUT_NONBLOCK = -70, SSSLERR_UNSENT_DATA = -77,
                  SSSLERR_UNKNOWN_SESSION_PARAM = -90, SSSLERR_BUFFER_TOO_SMALL = -92;

// Call flags of a session end: answer would-block and keep the session;
// end without waiting for the peer's close_notify.
constexpr uint32_t QORSSL_CF_KEEP_ON_WOULDBLOCK = 0x0400, QORSSL_CF_QUIET_SHUTDOWN = 0x1000;

// The provider record of a handle (NULL when none).
ZUVIRAR_SESSION *zuvirar_session(SSSL_HDL hdl);

// The crypto library's connection state and error, as the session and
// record modules ask for them: the library's last error (and its
// clearing), the handshake state of a connection (0 when it cannot be
// read), the verdict on a connection's last input or output, and whether
// that verdict means the peer has closed.
void zuvirar_clear_lib_error();
uint32_t zuvirar_lib_error();
uint32_t zuvirar_ssl_state(VkSsl *ssl);
int32_t zuvirar_last_io(VkSsl *ssl, int32_t result);
bool zuvirar_peer_closed(int32_t verdict);

// Block mode 2, where the crypto library waits for the socket itself: the
// session's time limit, counted from now, and the end of the program
// (base/ending) bound those waits when the library can bound them.
void zuvirar_limit_waits(SSSL_HDL hdl, ZUVIRAR_SESSION *ps);
// After a failed call of block mode 2: true when the library gave its wait
// up, for lack of time or because the program is ending (-71 then).
bool zuvirar_wait_given_up(SSSL_HDL hdl, ZUVIRAR_SESSION *ps, int32_t result);

// Provider slots: the blocking handshake of a prepared handle, 0 or the
// judgement's code.
SSSL_RC ZuviRAR_SessionStart(SSSL_HDL hdl);
// The non-blocking start: the socket prepared, a client's ClientHello sent
// (a server reads its client's first); the record engine drives the rest.
// 0 or -71 leave the handle in state 2, anything else in state 7.
SSSL_RC ZuviRAR_SessionStartNB(SSSL_HDL hdl);

// The library's connection of a handle: verify mode, credential and
// context, cached session and server name; bound to the socket (block
// mode 2) or to two memory channels.  Freed again on failure.
SSSL_RC zuvirar_SSL_prepare(SSSL_HDL hdl, ZUVIRAR_SESSION *ps);
// The end of a handshake with the crypto call's result: 0, or the code of
// its judgement (fail_rc when nothing more specific applies).
SSSL_RC zuvirar_client_handshake_final(const char *caller, const char *call, SSSL_RC fail_rc, SSSL_HDL hdl,
                                       int32_t result);
SSSL_RC zuvirar_server_handshake_final(const char *caller, const char *call, SSSL_RC fail_rc, SSSL_HDL hdl,
                                       int32_t result);

// After a successful blocking read of a client: a changed TLS session id
// (a renegotiation) goes into the client cache.
void zuvirar_cli_cache_update_on_renego(SSSL_HDL hdl);

// ---- Peer information and session parameters ----

// The peer's first certificate (DER copy), its subject, issuer and serial
// number texts, the cipher-suite name and number and the protocol version;
// every output starts empty and is emptied again on failure (-19, -4).
// diag silences failed queries' traces and dumps certificates at level 2.
SSSL_RC ZuviRAR_GetPeerInfo(SSSL_HDL hdl, QORSSL_CERT *cert, char **subject, char **issuer, char **serial,
                            char **csuite_name, uint32_t *csuite_id, uint16_t *version, int diag);
// Up to max further chain certificates (the second on) into array, their
// count, whether the last is a root CA, the cipher-suite id bytes (4) with
// their length and the symmetric key size in bits.  0, -4 or -19.
SSSL_RC ZuviRAR_GetPeerInfo2(SSSL_HDL hdl, int max, QORSSL_CERT *array, uint32_t *count, uint8_t *root_ca, uint8_t *id,
                             uint32_t *id_len, uint32_t *key_size, int diag);
SSSL_RC ZuviRAR_SetSessionParam(SSSL_HDL hdl, int param, int value, const char *text);
SSSL_RC ZuviRAR_GetSessionParam(SSSL_HDL hdl, int param, int32_t *len, void *buf);
SSSL_RC ZuviRAR_SetCredParam(CRED_HDL cred, int param, int value, const char *text);

#endif
