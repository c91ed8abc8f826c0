// SSL layer, the provider over the run-time crypto library: its text
// helpers for the trace.
#ifndef SSL_SSSLSECU_H
#define SSL_SSSLSECU_H

#include <cstddef>
#include <cstdint>

#include "provider/abi.h"
#include "ssl/ssslxxi.h"

// ---- Text helpers ----

// "SSLv3" .. "TLSv1.4" for 3.0 .. 3.5, else "(%03d,%03d)" in a buffer of
// the calling thread.
const char *zuvirar_tls_version(int major, int minor);

constexpr size_t ZUVIRAR_SESSION_ID_TEXT_SIZE = 128;
// Upper-case hex pairs, a blank before every fourth byte after the first,
// "<empty>" for none; a text that would pass 123 characters ends in "...".
// dst holds ZUVIRAR_SESSION_ID_TEXT_SIZE bytes.
char *zuvirar_session_id_string(const uint8_t *id, size_t len, char *dst);
// Upper-case hex pairs joined by ":" (heap), NULL for none or no memory.
char *zuvirar_serialno_string(const VkOctetString *serial);

// Appends len bytes and a line feed at *pos: 1, or 0 and nothing written
// when they do not fit with the NUL.
int zuvirar_AddStringToBuffer(char *buf, size_t size, const char *data, size_t len, size_t *pos);

constexpr unsigned ZUVIRAR_ADD_LF = 1, ZUVIRAR_ADD_QUOTES = 2, ZUVIRAR_ADD_ANGLES = 4;
// Appends text, or else data (datalen bytes, its length when 0), cut to max
// characters plus "..." when max is not 0, with the marks of flags: 1, or
// 0 and nothing written when it does not fit.  An empty source appends
// nothing and gives 1.
int zuvirar_AddStringToBufferEx(char *buf, unsigned flags, size_t size, const char *text, const char *data,
                                size_t datalen, size_t max, size_t *pos);

// ---- The library's view of a connection ----

struct ZUVIRAR_SESSION;

// The handshake state of the session's connection: dst (n bytes) gets
// "  SSL:SSL_get_state()==0x%04lx \"description\"" for every state but a
// complete handshake (0x300), else it is emptied.  0 when the state cannot
// be read (an error line then).
uint32_t zuvirar_state_string(ZUVIRAR_SESSION *conn, char *dst, size_t n);
// The same state as a trace line at level 1 (nothing for 0x300); a failed
// query goes to the provider's error trace.  The state, 0 when unread.
uint32_t zuvirar_showstate(ZUVIRAR_SESSION *conn);
// Subject, issuer, serial number and validity of a certificate of the
// library, each at level 1 when the library gives it.
void zuvirar_trace_certinfo(VkCertificate *cert);
// The two protocol versions the library reports for the connection (the
// negotiated one and the client's), each with its text; 0 and "v?.?" when
// they cannot be had.
void zuvirar_get_protocol_versions(const ZUVIRAR_SESSION *ps, uint32_t *first, const char **first_text,
                                   uint32_t *second, const char **second_text);
// The cipher suite in use: its name (heap copy) and its two-byte number.
// 0, -4, or -19 when it cannot be read (traced unless quiet).
SSSL_RC zuvirar_cur_cipher_suite(const char *caller, const ZUVIRAR_SESSION *ps, int quiet, char **name, uint32_t *id);
// The CA names of the server's certificate request at a level.  0.
SSSL_RC zuvirar_ShowCaDNames(const ZUVIRAR_SESSION *ps, int level, int renego);
// The suites a client offered and the suites of the connection, at a level.
void zuvirar_show_client_cipher_suites(const ZUVIRAR_SESSION *ps, const char *caller, int level);
void zuvirar_show_ssl_cipher_suites(VkSsl *ssl, const char *caller, int level);

#endif
