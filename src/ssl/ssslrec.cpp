// TLS records on the wire: header check, SSLv2 hello, run assembly and the
// read buffer's growth.
#include "ssl/ssslrec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t OVERSIZED_PAYLOAD = 18432; // above this a record is noted in the trace
constexpr int32_t DESCRIBED_BYTES = 16;      // bytes of a refused header shown in the trace
constexpr int32_t TABLE_LIMIT = 18464;       // needs up to this are sized from rdbuf_sizes
constexpr int32_t SIZE_SLACK = 32;           // added to larger needs
// The last byte TlsClientSsl2Hello looks at is h[10], hence 11.
constexpr int32_t SSL2_JUDGED = 11;          // bytes of an SSLv2 hello needed to judge it

// Buffer sizes by (need + 511) / 512: steps of about 4 KiB.
constexpr int32_t rdbuf_sizes[64] = {
    4064,  4064,  4064,  4064,  4064,  4064,  4064,  4064,  8128,  8128,  8128,  8128,  8128,  8128,  8128,  8128,
    12224, 12224, 12224, 12224, 12224, 12224, 12224, 12224, 16320, 16320, 16320, 16320, 16320, 16320, 16320, 16320,
    20400, 20400, 20400, 20400, 20400, 20400, 20400, 20400, 24496, 24496, 24496, 24496, 24496, 24496, 24496, 24496,
    28592, 28592, 28592, 28592, 28592, 28592, 28592, 28592, 32688, 32688, 32688, 32688, 32688, 32688, 32688, 32688};

// Accepts the content types from change cipher spec (20) to application data (23) and major
// version 3 with any minor version below 32. The length bytes are not judged here but in
// zuvirar_decode_tlsrec.
bool ValidHeader(const uint8_t *h) {
    return h[0] >= TLS_RECORD_CCS && h[0] <= TLS_RECORD_APP_DATA && h[1] == 3 && h[2] < 32;
}

// What a TLS peer sends back to a plain-text request: an alert record
// with the version bytes zeroed.
bool BareAlert(const uint8_t *h) {
    return h[0] == TLS_RECORD_ALERT && h[1] == 0 && h[2] == 0 && h[3] == 0 && h[4] == 2;
}

// The first bytes of a refused header at level 1, as text and as hex.
void TraceNoTls(SSSL_ROLE_T role, const uint8_t *h, int32_t avail) {
    if (ct_level < 1)
        return;
    int n = avail < DESCRIBED_BYTES ? static_cast<int>(avail) : DESCRIBED_BYTES;
    char shown[DESCRIBED_BYTES + 1], hex[3 * DESCRIBED_BYTES + 1];
    for (int i = 0; i < n; ++i) {
        shown[i] = h[i] >= 0x20 && h[i] <= 0x7E ? static_cast<char>(h[i]) : '.';
        // Each byte takes three characters, and the terminating zero of one is overwritten by the
        // next; 16 bytes need 48 characters and the final zero.
        std::snprintf(hex + 3 * i, sizeof hex - 3 * static_cast<size_t>(i), " %02x", h[i]);
    }
    char text[160];
    // The text in shown has no terminating zero, so the precision n must end it. A header "GET /"
    // appears as ["GET /" 47 45 54 20 2f].
    std::snprintf(text, sizeof text, "%.64s %.20s [\"%.*s\"%.*s]",
                  BareAlert(h) ? "Invalid TLS record with TLS alert response from" : "Peer is no SSL/TLS",
                  role == SSSL_ROLE_SERVER ? "Client" : "Server", n, shown, 3 * n, hex);
    QorISSLTrc(1, "*** WARNING =>  %.256s\n", text);
}

SSSL_RC RefuseNoTls(SSSL_ROLE_T role, const uint8_t *h) {
    if (role != SSSL_ROLE_SERVER)
        return SSSLRC_NO_SSL_RESPONSE;
    if (std::memcmp(h, "GET ", 4) == 0 || std::memcmp(h, "POST ", 5) == 0)
        return SSSLRC_HTTP_REQUEST;
    // Just five bytes are certain to be buffered, so CONNECT is recognised by its first five
    // letters.
    if (std::memcmp(h, "CONNE", 5) == 0)
        return SSSLRC_HTTPS_PROXY_REQUEST;
    return SSSLRC_NO_SSL_REQUEST;
}

// An SSLv2 CLIENT-HELLO of a TLS client: version 3.x, a session id of 0 or
// 16 bytes and a challenge.
bool TlsClientSsl2Hello(const uint8_t *h) {
    return h[3] == 3 && h[4] < 32 && h[7] == 0 && (h[8] == 0 || h[8] == 16) && h[9] == 0 && h[10] != 0;
}

enum class Ssl2 { NotSsl2, Wait, Taken };

// A server's first record in the SSLv2 form: *out_rc is set when it is
// refused.
Ssl2 FirstRecordSsl2(const char *caller, ZUVIRAR_READ_BUFFER *rb, uint8_t *in_handshake, SSSL_RC *out_rc) {
    const uint8_t *h = rb->data + rb->start;
    int32_t avail = rb->end - rb->start;
    // The top bit of the first byte marks a two-byte length, and h[2] is the message type, 1 for
    // CLIENT-HELLO. No valid TLS record gets past this test, as its first byte is at most 23.
    if (h[0] < 0x80 || h[2] != 1)
        return Ssl2::NotSsl2;
    if (h[3] == 2 && h[4] == 0) {
        QorISSLTrc(1, "%s(): Client offers only SSL 2.0 -- which we do not support\n", caller);
        *out_rc = SSSLRC_NO_SSL_REQUEST;
        return Ssl2::Taken;
    }
    // Comes after the SSL 2.0 test, which needs five bytes only, so that such a client is refused
    // without waiting for more.
    if (avail < SSL2_JUDGED)
        return Ssl2::Wait;
    if (h[3] == 2 || !TlsClientSsl2Hello(h))
        return Ssl2::NotSsl2; // the header check refuses it
    int32_t len = (h[0] & 0x7F) * 256 + h[1];
    // The 9 fixed bytes are the type, the version and three two-byte lengths. With 24 bytes of
    // ciphers, no session id and a challenge of 16, len must be 24 + 9 + 0 + 16 = 49, sent as 80
    // 31.
    if (len != h[5] * 256 + h[6] + 9 + h[8] + h[10]) {
        QorISSLTrc(1, "%s(): Invalid SSLv2 record length (%02x %02x)\n", caller, h[0], h[1]);
        *out_rc = SSSLERR_BAD_SSL2_CLIENTHELLO;
        return Ssl2::Taken;
    }
    // The length does not count its own two bytes: 49 gives a run of 51.
    rb->run_len = len + 2;
    rb->run_type = TLS_RECORD_HANDSHAKE;
    *in_handshake = 1;
    QorISSLTrc(2, "  Initial SSL 2.0 CLIENT-HELLO (clv=%d,%d)\n", 3, h[4]);
    *out_rc = QOR_O_K;
    return Ssl2::Taken;
}

// Adds the complete non-application records behind the run to it.
SSSL_RC MergeRecords(SSSL_ROLE_T role, ZUVIRAR_READ_BUFFER *rb) {
    // Five bytes must lie behind the run before the next header can be read: with a run of 51, 56
    // buffered bytes are enough and 55 are not. An incomplete run fails this test too.
    while (rb->run_type != TLS_RECORD_APP_DATA && rb->end - rb->start > rb->run_len + 4) {
        int32_t at = rb->start + rb->run_len, len, type;
        SSSL_RC rc = zuvirar_decode_tlsrec(role, rb, at, &len, &type);
        if (rc != QOR_O_K)
            return rc;
        // The record stays in the buffer outside the run and is decoded as a run of its own once
        // this one is consumed.
        if (type == TLS_RECORD_APP_DATA || rb->end - at < len)
            break;
        rb->run_len += len;
        // run_type keeps the type of the first record, so a merged change cipher spec has to be
        // remembered separately; zuvirar_read uses this to count handshakes.
        if (type == TLS_RECORD_CCS)
            rb->ccs_seen = 1;
        QorISSLTrc(4, "  merging TLS record type=%d (%s)  len=%d  (total=%d)\n", type, QorISSLRecordTypeName(type), len,
                   rb->run_len);
    }
    return QOR_O_K;
}

} // namespace

SSSL_RC zuvirar_decode_tlsrec(SSSL_ROLE_T role, const ZUVIRAR_READ_BUFFER *rb, int32_t at, int32_t *len,
                              int32_t *type) {
    const uint8_t *h = rb->data + at;
    if (!ValidHeader(h)) {
        TraceNoTls(role, h, rb->end - at);
        // A client lets the bare alert pass as a record of 7 bytes, so that the library gets to
        // see it.
        if (role == SSSL_ROLE_SERVER || !BareAlert(h))
            return RefuseNoTls(role, h);
    }
    int32_t payload = h[3] * 256 + h[4];
    if (payload > OVERSIZED_PAYLOAD) {
        char note[64];
        std::snprintf(note, sizeof note, "  SSL:read() oversized TLS record (len=%d)", payload + ZUVIRAR_TLS_HEADER);
        QorISSLTrc(payload > ZUVIRAR_MAX_PAYLOAD ? 1 : 2, "  %128s\n", note);
        if (payload > ZUVIRAR_MAX_PAYLOAD)
            return SSSLERR_TLS_RECORD_TOO_LARGE;
    }
    *len = payload + ZUVIRAR_TLS_HEADER;
    *type = h[0];
    return QOR_O_K;
}

SSSL_RC zuvirar_decode_run(const char *caller, SSSL_ROLE_T role, bool first_record, ZUVIRAR_READ_BUFFER *rb,
                           uint8_t *in_handshake) {
    // A decoded run is kept until FeedRun has consumed it and set run_len back to 0.
    if (rb->run_len != 0 || rb->end - rb->start < ZUVIRAR_TLS_HEADER)
        return QOR_O_K;
    if (first_record) {
        SSSL_RC rc = QOR_O_K;
        switch (FirstRecordSsl2(caller, rb, in_handshake, &rc)) {
        // run_len stays 0, which makes zuvirar_read fetch bytes up to the 11 needed and call
        // again.
        case Ssl2::Wait:
            return QOR_O_K;
        case Ssl2::Taken:
            return rc;
        case Ssl2::NotSsl2:
            break;
        }
    }
    int32_t len, type;
    SSSL_RC rc = zuvirar_decode_tlsrec(role, rb, rb->start, &len, &type);
    if (rc != QOR_O_K)
        return rc;
    QorISSLTrc(4, "  TLS record type=%d (%s)  len=%d\n", type, QorISSLRecordTypeName(type), len);
    rb->run_len = len;
    rb->run_type = type;
    if (type == TLS_RECORD_HANDSHAKE)
        *in_handshake = 1;
    return MergeRecords(role, rb);
}

SSSL_RC zuvirar_realloc_rdbuf(int32_t needed, ZUVIRAR_READ_BUFFER *rb, bool prefill) {
    if (rb->capacity >= needed)
        return QOR_O_K;
    if (needed > ZUVIRAR_MAX_RECORD_NEED) {
        if (!prefill) {
            QorISSLTrc(1, "REJECTING excessively large TLS record size (req=%d, max=%d)!\n", needed,
                       ZUVIRAR_MAX_RECORD_NEED);
            return SSSLERR_TLS_RECORD_TOO_LARGE;
        }
        if (needed >= ZUVIRAR_MAX_PREFILL) {
            QorISSLTrc(1, "REJECTING excessively large Prefill data_len (req=%d, max=%d)!\n", needed,
                       ZUVIRAR_MAX_PREFILL);
            return SSSLERR_BAD_PARAM_VALUE;
        }
        QorISSLTrc(3, "  Warning: huge Prefill data len (req=%d, max=%d)!\n", needed, ZUVIRAR_MAX_PREFILL);
    }
    // The index is the need in units of 512, rounded up: 3584 gives 7 and 4064 bytes, 3585 gives 8
    // and 8128 bytes. The largest need taken from the table, 18464, gives 37 and 20400 bytes.
    int32_t size = needed <= TABLE_LIMIT ? rdbuf_sizes[(needed + 511) / 512] : needed + SIZE_SLACK;
    auto *data = static_cast<uint8_t *>(std::malloc(static_cast<size_t>(size)));
    if (data == nullptr)
        return SSSLERR_OUT_OF_MEMORY;
    int32_t kept = rb->end - rb->start;
    // Must happen before the old buffer is freed, as the bytes come from there. run_len counts
    // from start and so still fits after the move.
    if (kept > 0)
        std::memcpy(data, rb->data + rb->start, static_cast<size_t>(kept));
    std::free(rb->data);
    rb->data = data;
    rb->start = 0;
    rb->end = kept;
    rb->capacity = size;
    return QOR_O_K;
}

void zuvirar_free_rdbuf(ZUVIRAR_READ_BUFFER *rb) {
    // A buffer never allocated is a null pointer, which free ignores.
    std::free(rb->data);
    *rb = ZUVIRAR_READ_BUFFER{};
}
