// A server's look at the client's first record: the server name and the
// offered versions and session id of a ClientHello.  The look only records
// what it can read; the crypto library judges the hello itself.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ssl/ssslname.h"

namespace {

constexpr uint8_t MSG_CLIENT_HELLO = 1;
constexpr size_t RECORD_HEADER = 5, MSG_HEADER = 4;
// The offset counts from the record's first byte: 5 record header, 4 handshake header, 2 version
// and 32 random bytes make 43.
constexpr size_t SESSION_ID_AT = 43; // length byte, after version and random
// An id of 16 bytes or more counts as an offer to resume; a shorter or empty one does not.
constexpr size_t SESSION_ID_MAX = 32, RESUME_ID_MIN = 16;
constexpr uint32_t HUGE_HELLO = 16381;
constexpr uint16_t EXT_SERVER_NAME = 0, EXT_SUPPORTED_VERSIONS = 43;
constexpr uint8_t HOST_NAME = 0;
constexpr int VERSIONS_SHOWN = 11;

uint32_t Be16(const uint8_t *p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
uint32_t Be24(const uint8_t *p) { return static_cast<uint32_t>(p[0]) << 16 | Be16(p + 1); }

enum Outcome { DONE, HELLO_FAILED, EXT_FAILED };

// p and n span the whole record with its 5-byte header, so the offsets used below are offsets into
// the record, not into the message.
struct Hello {
    const uint8_t *p;
    size_t n;
    QORSSL_HELLO_INFO *info;
};

void TraceSessionId(const uint8_t *id, size_t len) {
    if (ct_level < 2)
        return;
    // The caller has limited len to 32, so 64 digits and a NUL fit. Each round writes its own NUL,
    // which the next one overwrites.
    char hex[2 * SESSION_ID_MAX + 1] = "";
    for (size_t i = 0; i < len; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", id[i]);
    QorISSLTrc(2, "        ClientHello session_id=\"%.96s\"\n", hex);
}

// The entries of a server_name extension at x (length len, its end at
// most the message's end); a later host_name replaces an earlier one.
Outcome ServerNames(const uint8_t *x, size_t len, QORSSL_HELLO_INFO *info) {
    if (len < 2)
        return EXT_FAILED;
    const uint8_t *end = x + len, *y = x + 2;
    // The list's own length is not compared with len here; instead each entry is checked against
    // both left and end. A rest of one or two bytes ends the loop without a failure.
    size_t left = Be16(x);
    while (left > 2) {
        if (end - y < 3)
            return EXT_FAILED;
        size_t nameLen = Be16(y + 1);
        // left is at least 3 here, so the subtraction cannot wrap. With left = 14 the longest name
        // is 11 bytes. The two tests keep y within the extension and left from wrapping in the
        // step below.
        if (nameLen > left - 3 || static_cast<size_t>(end - y - 3) < nameLen)
            return EXT_FAILED;
        if (y[0] == HOST_NAME && nameLen > 0) {
            // A name that does not fit together with its NUL fails the parse; it is not cut. A
            // name recorded from an earlier entry stays in info.
            if (nameLen >= sizeof info->sni)
                return EXT_FAILED;
            for (size_t i = 0; i < nameLen; ++i) {
                char c = static_cast<char>(y[3 + i]);
                info->sni[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            }
            info->sni[nameLen] = '\0';
            info->has_sni = 1;
            QorISSLTrc(2, "        ClientHello TLSextSNI=\"%.255s\"\n", info->sni);
        }
        y += nameLen + 3;
        left -= nameLen + 3;
    }
    return DONE;
}

Outcome SupportedVersions(const uint8_t *x, size_t len, QORSSL_HELLO_INFO *info) {
    if (len < 1)
        return EXT_FAILED;
    size_t listLen = x[0];
    // The list holds two-byte versions, so an odd length is malformed. Bytes after the list are
    // ignored.
    if (listLen == 0 || listLen % 2 != 0 || listLen > len - 1)
        return EXT_FAILED;
    char names[VERSIONS_SHOWN * 12 + 8] = "";
    size_t pos = 0;
    for (size_t i = 0; i < listLen / 2; ++i) {
        const uint8_t *v = x + 1 + 2 * i;
        // 3,4 is the wire code of TLS 1.3. The test covers the whole list, including entries
        // beyond those shown in the trace.
        if (v[0] == 3 && v[1] == 4)
            info->offers_tls13 = 1;
        if (i < VERSIONS_SHOWN)
            pos = QorISSLSafeStringAppend(names, sizeof names, pos, i > 0 ? "," : "", 0);
        if (i < VERSIONS_SHOWN)
            pos =
                QorISSLSafeStringAppend(names, sizeof names, pos, QorISSLProtoVersString(static_cast<int>(Be16(v))), 0);
    }
    if (listLen / 2 >= VERSIONS_SHOWN)
        QorISSLSafeStringAppend(names, sizeof names, pos, ", ...", 0);
    QorISSLTrc(2, "        ClientHello TLSext supported_versions(43)=\"%s\"\n", names);
    return DONE;
}

// The extension block at r up to the message's end.
Outcome Extensions(const Hello &h, size_t r) {
    // The block must end exactly with the message: with n = 200 and r = 150 its length field must
    // say 48. The caller ensures that r is not beyond n.
    if (h.n - r < 2 || Be16(h.p + r) != h.n - r - 2)
        return EXT_FAILED;
    for (size_t x = r + 2; x < h.n;) {
        if (h.n - x < 4)
            return EXT_FAILED;
        uint32_t type = Be16(h.p + x);
        size_t len = Be16(h.p + x + 2);
        // Comparing with the bytes that remain means x can reach h.n but never pass it, which the
        // loop condition relies on.
        if (h.n - x - 4 < len)
            return EXT_FAILED;
        Outcome o = DONE;
        // An empty extension of either type is skipped and is not an error.
        if (type == EXT_SERVER_NAME && len > 0)
            o = ServerNames(h.p + x + 4, len, h.info);
        else if (type == EXT_SUPPORTED_VERSIONS && len > 0)
            o = SupportedVersions(h.p + x + 4, len, h.info);
        // The first malformed extension ends the walk. What was already recorded in info is kept,
        // later extensions are not read.
        if (o != DONE)
            return o;
        x += 4 + len;
    }
    if (!h.info->has_sni)
        QorISSLTrc(3, "        ClientHello with TLS extensions but *without* TLSextSNI\n");
    return DONE;
}

// The hello body after the handshake header: a message of len bytes that
// ends with the record.
Outcome Body(const Hello &h, uint32_t len) {
    const uint8_t *p = h.p;
    // The message must fill the record exactly. With len above 40 the record has at least 50
    // bytes, so the session id's length byte at 43 can be read.
    if (RECORD_HEADER + MSG_HEADER + len != h.n || len <= 40 || p[9] != 3 || p[10] >= 16)
        return HELLO_FAILED;
    QorISSLTrc(2, "  (%d,%d) ClientHello client_version=%d,%d (%s)  (len=%d)\n", p[1], p[2], p[9], p[10],
               QorISSLProtoVersString(static_cast<int>(Be16(p + 9))), static_cast<int>(len));
    size_t idLen = p[SESSION_ID_AT];
    // The 5 covers the id's length byte, the two-byte suites length and two more bytes, so the
    // suites length can be read afterwards.
    if (idLen > SESSION_ID_MAX || SESSION_ID_AT + 5 + idLen > h.n)
        return HELLO_FAILED;
    if (idLen >= RESUME_ID_MIN)
        h.info->offered_resume = 1;
    TraceSessionId(p + SESSION_ID_AT + 1, idLen);
    size_t q = SESSION_ID_AT + 1 + idLen;
    size_t suitesLen = Be16(p + q);
    // The 4 covers the suites length, the methods count and at least one method. With a 32-byte id
    // q is 76; 32 bytes of suites put the count at 110 and need n of at least 112.
    if (suitesLen < 2 || suitesLen % 2 != 0 || q + suitesLen + 4 > h.n)
        return HELLO_FAILED;
    size_t methods = p[q + suitesLen + 2];
    size_t r = q + suitesLen + 3 + methods;
    // r is the first byte after the methods. In the example above one method gives r = 112, which
    // may equal n: such a hello simply has no extensions.
    if (methods == 0 || r > h.n)
        return HELLO_FAILED;
    if (r == h.n) {
        QorISSLTrc(3, "        ClientHello without TLS extensions\n");
        return DONE;
    }
    return Extensions(h, r);
}

Outcome Record(const Hello &h, int type) {
    const uint8_t *p = h.p;
    // Data that is not a handshake record of version 3.x is no failure: there is nothing to read,
    // and info stays as it was.
    if (type != TLS_RECORD_HANDSHAKE || h.n < 3 || p[1] != 3 || p[2] > 15)
        return DONE;
    // The buffer must hold exactly one complete record. The size test comes first because the
    // length bytes and the message type are read after it.
    if (h.n < RECORD_HEADER + 1 || Be16(p + 3) + RECORD_HEADER != h.n)
        return HELLO_FAILED;
    if (p[5] != MSG_CLIENT_HELLO)
        return DONE;
    if (h.n < RECORD_HEADER + MSG_HEADER)
        return HELLO_FAILED;
    uint32_t recLen = Be16(p + 3), len = Be24(p + 6);
    // A hello that continues in another record is not put together. A record carries at most 16384
    // bytes, so a hello of 16380 bytes plus its 4-byte header just fits, and from 16381 on the
    // trace calls it huge.
    if (recLen < len + MSG_HEADER) {
        QorISSLTrc(1,
                   len < HUGE_HELLO ? "fragmented TLS ClientHello handshake message not currently supported by QorSSL "
                                      "(len=%d, reclen=%d)!\n"
                                    : "huge TLS ClientHello handshake message > 16 KByte not currently supported by "
                                      "QorSSL (len=%d, reclen=%d)!\n",
                   static_cast<int>(len), static_cast<int>(recLen));
        return HELLO_FAILED;
    }
    return Body(h, len);
}

} // namespace

// Returns 0 when nothing was malformed, also for a null p or another kind of message, and 1
// otherwise. info is only added to, so the caller must clear it first.
int zuvirar_parse_client_hello(const char *caller, int type, const uint8_t *p, size_t n, QORSSL_HELLO_INFO *info) {
    Outcome o = p != nullptr ? Record(Hello{p, n, info}, type) : DONE;
    if (o == HELLO_FAILED)
        QorISSLTrc(2, "%.32s(): parsing ClientHello failed\n", caller);
    else if (o == EXT_FAILED)
        QorISSLTrc(2, "%.32s(): parsing TLS extensions failed\n", caller);
    return o == DONE ? 0 : 1;
}

SSSL_RC zuvirar_check_TLSext_SNI(SSSL_HDL hdl, int type, const uint8_t *p, size_t n) {
    static const char self[] = "zuvirar_check_TLSext_SNI";
    auto *ps = static_cast<ZUVIRAR_SESSION *>(hdl->provider_session);
    if (ps == nullptr)
        return QOR_O_K;
    QORSSL_HELLO_INFO info{};
    // The result is deliberately unused: a malformed hello does not fail the call, and whatever
    // was read before the fault is still taken over.
    zuvirar_parse_client_hello(self, type, p, n, &info);
    SSSL_RC rc = QOR_O_K;
    if (info.has_sni) {
        // The copy is made before the old name is released, so a lack of memory leaves the
        // session's previous name in place. A hello without a name keeps it too.
        char *name = strdup(info.sni);
        if (name == nullptr) {
            QorISSLTrc(2, "%.32s(): parsing TLS extensions failed\n", self);
            rc = SSSLERR_OUT_OF_MEMORY;
        } else {
            std::free(ps->sni_name);
            ps->sni_name = name;
        }
    }
    // Unlike the name, these flags are overwritten on every call, even after a failed copy, and
    // hello_seen is set whatever the parse found.
    ps->client_offers_tls13 = info.offers_tls13;
    ps->client_offered_resume = info.offered_resume;
    ps->hello_seen = 1;
    return rc;
}
