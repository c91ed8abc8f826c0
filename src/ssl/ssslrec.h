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

#endif
