// SSL layer, TLS records on the wire: the read buffer of the record engine
// (block modes 0 and 1), the check of every record header before the
// crypto library sees it, the first record of a server (an SSLv2 hello is
// taken as a handshake run), and the assembly of runs of complete records
// that are handed to the library in one piece.
//
// Everything here works on the bytes between start and end of the buffer
// and never reads beyond end.
#ifndef SSL_SSSLREC_H
#define SSL_SSSLREC_H

#include <cstdint>

#include "ssl/ssslcred.h"

constexpr SSSL_RC SSSLERR_SSL_READ = -58, SSSLERR_SSL_WRITE = -59, SSSLERR_TLS_RECORD_TOO_LARGE = -73,
                  SSSLERR_BAD_SSL2_CLIENTHELLO = -74, SSSLERR_SRVNAME_NOTSERVICED = -76, SSSLERR_BAD_PARAM_VALUE = -87;

constexpr int32_t ZUVIRAR_TLS_HEADER = 5;
constexpr int32_t ZUVIRAR_MAX_PAYLOAD = 31744;     // larger records are refused
constexpr int32_t ZUVIRAR_MAX_RECORD_NEED = 31776; // largest buffer a record may ask for
constexpr int32_t ZUVIRAR_MAX_PREFILL = 66560;     // prefilled bytes in all
constexpr int32_t ZUVIRAR_MIN_RDBUF = 3500;        // allocated by the non-blocking start

// Checks the record header at offset at (at least 5 bytes buffered there):
// *len the record's length with its header, *type its content type.
// Traffic that is not TLS is traced and refused: a server gets -26 for
// "GET " or "POST ", -27 for "CONNE", else -25; a client -75, except for the
// bare alert header 21 0 0 0 2.  A payload above 31744 bytes gives -73.
SSSL_RC zuvirar_decode_tlsrec(SSSL_ROLE_T role, const ZUVIRAR_READ_BUFFER *rb, int32_t at, int32_t *len, int32_t *type);

// Decodes the run at start when none is decoded and more than 4 bytes are
// buffered: the first record, then (unless it carries application data)
// every following complete record that does not.  first_record: a server
// whose first record is still uninspected; an SSLv2 hello then becomes a
// handshake run (-25 for SSL 2.0 itself, -74 for a bad length), and too few
// bytes to judge it leave no run decoded.  Handshake and SSLv2 runs set
// *in_handshake.  0, or the refusal of a header.
SSSL_RC zuvirar_decode_run(const char *caller, SSSL_ROLE_T role, bool first_record, ZUVIRAR_READ_BUFFER *rb,
                           uint8_t *in_handshake);

// Makes room for needed bytes: sizes in steps of about 4 KiB up to 18464,
// above that needed + 32.  A record needing more than 31776 bytes gives
// -73; prefilled data (prefill set) may need up to 66559 bytes, beyond
// that -87.  The unconsumed bytes move to the front of the new buffer.
// -4 leaves the old buffer in place.
SSSL_RC zuvirar_realloc_rdbuf(int32_t needed, ZUVIRAR_READ_BUFFER *rb, bool prefill);

// The buffer's memory released, every field cleared.
void zuvirar_free_rdbuf(ZUVIRAR_READ_BUFFER *rb);

// ---- Record input and output of a session ----
//
// Block mode 2: the library reads and writes the socket itself.  Block
// modes 0 and 1: the engine reads records into the session's read buffer,
// hands complete runs to the library in place through the memory input
// channel, sends what the library put into the output channel, and waits
// for the socket within the handle's time limit.  Every call returns 0 or
// an SSSL_RC; -71 (would block) and -10 (closed by the peer) are outcomes,
// and bytes delivered before them are returned with 0 first.

// Provider slots, block mode 2 only (else -72).  A read that fills the
// buffer leaves the library's pending plaintext in the handle's pending
// count; a write is all or -59.
SSSL_RC ZuviRAR_Read(SSSL_HDL hdl, void *buf, int32_t len, int32_t *count);
SSSL_RC ZuviRAR_Write(SSSL_HDL hdl, const void *buf, int32_t len, int32_t *count);
// The library's pending plaintext, 0 when it cannot tell; always 0.
SSSL_RC ZuviRAR_ReadPending(SSSL_HDL hdl, int32_t *count);
// Non-blocking read and write of block modes 0 and 1: they also drive a
// running handshake and set the handle's IO status (0x0001 wait for
// reading, 0x0002 for writing, 0x0100 handshake) and more-data byte.
SSSL_RC ZuviRAR_ReadNB(SSSL_HDL hdl, void *buf, int32_t len, int32_t *count);
SSSL_RC ZuviRAR_WriteNB(SSSL_HDL hdl, const void *buf, int32_t len, int32_t *count);
// Bytes already received from the peer, given to a session before its
// start (state 0 or 1, else -18); at most 66559 at once and 66560 buffered
// (else -87).  Block mode 2 becomes 1.
SSSL_RC ZuviRAR_PrefillReadBuffer(SSSL_HDL hdl, const void *data, int32_t len, int32_t *taken);

// Sends the output channel's bytes from *write_offset on within the time
// limit; when all are sent the channel is emptied.  The network write's
// result.
SSSL_RC zuvirar_write_pending(SSSL_HDL hdl, VkBioBuffer *out, int32_t *write_offset, int32_t *time_limit);
// Whether the session's output channel holds bytes not sent yet.
bool zuvirar_unsent(const ZUVIRAR_SESSION *ps);
// The code of a failed SSL_read (result below 1): -10 for a closed
// connection, the connection's status when it is gone, else -58 (-101 for
// an expired peer certificate) after the error trace.
SSSL_RC zuvirar_read_error(const char *caller, SSSL_HDL hdl, int32_t result);
// The record engine: delivers up to wanted decrypted bytes into buf (a
// wanted length of 0 only works the handshake).  *delivered counts them.
SSSL_RC zuvirar_read(SSSL_HDL hdl, ZUVIRAR_READ_BUFFER *rb, void *buf, int32_t wanted, int32_t *time_limit,
                     int32_t *delivered);
// The credential chosen for a received server name, at level 2.  kind: 0
// none, 1 matching, 2 default, 3 fallback.
void zuvirar_trace_cred(const char *sni, const char *const *pse, CRED_HDL cred, SSSL_AUTH_T auth, int32_t kind);

#endif
