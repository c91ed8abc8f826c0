// SSL layer, the provider's error diagnostics: the crypto library's last
// error and input/output outcome turned into return codes, its error stack
// cleaned for the trace, the failure and property traces, and the detail
// text a session keeps for its caller.
//
// The last error and its stack belong to the calling thread; the detail
// text to the session, which one thread uses at a time.  The diagnostics
// never fail: a missing text or a lack of memory only shortens them.
#ifndef SSL_SSSLERR_H
#define SSL_SSSLERR_H

#include <cstdint>

#include "ssl/ssslcred.h"

constexpr SSSL_RC SSSLERR_NO_COMMON_CIPHERSUITE = -100, SSSLERR_PEER_CERT_EXPIRED = -101,
                  SSSLERR_PEER_CERT_UNTRUSTED = -102, SSSLERR_HANDSHAKE_FAILURE = -103,
                  SSSLERR_ALPN_NO_COMMON_PROTOCOL = -104, SSSLERR_ALPN_SERVER_ABORTED = -105,
                  SSSLERR_MISSING_CLIENT_CERT = -106, SSSLERR_INAPPROPRIATE_FALLBACK = -107,
                  SSSLERR_UNSUPP_PROTOCOL_VERSION = -108, SSSLERR_CLIENT_CERT_UNTRUSTED = -109,
                  SSSLERR_CLIENT_CERT_EXPIRED = -110;

// Library errors of received alerts: 0x20001000 plus the alert number
// written in hexadecimal digits.
constexpr uint32_t ZUVIRAR_ALERT_FIRST = 0x20001000, ZUVIRAR_ALERT_LAST = 0x200013FF;
bool zuvirar_is_alert_error(uint32_t err);

// The alert's own code (-120 .. -138), -103 for an alert without one.
SSSL_RC zuvirar_rezede_err_2_alertrc(uint32_t err);

// The outcome of the connection's last input or output after a call that
// returned result: *value 0 .. 7 and its name; without a connection no
// name (NULL) and 0.
void zuvirar_get_io_error(VkSsl *ssl, int32_t result, const char **name, int32_t *value);
// "SSL_ERROR_NONE" .. "SSL_ERROR_UNKNOWN", or "** unknown SSL error code ***".
const char *zuvirar_io_error_name(int32_t value);

// ---- Return codes of failed calls ----

// A failed handshake: the library error err, the outcome io_value and the
// SSL state give the code; failed_rc when none of them says more.  On a
// server, a connection the peer has closed is -10 unless the library
// refused what the client offered (-25, -100, -106, -107).
SSSL_RC zuvirar_handshake_rc(bool server, uint32_t err, int32_t io_value, uint32_t state, SSSL_RC failed_rc);

enum ZUVIRAR_IO_CALL { ZUVIRAR_IO_READ, ZUVIRAR_IO_WRITE, ZUVIRAR_IO_SHUTDOWN };
// A failed read, write or shutdown: a connection closed by the peer is -10
// (no failure, 0, for the shutdown); a read of an open connection also
// reports an expired peer certificate.  failed_rc otherwise.
SSSL_RC zuvirar_io_rc(ZUVIRAR_IO_CALL call, uint32_t err, int32_t io_value, SSSL_RC failed_rc);

// ---- Error stack and traces ----

// The library's error stack for err without carriage returns, one line
// feed at its end and, below trace level 3, without the leading lines that
// say nothing; NULL for an alert (it has no stack) or no text.  Released
// with the library's aux_free.
char *zuvirar_cleansed_ErrStack(uint32_t err);

// A failed call into the library (call) from func: the property trace when
// an SSL object is given, the last error with its text and cleaned stack at
// level 1, which are then cleared; or a line saying that there is none.
void zuvirar_ErrTrace(const char *func, const char *call, ZUVIRAR_SESSION *ps, VkSsl *ssl, int32_t result);
// What the session looked like when call failed, at level 1: the error or
// outcome, its state and socket, key store, cipher suites and protocol
// versions, server name and target host.  hdl and ps may be NULL.  Asking
// the library for the own certificate may start a new last error: read it
// first.
void zuvirar_ErrTraceSslProps(const char *func, const char *call, const char *io_name, int32_t io_value, SSSL_HDL hdl,
                              ZUVIRAR_SESSION *ps);

// Replaces the session's detail text with the lines of the last failure
// (call may be NULL); the text stays below ZUVIRAR_DETAIL_MAX characters
// and keeps room for the API trace's line in front.
constexpr size_t ZUVIRAR_DETAIL_MAX = 3000;
void zuvirar_ErrTrace_detail(SSSL_HDL hdl, const char *call);

#endif
