// The hand-over of a finished client session to the client cache, and the
// copy of a cached session into a new connection.
#include <cstring>

#include "ssl/ssslbind.h"
#include "ssl/ssslcred.h"
#include "ssl/ssslsess.h"

namespace {

// The copy cannot be made for a session with its own cipher suites.
constexpr uint32_t LIB_ERR_NO_SESSION = 0x20000504;

// A copy of the session's connection becomes its cache entry; the entry it
// had is dropped.
void CacheCopy(SSSL_HDL hdl, ZUVIRAR_SESSION *ps) {
    static const char self[] = "zuvirar_AddSSL2Cache";
    QorISSLTrc(3, "  %.64s(): Creating new SSSL_CACHE entry\n", self);
    VkSsl *copy = nullptr;
    if (ZUVIRAR_FN(SSL_duplicate)(&copy, ps->ssl) != 1 || copy == nullptr) {
        if (ZUVIRAR_FN(th_last_error)() == LIB_ERR_NO_SESSION && ps->cipher_suites != nullptr) {
            QorISSLTrc(2, "  %.64s(): unable to cache this session (VKL regression error with session_cs)\n", self);
            ZUVIRAR_FN(aux_free_error)();
        } else {
            zuvirar_LibErrTrace(self, "SSL_duplicate");
        }
        return;
    }
    SSSL_CACHE *detached = ps->cache_entry;
    ps->cache_entry = nullptr;
    SSSL_CACHE *entry = nullptr;
    SSSL_RC rc = QorISSLAddToCache(hdl->target_hostname, hdl->target_hostname_len, ps->sni_name, ps->cipher_suites,
                                   ps->ctx, hdl->auth_type, copy, zuvirar_FreeSSL, &entry);
    if (rc == QOR_O_K && entry != nullptr) {
        ps->cache_entry = entry;
        QorISSLDeleteFromCache(&detached, 0, 1);
        return;
    }
    ps->cache_entry = detached;
    if (ZUVIRAR_FN(SSL_free)(copy) != 1)
        zuvirar_LibErrTrace(self, "SSL_free");
}

} // namespace

SSSL_RC zuvirar_get_session_id(ZUVIRAR_SESSION *ps, uint8_t *buf, uint32_t *len) {
    std::memset(buf, 0, *len);
    VkSslSession *session = nullptr;
    if (ZUVIRAR_FN(SSL_get_session)(ps->ssl, &session) != 1 || session == nullptr) {
        zuvirar_LibErrTrace("zuvirar_get_session_id", "SSL_get_session");
        *len = 0;
    } else if (ZUVIRAR_FN(SSL_SESSION_get_session_id)(session, buf, len) != 1) {
        zuvirar_LibErrTrace("zuvirar_get_session_id", "SSL_SESSION_get_session_id");
        *len = 0;
    }
    return QOR_O_K;
}

SSSL_RC zuvirar_AddSSL2Cache(SSSL_HDL hdl, int replace) {
    ZUVIRAR_SESSION *ps = zuvirar_session(hdl);
    if (ps == nullptr || ps->ssl == nullptr)
        return QOR_O_K;
    if (replace)
        QorISSLDeleteFromCache(&ps->cache_entry, 0, 1);
    uint32_t len = sizeof ps->session_id;
    zuvirar_get_session_id(ps, ps->session_id, &len);
    ps->session_id_len = static_cast<int32_t>(len);
    if (len == 0) {
        QorISSLTrc(2, "  %.64s(): session_id_len==0 -- session not cache-able\n", "zuvirar_AddSSL2Cache");
        QorISSLDeleteFromCache(&ps->cache_entry, 0, 1);
        return QOR_O_K;
    }
    if (qorssl_cli_cache_size > 0)
        CacheCopy(hdl, ps);
    return QOR_O_K;
}
