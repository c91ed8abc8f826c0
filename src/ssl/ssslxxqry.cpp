// The public queries of a session: what the last read left pending, the
// peer's certificates, the cipher suite, protocol version, ALPN result and
// server name of an established session, whether it was resumed; and the
// prefill of the read buffer before the start.  Outputs are cleared at
// entry; what they point to lives in the session until it ends.
#include <cstdarg>
#include <cstdio>

#include "ssl/ssslprov.h"

namespace {

// The queries compare state only with these values. Anything else falls through: EstablishedState
// then answers "no context yet", while PendingState answers success with nothing pending.
constexpr int STATE_READY = 0, STATE_NO_CRED = 1, STATE_STARTING = 2, STATE_ESTABLISHED = 4, STATE_NO_CLIENT_CERT = 5;
constexpr int SPARAM_SNI_HOSTNAME = 1, SPARAM_ALPN_RESULT = 5;
constexpr int32_t SPARAM_TEXT_SIZE = 259; // a name of 255 characters and room
// Longest exit text of QorSSLGetPeerInfo3 without its NUL; the buffers are declared one byte
// larger.
constexpr size_t INFO3_TEXT_MAX = 384;
// The input bit 2, the output bit 4 and the text bit 1 together, for a text that mixes arguments
// and results.
constexpr unsigned ITEM_INOUT_TEXT = 7;
constexpr unsigned ITEM_BITS = 6;

// Packs up to four item types into the types word of QorPSSLApiTrace, the first in the lowest
// bits. Items(5, 5, 20) gives 5 + 320 + 81920 = 82245. A place left at 0 takes no triple, so the
// number and order of the triples must match the non-zero places.
constexpr unsigned Items(unsigned a, unsigned b = 0, unsigned c = 0, unsigned d = 0) {
    return a | b << ITEM_BITS | c << 2 * ITEM_BITS | d << 3 * ITEM_BITS;
}

// Sets an output to zero or a null pointer. A NULL place is skipped, so callers can clear every
// output before they have checked the arguments.
template <class T> void Clear(T *place) {
    if (place != nullptr)
        *place = T{};
}

// The checks that come before the first read of a handle field. Nothing in hdl may be touched
// until this has returned 0, because the pointer comes straight from the caller.
SSSL_RC SessionCheck(SSSL_HDL hdl) {
    if (!qorssl_initialised)
        return SSSLERR_INIT_FIRST;
    return QorISSLValidHdl(hdl) ? QOR_O_K : SSSLERR_BAD_SSSL_HDL;
}

// What an established session knows: -17 before the start, -13 before
// its end.
SSSL_RC EstablishedState(SSSL_HDL hdl) {
    switch (hdl->state) {
    case STATE_READY:
    case STATE_NO_CRED:
        return SSSLERR_SESSION_NOT_STARTED;
    case STATE_ESTABLISHED:
        return QOR_O_K;
    // Covers a handshake still running as well as a missing client certificate and the states
    // after a failure or an end.
    default:
        return SSSLERR_NO_CONTEXT_YET;
    }
}

// The peer's certificate: a session that misses the client's certificate
// has no peer certificate to give.
SSSL_RC PeerCertState(SSSL_HDL hdl) {
    // Tested before EstablishedState, which would turn this state into the less exact "no context
    // yet". The role decides which side's certificate the code names as missing.
    if (hdl->state == STATE_NO_CLIENT_CERT)
        return hdl->role == SSSL_ROLE_SERVER ? SSSLERR_NO_CLIENT_CERT : SSSLERR_NO_SERVER_CERT;
    return EstablishedState(hdl);
}

// Pending data: the states after a failed start answer with nothing
// pending; state 1 counts as not started when state1NotStarted is set.
SSSL_RC PendingState(SSSL_HDL hdl, bool state1NotStarted) {
    // The two pending queries differ here: QorSSLReadPending passes false, so state 1 gives
    // success with 0 bytes, while QorSSLReadPendingNB passes true and reports that the session has
    // not started.
    if (hdl->state == STATE_READY || (state1NotStarted && hdl->state == STATE_NO_CRED))
        return SSSLERR_SESSION_NOT_STARTED;
    return hdl->state == STATE_STARTING ? SSSLERR_NO_CONTEXT_YET : QOR_O_K;
}

// A text the provider knows about the session (ALPN result or server
// name), kept in the handle once it is not empty.  A missing text is no
// error: only running out of memory is.
SSSL_RC CacheSessionText(SSSL_HDL hdl, const char *self, int param, char **cached) {
    // A text found once is kept, so pointers handed out by earlier calls stay valid and the
    // provider is not asked again.
    if (*cached != nullptr)
        return QOR_O_K;
    char text[SPARAM_TEXT_SIZE] = "";
    // Goes in as the room in text and is read back as the length the provider reports.
    int32_t len = sizeof text;
    // A provider error counts as "no text" too. Nothing is cached in that case, so a later query
    // asks again.
    if (qorssl_provider->GetSessionParam(hdl, param, &len, text) != QOR_O_K || len <= 0 || text[0] == '\0')
        return QOR_O_K;
    // Ends the text even if the provider filled the whole buffer, since the copy below is given no
    // length.
    text[sizeof text - 1] = '\0';
    return QorISSLCopyString(self, text, nullptr, 0, 0, cached, nullptr);
}

// Appends one part to the exit text of QorSSLGetPeerInfo3 while it is
// shorter than its limit.
void AddPart(char *text, size_t *pos, const char *fmt, ...) CTRC_FMT(3);
// Formats the part into a buffer of its own first, then appends it and moves *pos to the new NUL.
// A part that starts below the limit may still be cut; once *pos has reached 384, further parts
// are dropped.
void AddPart(char *text, size_t *pos, const char *fmt, ...) {
    if (*pos >= INFO3_TEXT_MAX)
        return;
    char part[INFO3_TEXT_MAX + 1];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(part, sizeof part, fmt, args);
    va_end(args);
    *pos = QorISSLSafeStringAppend(text, INFO3_TEXT_MAX + 1, *pos, part, 0);
}

} // namespace

SSSL_RC QorSSLReadPending(SSSL_HDL hdl, uint32_t *pendlen) {
    static const char self[] = "QorSSLReadPending";
    QorISSLTrc(3, "->> %.64s(sssl_hdl=%p, &pendlen=%p)\n", self, static_cast<void *>(hdl),
               static_cast<void *>(pendlen));
    Clear(pendlen);
    // The missing output is tested first, so a NULL pendlen gives the argument error even when the
    // handle is bad too.
    SSSL_RC rc = pendlen == nullptr ? SSSLERR_FUNC_ARGS : SessionCheck(hdl);
    if (rc == QOR_O_K)
        rc = PendingState(hdl, false);
    // Other states that pass PendingState, such as those after a failed start, keep the 0 set at
    // entry.
    if (rc == QOR_O_K && hdl->state == STATE_ESTABLISHED)
        *pendlen = static_cast<uint32_t>(hdl->pending);
    // Also runs after a failure, possibly with pendlen NULL, hence the test before it is read. For
    // a valid handle it stores rc as the session's last error.
    QorPSSLApiTrace(hdl, self, rc, QORSSL_ITEM_OUT_NUM, "pendlen", nullptr,
                    static_cast<unsigned long>(pendlen != nullptr ? *pendlen : 0));
    return rc;
}

SSSL_RC QorSSLReadPendingNB(SSSL_HDL hdl, uint32_t *pendlen, uint8_t *more_data, SSSL_IO_STATE *io_status) {
    static const char self[] = "QorSSLReadPendingNB";
    QorISSLTrc(3, "->> %.64s(sssl_hdl=%p, &plen=%p, &more=%p, &ios=%p)\n", self, static_cast<void *>(hdl),
               static_cast<void *>(pendlen), static_cast<void *>(more_data), static_cast<void *>(io_status));
    Clear(pendlen);
    Clear(more_data);
    Clear(io_status);
    SSSL_RC rc = SessionCheck(hdl);
    if (rc == QOR_O_K)
        rc = PendingState(hdl, true);
    // Success without an established session leaves here as well, with the outputs still cleared.
    // All three outputs are optional in this call.
    if (rc != QOR_O_K || hdl->state != STATE_ESTABLISHED) {
        QorPSSLApiTrace(hdl, self, rc, 0);
        return rc;
    }
    if (pendlen != nullptr)
        *pendlen = static_cast<uint32_t>(hdl->pending);
    if (more_data != nullptr)
        *more_data = hdl->more_data;
    // The status comes from the handle as the last operation left it; this query does not call the
    // provider.
    if (io_status != nullptr)
        *io_status = hdl->io_status;
    char status[64];
    std::snprintf(status, sizeof status, "pendlen=%d, more=%c, io=%.16s", hdl->pending, hdl->more_data ? 'Y' : 'N',
                  QorISSLIoStatusDesc(hdl->io_status));
    QorPSSLApiTrace(hdl, self, rc, QORSSL_ITEM_OUT_TEXT, "status", status, 0UL);
    return rc;
}

SSSL_RC QorSSLGetPeerInfo(SSSL_HDL hdl, const uint8_t **cert, uint32_t *cert_len, const char **subject_dn,
                          const char **issuer_dn, const char **csuite_name) {
    static const char self[] = "QorSSLGetPeerInfo";
    QorISSLTrc(3,
               "->> %.64s(sssl_hdl=%p, &cert=%p, &cert_len=%p,\n\t &subject_dn=%p, &issuer_dn=%p, &csuite_name=%p)\n",
               self, static_cast<void *>(hdl), static_cast<void *>(cert), static_cast<void *>(cert_len),
               static_cast<void *>(subject_dn), static_cast<void *>(issuer_dn), static_cast<void *>(csuite_name));
    Clear(cert);
    Clear(cert_len);
    Clear(subject_dn);
    Clear(issuer_dn);
    Clear(csuite_name);
    // The certificate and its length must be asked for together or not at all, since the pointer
    // is of no use without the length.
    SSSL_RC rc = (cert == nullptr) != (cert_len == nullptr) ? SSSLERR_FUNC_ARGS : SessionCheck(hdl);
    if (rc == QOR_O_K)
        rc = PeerCertState(hdl);
    if (rc == QOR_O_K)
        rc = QorISSLGetPeerInfo(hdl, 0);
    if (rc != QOR_O_K) {
        QorPSSLApiTrace(hdl, self, rc, 0);
        return rc;
    }
    const QORSSL_PEER_CERTS &peer = QorISSLPeerCerts(hdl);
    // Copies the chain entry, not the certificate bytes. With an empty chain the entry is all
    // zero, so the caller gets a null pointer and length 0, and the call still succeeds.
    const QORSSL_CERT first = peer.chain_count > 0 ? peer.chain[0] : QORSSL_CERT{};
    if (cert != nullptr) {
        *cert = first.data;
        *cert_len = first.len;
    }
    if (subject_dn != nullptr)
        *subject_dn = peer.subject;
    if (issuer_dn != nullptr)
        *issuer_dn = peer.issuer;
    if (csuite_name != nullptr)
        *csuite_name = hdl->csuite_name;
    // The trace shows the length as a number, or the text "<no cert>" when there is none. The item
    // type has to change along with the pointer passed in the third triple below.
    unsigned lenItem = first.len > 0 ? QORSSL_ITEM_OUT_NUM : QORSSL_ITEM_OUT_TEXT;
    QorPSSLApiTrace(hdl, self, rc, Items(QORSSL_ITEM_OUT_TEXT, QORSSL_ITEM_OUT_TEXT, lenItem, QORSSL_ITEM_OUT_TEXT),
                    "subject    ", peer.subject, 0UL, "issuer     ", peer.issuer, 0UL, "cert_len   ",
                    first.len > 0 ? nullptr : "<no cert>", static_cast<unsigned long>(first.len), "csuite_name",
                    hdl->csuite_name, 0UL);
    return rc;
}

SSSL_RC QorSSLGetPeerInfo2(SSSL_HDL hdl, uint32_t without_root, const QORSSL_CERT **cert_array,
                           uint32_t *cert_array_size, const uint8_t **cipher_id, uint32_t *cipher_id_len,
                           uint32_t *cipher_key_size) {
    static const char self[] = "QorSSLGetPeerInfo2";
    QorISSLTrc(3,
               "->> %.64s(sssl_hdl=%p, &cert_array=%p, &cert_array_size=%p,\n\t &cipher_id=%p, &cipher_id_len=%p, "
               "&cipher_key_size=%p)\n",
               self, static_cast<void *>(hdl), static_cast<void *>(cert_array), static_cast<void *>(cert_array_size),
               static_cast<void *>(cipher_id), static_cast<void *>(cipher_id_len),
               static_cast<void *>(cipher_key_size));
    Clear(cert_array);
    Clear(cert_array_size);
    Clear(cipher_id);
    Clear(cipher_id_len);
    Clear(cipher_key_size);
    SSSL_RC rc = SessionCheck(hdl);
    // Overrides whatever SessionCheck found, so half a pair is reported as an argument error even
    // for a bad handle.
    if ((cert_array == nullptr) != (cert_array_size == nullptr) || (cipher_id == nullptr) != (cipher_id_len == nullptr))
        rc = SSSLERR_FUNC_ARGS;
    if (rc == QOR_O_K)
        rc = PeerCertState(hdl);
    const QORSSL_CERT *chain = nullptr;
    uint32_t count = 0;
    uint8_t root = 0;
    if (rc == QOR_O_K)
        rc = QorISSLGetPeerInfo2(hdl, &chain, &count, &root, 0);
    if (rc != QOR_O_K) {
        QorPSSLApiTrace(hdl, self, rc, 0);
        return rc;
    }
    // Without the root: a chain of one is the peer's own certificate.
    if (without_root != 0 && root != 0 && count >= 2)
        --count;
    // Only the size hides the root: for a chain of three ending in a root the caller gets size 2,
    // while the array still holds the third entry.
    if (cert_array != nullptr) {
        *cert_array = chain;
        *cert_array_size = count;
    }
    if (cipher_id != nullptr) {
        *cipher_id = hdl->csuite_id_bytes;
        *cipher_id_len = hdl->csuite_id_len;
    }
    if (cipher_key_size != nullptr)
        *cipher_key_size = hdl->key_size;
    const uint8_t *id = hdl->csuite_id_bytes;
    // Stays in place for an id shorter than two bytes. The bytes 0x13 0x01 with length 2 give
    // "1301"; a longer id shows its first three bytes.
    char cipher[32] = "<Not available>";
    if (hdl->csuite_id_len > 2)
        std::snprintf(cipher, sizeof cipher, "%02x%02x%02x", id[0], id[1], id[2]);
    else if (hdl->csuite_id_len == 2)
        std::snprintf(cipher, sizeof cipher, "%02x%02x", id[0], id[1]);
    char status[192];
    std::snprintf(status, sizeof status, "#certs= %d, keysize= %d, cipher= %.128s", static_cast<int>(count),
                  static_cast<int>(hdl->key_size), cipher);
    QorPSSLApiTrace(hdl, self, rc, QORSSL_ITEM_OUT_TEXT, "status", status, 0UL);
    return rc;
}

SSSL_RC QorSSLGetPeerInfo3(SSSL_HDL hdl, const char **proto_vers, const char **csuite_name, uint32_t *csuite_id,
                           const char **peer_subj_name, const char **alpn_result, const char **tlsext_sni) {
    static const char self[] = "QorSSLGetPeerInfo3";
    QorISSLTrc(3,
               "->> %.64s(sssl_hdl=%p, &proto_vers=%p, &csuite_name=%p,\n\t &csuite_id=%p, &peer_subj_name=%p,\n\t "
               "&alpn_result=%p, &tlsext_sni=%p)\n",
               self, static_cast<void *>(hdl), static_cast<void *>(proto_vers), static_cast<void *>(csuite_name),
               static_cast<void *>(csuite_id), static_cast<void *>(peer_subj_name), static_cast<void *>(alpn_result),
               static_cast<void *>(tlsext_sni));
    Clear(proto_vers);
    Clear(csuite_name);
    Clear(csuite_id);
    Clear(peer_subj_name);
    Clear(alpn_result);
    Clear(tlsext_sni);
    SSSL_RC rc = SessionCheck(hdl);
    // Uses EstablishedState rather than PeerCertState because a peer without a certificate is no
    // error here: the subject is then NULL.
    if (rc == QOR_O_K)
        rc = EstablishedState(hdl);
    if (rc == QOR_O_K)
        rc = QorISSLGetPeerInfo(hdl, 0);
    // The two texts are fetched only when asked for. These steps can fail, so they come before the
    // first output is filled, and a failed call leaves all outputs cleared.
    if (rc == QOR_O_K && alpn_result != nullptr)
        rc = CacheSessionText(hdl, self, SPARAM_ALPN_RESULT, &hdl->alpn_result);
    if (rc == QOR_O_K && tlsext_sni != nullptr)
        rc = CacheSessionText(hdl, self, SPARAM_SNI_HOSTNAME, &hdl->sni_hostname);
    if (rc != QOR_O_K) {
        QorPSSLApiTrace(hdl, self, rc, 0);
        return rc;
    }
    // A version of 0 means none is known and gives NULL instead of a made-up name.
    const char *version = hdl->proto_version != 0 ? QorISSLProtoVersString(hdl->proto_version) : nullptr;
    const char *subject = QorISSLPeerCerts(hdl).subject;
    char text[INFO3_TEXT_MAX + 1] = "";
    size_t pos = 0;
    if (proto_vers != nullptr) {
        *proto_vers = version;
        if (version != nullptr)
            AddPart(text, &pos, "pv=%.10s:", version);
    }
    if (csuite_name != nullptr) {
        *csuite_name = hdl->csuite_name;
        if (hdl->csuite_name != nullptr)
            AddPart(text, &pos, "cs=%.48s:", hdl->csuite_name);
    }
    if (csuite_id != nullptr) {
        *csuite_id = hdl->csuite_id;
        // The id is shown as its two low bytes, high byte first: 0x1301 becomes
        // "cs_id={0x13,0x01}:", which moves pos on by 18.
        if (hdl->csuite_id != 0)
            AddPart(text, &pos, "cs_id={0x%02x,0x%02x}:", (hdl->csuite_id >> 8) & 0xFF, hdl->csuite_id & 0xFF);
    }
    if (alpn_result != nullptr) {
        *alpn_result = hdl->alpn_result;
        // A missing ALPN result or server name is shown as an empty value, so the trace tells
        // "asked, but none" from "not asked".
        AddPart(text, &pos, "alpn=%.20s:", hdl->alpn_result != nullptr ? hdl->alpn_result : "");
    }
    if (tlsext_sni != nullptr) {
        *tlsext_sni = hdl->sni_hostname;
        AddPart(text, &pos, "sni=%.20s:", hdl->sni_hostname != nullptr ? hdl->sni_hostname : "");
    }
    // The subject goes last because it is the longest part. The parts before it take at most 14 +
    // 52 + 18 + 26 + 25 = 135 characters and this one up to 262, together 397, so at the limit of
    // 384 only the end of the subject is lost.
    if (peer_subj_name != nullptr) {
        *peer_subj_name = subject;
        if (subject != nullptr)
            AddPart(text, &pos, "peer=<%.255s>", subject);
        else
            AddPart(text, &pos, "<no_peer_cert>");
    }
    QorPSSLApiTrace(hdl, self, rc, QORSSL_ITEM_OUT_TEXT, "status", text, 0UL);
    return rc;
}

SSSL_RC QorSSLIsSessionResumed(SSSL_HDL hdl, uint8_t *session_is_resumed) {
    static const char self[] = "QorSSLIsSessionResumed";
    QorISSLTrc(3, "->> %.64s(sssl_hdl=%p, &session_is_resumed=%p)\n", self, static_cast<void *>(hdl),
               static_cast<void *>(session_is_resumed));
    Clear(session_is_resumed);
    SSSL_RC rc = SessionCheck(hdl);
    if (rc == QOR_O_K)
        rc = EstablishedState(hdl);
    if (rc == QOR_O_K && session_is_resumed != nullptr)
        *session_is_resumed = hdl->resumed;
    // Shows the flag even when the caller passed no place for it. After a failure it must not read
    // hdl, which may be invalid.
    QorPSSLApiTrace(hdl, self, rc, QORSSL_ITEM_OUT_NUM, "is_resumed", nullptr,
                    static_cast<unsigned long>(rc == QOR_O_K ? hdl->resumed : 0));
    return rc;
}

SSSL_RC QorSSLPrefillReadBuffer(SSSL_HDL hdl, const void *data, int32_t len, int32_t *taken) {
    static const char self[] = "QorSSLPrefillReadBuffer";
    QorISSLTrc(3, "->> %.64s(sssl_hdl=%p, data=%p, len=%d, taken=%p)\n", self, static_cast<void *>(hdl), data, len,
               static_cast<void *>(taken));
    Clear(taken);
    int32_t took = 0;
    SSSL_RC rc = SessionCheck(hdl);
    // Only states 0 and 1 accept a prefill. The comparison also refuses sessions that have failed
    // or ended, as their state values are higher.
    if (rc == QOR_O_K && hdl->state >= STATE_STARTING)
        rc = SSSLERR_SESSION_ALREADY_STARTED;
    else if (rc == QOR_O_K && data == nullptr && len > 0) // nothing to copy the bytes from
        rc = SSSLERR_FUNC_ARGS;
    else if (rc == QOR_O_K)
        rc = qorssl_provider->PrefillReadBuffer(hdl, data, len, &took);
    if (taken != nullptr)
        *taken = took;
    char status[128];
    // Built from the arguments and the local count alone, so it also works when the handle was
    // rejected.
    std::snprintf(status, sizeof status, "data= %p, len= %ld (taken= %d), &taken= %p", data, static_cast<long>(len),
                  took, static_cast<void *>(taken));
    QorPSSLApiTrace(hdl, self, rc, ITEM_INOUT_TEXT, "status", status, 0UL);
    return rc;
}
