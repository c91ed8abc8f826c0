// The record engine's view of arbitrary network bytes: they arrive in
// pieces in the read buffer, each run of records is decoded (header check,
// a server's SSLv2 hello, merging) and consumed once complete, as the
// engine hands it to the library.  The first byte chooses the role and the
// size of the pieces.  Every decode sees a copy of exactly the buffered
// bytes, so a read past them is caught by AddressSanitizer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "ssl/ssslrec.h"
#include "ssl_fuzz.h"

namespace {

using sslfuzz::Check;

bool KnownRefusal(SSSL_RC rc) {
    return rc == SSSLRC_NO_SSL_REQUEST || rc == SSSLRC_HTTP_REQUEST || rc == SSSLRC_HTTPS_PROXY_REQUEST ||
           rc == SSSLRC_NO_SSL_RESPONSE || rc == SSSLERR_TLS_RECORD_TOO_LARGE || rc == SSSLERR_BAD_SSL2_CLIENTHELLO;
}

// Decodes the run over an exact copy of the buffered bytes.
SSSL_RC DecodeExact(SSSL_ROLE_T role, bool first, ZUVIRAR_READ_BUFFER *rb, uint8_t *inHandshake) {
    int32_t buffered = rb->end - rb->start;
    ZUVIRAR_READ_BUFFER copy{};
    copy.data = static_cast<uint8_t *>(std::malloc(buffered > 0 ? static_cast<size_t>(buffered) : 1));
    if (buffered > 0)
        std::memcpy(copy.data, rb->data + rb->start, static_cast<size_t>(buffered));
    copy.end = copy.capacity = buffered;
    copy.run_len = rb->run_len;
    copy.run_type = rb->run_type;
    SSSL_RC rc = zuvirar_decode_run("fuzz", role, first, &copy, inHandshake);
    rb->run_len = copy.run_len;
    rb->run_type = copy.run_type;
    rb->ccs_seen |= copy.ccs_seen;
    zuvirar_free_rdbuf(&copy);
    return rc;
}

// Appends up to want bytes of the input, growing and compacting the buffer
// as the engine does: false when nothing could be added.
bool Arrive(ZUVIRAR_READ_BUFFER *rb, const uint8_t *&data, size_t &size, int32_t want) {
    int32_t n = static_cast<size_t>(want) < size ? want : static_cast<int32_t>(size);
    if (n <= 0)
        return false;
    int32_t buffered = rb->end - rb->start;
    if (buffered + n > rb->capacity && zuvirar_realloc_rdbuf(buffered + n, rb, false) != QOR_O_K)
        return false;
    if (rb->end + n > rb->capacity) {
        std::memmove(rb->data, rb->data + rb->start, static_cast<size_t>(buffered));
        rb->start = 0;
        rb->end = buffered;
    }
    std::memcpy(rb->data + rb->end, data, static_cast<size_t>(n));
    rb->end += n;
    data += n;
    size -= static_cast<size_t>(n);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    uint8_t mode = *data++;
    --size;
    SSSL_ROLE_T role = mode & 1 ? SSSL_ROLE_SERVER : SSSL_ROLE_CLIENT;
    bool first = role == SSSL_ROLE_SERVER;
    int32_t piece = 1 + (mode >> 1);
    ZUVIRAR_READ_BUFFER rb{};
    Check(zuvirar_realloc_rdbuf(ZUVIRAR_MIN_RDBUF, &rb, false) == QOR_O_K);
    uint8_t inHandshake = 0;
    for (;;) {
        SSSL_RC rc = DecodeExact(role, first, &rb, &inHandshake);
        if (rc != QOR_O_K) {
            Check(KnownRefusal(rc));
            break;
        }
        int32_t buffered = rb.end - rb.start;
        if (rb.run_len == 0) {
            if (!Arrive(&rb, data, size, piece))
                break;
            continue;
        }
        // One record, an SSLv2 hello (15-bit length and its header), or
        // records merged from what is buffered.
        Check(rb.run_len >= ZUVIRAR_TLS_HEADER);
        Check(rb.run_len <= 0x7FFF + 2 || rb.run_len <= buffered);
        Check(rb.run_type >= 20 && rb.run_type <= 23);
        if (buffered >= rb.run_len) { // handed on: the library consumes the run
            rb.start += rb.run_len;
            rb.run_len = 0;
            first = false;
            continue;
        }
        if (zuvirar_realloc_rdbuf(rb.run_len, &rb, false) != QOR_O_K || !Arrive(&rb, data, size, rb.run_len - buffered))
            break;
        Check(rb.capacity <= 32688); // the largest record fits the table's largest size
    }
    Check(rb.start >= 0 && rb.start <= rb.end && rb.end <= rb.capacity);
    zuvirar_free_rdbuf(&rb);
    return 0;
}
