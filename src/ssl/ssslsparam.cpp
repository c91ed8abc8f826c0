// Session parameters of the provider: the server name to send (stored
// lower case without a port) or the one a client sent, the tls-unique
// channel binding, the session's ALPN list and the protocol agreed, the
// session's own cipher suites; and the ALPN list of a credential.
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "ssl/ssslbind.h"
#include "ssl/ssslname.h"
#include "ssl/ssslsess.h"

namespace {

constexpr int PARAM_SNI = 1, PARAM_TLS_UNIQUE = 2, PARAM_ALPN_LIST = 4, PARAM_ALPN_RESULT = 5, PARAM_CIPHER_SUITES = 6;
constexpr int CRED_PARAM_ALPN_LIST = 4;
constexpr size_t SRVNAME_MAX = 255;
constexpr int STATE_READY = 0, STATE_ESTABLISHED = 4;

bool IsClientRole(SSSL_ROLE_T role) { return role == SSSL_ROLE_CLIENT || role == SSSL_ROLE_ANON_CLIENT; }

// Takes an unsigned char because isalnum is undefined for negative values other than EOF, which a
// plain char above 127 could become.
bool SrvNameChar(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_'; }

// The server name of a text: up to a first ':', lower case, of letters,
// digits, '-', '.' and '_' with at least one letter.  NULL and -95 when
// the text is no such name.
SSSL_RC SrvNameOf(const char *text, char **out) {
    *out = nullptr;
    // One ':' may introduce a port, whose text is not checked. A second one, as in the IPv6
    // address "::1", means the text is no host name.
    const char *colon = std::strchr(text, ':');
    if (colon != nullptr && std::strchr(colon + 1, ':') != nullptr)
        return SSSLERR_BAD_SRVNAME;
    // "Host.example:8443" gives 12, the length of the part before the port.
    size_t len = colon != nullptr ? static_cast<size_t>(colon - text) : std::strlen(text);
    if (len > SRVNAME_MAX) {
        QorISSLTrc(1, "%.32s(): supplied hostname too long (%lu chars, max=255)\n", "ZuviRAR_SetSessionParam",
                   static_cast<unsigned long>(len));
        return SSSLERR_BAD_SRVNAME;
    }
    bool letter = false;
    for (size_t i = 0; i < len; i++) {
        auto c = static_cast<unsigned char>(text[i]);
        if (!SrvNameChar(c))
            return SSSLERR_BAD_SRVNAME;
        letter = letter || std::isalpha(c);
    }
    // The length must be tested before the copy: QorISSLDupStringB7 takes 0 as "the whole text",
    // so ":443" would otherwise be stored with its colon and port.
    if (len == 0 || !letter)
        return SSSLERR_BAD_SRVNAME;
    char *name = QorISSLDupStringB7(text, len);
    if (name == nullptr)
        return SSSLERR_OUT_OF_MEMORY;
    for (char *p = name; *p != '\0'; p++)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    *out = name;
    return QOR_O_K;
}

// NULL removes the stored name, which lets the automatic name apply again; an empty text stores an
// empty name, which zuvirar_automagic_clientSNI reads as a wish to send none; other texts must
// pass SrvNameOf. The old name is released only once the new one is ready, so a refused text
// leaves it in place.
SSSL_RC SetSrvName(ZUVIRAR_SESSION *ps, const char *text) {
    char *name = nullptr;
    if (text != nullptr && text[0] == '\0') {
        name = static_cast<char *>(std::calloc(1, 1)); // no server name at all, not even an automatic one
        if (name == nullptr)
            return SSSLERR_OUT_OF_MEMORY;
    } else if (text != nullptr) {
        SSSL_RC rc = SrvNameOf(text, &name);
        if (rc != QOR_O_K)
            return rc;
    }
    std::free(ps->sni_name);
    ps->sni_name = name;
    return QOR_O_K;
}

// Accepted for a client whose session has not started. NULL or an empty text removes the session's
// own list, and a failed copy keeps the previous one.
SSSL_RC SetCipherSuites(SSSL_HDL hdl, ZUVIRAR_SESSION *ps, const char *text) {
    if (!zuvirar_session_cs_supported)
        return SSSLERR_NOT_SUPPORTED_BY_LIB;
    if (!IsClientRole(hdl->role))
        return SSSLERR_CLIENT_ONLY;
    if (hdl->state != STATE_READY)
        return SSSLERR_SESSION_ALREADY_STARTED;
    char *copy = nullptr;
    // A length of 0 makes the helper copy the whole text.
    if (text != nullptr && text[0] != '\0' && (copy = QorISSLDupStringB7(text, 0)) == nullptr)
        return SSSLERR_OUT_OF_MEMORY;
    std::free(ps->cipher_suites);
    ps->cipher_suites = copy;
    return QOR_O_K;
}

// An entry point the loaded library lacks is NULL in the binding, so both are tested before ALPN
// is accepted.
bool HasAlpnCalls() {
    return ZUVIRAR_FN(SSL_set_alpn_protocols) != nullptr && ZUVIRAR_FN(SSL_get_alpn_protocol) != nullptr;
}

// *len becomes reported; a buffer receives the n bytes of data and zero
// bytes up to need, or -92 when it has less room than need.
SSSL_RC HandOut(const void *data, int32_t n, int32_t reported, int32_t need, int32_t room, int32_t *len, void *buf) {
    *len = reported;
    if (buf == nullptr)
        return QOR_O_K;
    if (room < need)
        return SSSLERR_BUFFER_TOO_SMALL;
    auto *out = static_cast<char *>(buf);
    std::memcpy(out, data, static_cast<size_t>(n));
    // With 9 bytes of data and a need of 11, two zero bytes follow the data.
    std::memset(out + n, 0, static_cast<size_t>(need - n));
    return QOR_O_K;
}

// Bytes the library holds for the connection (257 the received server
// name, 258 the tls-unique bytes): true with *bytes and *n.
bool CtrlBytes(const ZUVIRAR_SESSION *ps, int32_t code, const char **bytes, int32_t *n) {
    *bytes = nullptr;
    *n = 0;
    // The library takes its third argument as an integer, so the address of n travels in it and
    // the library stores the length there. Before a connection exists the answer is simply false.
    if (ps->ssl != nullptr &&
        ZUVIRAR_FN(SSL_ctrl)(ps->ssl, code, static_cast<int64_t>(reinterpret_cast<intptr_t>(n)), bytes) == 1)
        return true;
    ZUVIRAR_FN(aux_free_error)();
    return false;
}

// The source depends on role and block mode: a server in block mode 2 asks the library for the
// received name, any other server reads it from the session record, and a client gets the name set
// for sending. An empty or absent name in the record is a success with length 0.
SSSL_RC GetSrvName(SSSL_HDL hdl, const ZUVIRAR_SESSION *ps, int32_t room, int32_t *len, void *buf) {
    if (ZUVIRAR_FN(SSL_ctrl) == nullptr)
        return SSSLERR_NOT_SUPPORTED_BY_LIB;
    if (hdl->role == SSSL_ROLE_SERVER && hdl->block_mode == 2) {
        const char *name = nullptr;
        int32_t n = 0;
        if (CtrlBytes(ps, VKL_CTRL_GET_SNI, &name, &n))
            return HandOut(name, n, n, n + 1, room, len, buf);
        QorISSLTrc(1, "  SSL:SSL_ctrl(SSL_CTRL_GET_TLSEXT_SNI_HOSTNAME) FAILED!\n");
        return SSSLERR_SSL_CTRL;
    }
    if (hdl->role == SSSL_ROLE_SERVER) {
        // Until the client's hello has been seen, an absent name says nothing about what the
        // client will send.
        if (!ps->hello_seen)
            return SSSLERR_SESSION_NOT_STARTED;
        int32_t n = ps->sni_name != nullptr ? static_cast<int32_t>(std::strlen(ps->sni_name)) : 0;
        return n == 0 ? QOR_O_K : HandOut(ps->sni_name, n, n, n + 1, room, len, buf);
    }
    int32_t n = ps->sni_name != nullptr ? static_cast<int32_t>(std::strlen(ps->sni_name)) : 0;
    // A client's length counts the terminating NUL, a server's does not: for the 9 characters of
    // "a.example" a client is told 10 and needs room for 11, while a server is told 9 and needs
    // room for 10.
    return n == 0 ? QOR_O_K : HandOut(ps->sni_name, n, n + 1, n + 2, room, len, buf);
}

// The result is binary and may contain zero bytes, so the caller must go by *len and not by a
// terminator. HandOut still appends one zero byte: 12 bytes of binding need room for 13.
SSSL_RC GetTlsUnique(SSSL_HDL hdl, const ZUVIRAR_SESSION *ps, int32_t room, int32_t *len, void *buf) {
    if (ZUVIRAR_FN(SSL_ctrl) == nullptr)
        return SSSLERR_NOT_SUPPORTED_BY_LIB;
    if (hdl->state != STATE_ESTABLISHED)
        return SSSLERR_SESSION_NOT_STARTED;
    const char *bytes = nullptr;
    int32_t n = 0;
    if (CtrlBytes(ps, VKL_CTRL_TLS_UNIQUE, &bytes, &n))
        return HandOut(bytes, n, n, n + 1, room, len, buf);
    QorISSLTrc(1, "  %.32s(): SSL:SSL_ctrl(SSL_CTRL_GET_CHBIND_TLS_UNIQUE) FAILED!\n", "ZuviRAR_GetSessionParam");
    return SSSLERR_SSL_CTRL;
}

SSSL_RC GetAlpnResult(SSSL_HDL hdl, const ZUVIRAR_SESSION *ps, int32_t room, int32_t *len, void *buf) {
    if (hdl->state != STATE_ESTABLISHED)
        return SSSLERR_SESSION_NOT_STARTED;
    // Neither the session nor its context has an ALPN list, so the answer is an empty success.
    // This comes before the library test, so a session that never used ALPN gets no error from a
    // library without it.
    if (hdl->alpn.count == 0 && (ps->ctx == nullptr || ps->ctx->alpn.count == 0))
        return QOR_O_K;
    if (ZUVIRAR_FN(SSL_get_alpn_protocol) == nullptr)
        return SSSLERR_NOT_SUPPORTED_BY_LIB;
    // No agreed protocol is reported as success with length 0, not as an error.
    int32_t n = ps->alpn_result != nullptr ? static_cast<int32_t>(std::strlen(ps->alpn_result)) : 0;
    return n == 0 ? QOR_O_K : HandOut(ps->alpn_result, n, n, n + 1, room, len, buf);
}

} // namespace

SSSL_RC ZuviRAR_SetSessionParam(SSSL_HDL hdl, int param, int, const char *text) {
    ZUVIRAR_SESSION *ps = zuvirar_session(hdl);
    if (ps == nullptr)
        return SSSLERR_INTERNAL_BUG;
    switch (param) {
    case PARAM_ALPN_LIST:
        // The ALPN list is kept in the handle itself, while the name and the cipher suites go into
        // the provider record.
        return HasAlpnCalls() ? QorISSLParseAlpnList(text, &hdl->alpn) : SSSLERR_NOT_SUPPORTED_BY_LIB;
    case PARAM_CIPHER_SUITES:
        return SetCipherSuites(hdl, ps, text);
    case PARAM_SNI:
        return ZUVIRAR_FN(SSL_ctrl) != nullptr ? SetSrvName(ps, text) : SSSLERR_NOT_SUPPORTED_BY_LIB;
    default:
        return SSSLERR_UNKNOWN_SESSION_PARAM;
    }
}

// On entry *len is the room in buf, on return the length of the value, so len must not be NULL. A
// NULL buf asks for the length alone. The buffer is emptied first, so a failure or a missing value
// does not leave old text in it.
SSSL_RC ZuviRAR_GetSessionParam(SSSL_HDL hdl, int param, int32_t *len, void *buf) {
    int32_t room = *len;
    *len = 0;
    if (buf != nullptr && room >= 1)
        static_cast<char *>(buf)[0] = '\0';
    ZUVIRAR_SESSION *ps = zuvirar_session(hdl);
    if (ps == nullptr)
        return SSSLERR_INTERNAL_BUG;
    SSSL_RC rc;
    switch (param) {
    case PARAM_SNI:
        rc = GetSrvName(hdl, ps, room, len, buf);
        break;
    case PARAM_TLS_UNIQUE:
        rc = GetTlsUnique(hdl, ps, room, len, buf);
        break;
    case PARAM_ALPN_RESULT:
        rc = GetAlpnResult(hdl, ps, room, len, buf);
        break;
    default:
        rc = SSSLERR_UNKNOWN_SESSION_PARAM;
    }
    // A buffer that is too small is the one failure that keeps the length set by HandOut; other
    // errors report 0.
    if (rc != QOR_O_K && rc != SSSLERR_BUFFER_TOO_SMALL)
        *len = 0;
    return rc;
}

// Replaces the ALPN list of the credential's context, which its sessions share. The text is parsed
// into a local list first, so a bad text touches neither the context nor its cache.
SSSL_RC ZuviRAR_SetCredParam(CRED_HDL cred, int param, int, const char *text) {
    static const char self[] = "ZuviRAR_SetCredParam";
    if (param != CRED_PARAM_ALPN_LIST)
        return SSSLERR_UNKNOWN_CRED_PARAM;
    if (ZUVIRAR_FN(SSL_CTX_set_alpn_protocols) == nullptr || ZUVIRAR_FN(SSL_get_alpn_protocol) == nullptr)
        return SSSLERR_NOT_SUPPORTED_BY_LIB;
    QORSSL_ALPN_LIST list{};
    SSSL_RC rc = QorISSLParseAlpnList(text, &list);
    xSSL_CTX *ctx = nullptr;
    if (rc == QOR_O_K)
        rc = QorISSLUseCTXbyCredHdl(cred, &ctx);
    if (rc == QOR_O_K) {
        // The lock is held over the flush, the push to the library and the exchange of the stored
        // list, so that other holders of the lock do not meet a half-made change.
        QorISSLLockCache();
        // Sessions cached under the former list are dropped before the new one is set; they stay
        // dropped if the push then fails.
        ZUVIRAR_FN(SSL_CTX_flush_session_cache)(ctx->lib_ctx, 0);
        rc = zuvirar_push_alpn_list(nullptr, ctx->lib_ctx, nullptr, &list);
        if (rc == QOR_O_K) {
            std::free(ctx->alpn.buf);
            ctx->alpn = list;
            // The context now owns the buffer. Clearing the local copy keeps the free at the end
            // from releasing it; after a failure that same free disposes of the unused list.
            list = QORSSL_ALPN_LIST{};
        }
        QorISSLUnlockCache();
        QorISSLTrc(3, "  %.32s()==%.16s ALPN list \"%.256s\"\n", self, rc == QOR_O_K ? "OK" : "FAILED",
                   text != nullptr ? text : "");
        // Gives back the reference obtained from QorISSLUseCTXbyCredHdl, whether or not the push
        // succeeded.
        QorISSLReleaseCTX(&ctx, 0);
    }
    std::free(list.buf);
    return rc;
}
