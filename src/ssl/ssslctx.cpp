// The crypto library's SSL contexts behind the credentials: made from a PSE
// (or its fallback) with protocol flags, cipher suites, an ALPN list and a
// server session cache; their own certificate's lifetime; the library's
// error trace after a failed call.
#include <cstdio>
#include <cstring>

#include "ssl/ssslbind.h"
#include "ssl/ssslcfg.h"
#include "ssl/ssslcred.h"
#include "ssl/ssslname.h"
#include "ssl/ssslsecu.h"

namespace {

// Error numbers of the library that UsePse tells apart. The two missing ones permit the fallback
// PSE and end as SSSLERR_PSE_NOT_EXISTING, the PIN one ends as SSSLERR_PSE_MISSING_PIN, and other
// numbers stay SSSLERR_PSE_ERROR.
constexpr uint32_t LIB_ERR_PSE_MISSING = 0x4501, LIB_ERR_FILE_MISSING = 0x1021, LIB_ERR_PIN = 0x720;
constexpr int32_t CACHE_MODE_SERVER = 130;
// Upper limit that SetServerCache puts on a positive size from its caller: 2000000 becomes
// 1000000.
constexpr int32_t SERVER_CACHE_ITEMS_MAX = 1000000;
// Capacity of the array in zuvirar_show_cipher_suites, also handed to the library as the count it
// may fill.
constexpr int MAX_LISTED_SUITES = 63;

// What a context starts with, chosen by role. Version, type and options are applied when it is
// created; the emergency values come into play when the library refuses the configured protocol
// flags or cipher suites, or when no suites are configured.
struct RoleDefaults {
    int32_t version, type;
    uint32_t options;
    uint32_t emergency_flags;
    const char *emergency_text;
    // Has a number in front like the configured texts. SetCipherSuites parses that number off and
    // drops it, so falling back to these suites does not change the protocol flags.
    const char *emergency_cs;
};

const RoleDefaults SERVER_DEFAULTS = {515,
                                      VKL_CTX_SERVER,
                                      10,
                                      ZUVIRAR_PV_SERVER_DEFAULT,
                                      "Emergency PV-Flags -- Server Protocol versions TLSv1.2+TLSv1.1+TLSv1.0",
                                      "135:PFS:HIGH"};
// Serves the anonymous client as well, because CreateSslCtx takes this set for each role that is
// not the server.
const RoleDefaults CLIENT_DEFAULTS = {768,
                                      VKL_CTX_CLIENT,
                                      5145,
                                      ZUVIRAR_PV_CLIENT_DEFAULT,
                                      "Emergency PV-Flags -- Client Protocol versions TLSv1.2+TLSv1.1+TLSv1.0",
                                      "134:PFS:HIGH:!aECDSA"};

bool IsPseMissing(uint32_t err) { return err == LIB_ERR_PSE_MISSING || err == LIB_ERR_FILE_MISSING; }

// The library reports success as 1; on failure the reason is left in its last error, which UsePse
// reads next.
bool SetPse(VkSslCtx *ctx, const char *pse) {
    return ZUVIRAR_FN(SSL_CTX_set_default_pse_by_name)(ctx, pse, nullptr, 0, 0) == 1;
}

// The PSE, else its fallback when the PSE does not exist, else the PSE once
// more.  0, or the PSE's error code after the error line.
SSSL_RC UsePse(VkSslCtx *ctx, const char *pse, const char *fallback, uint8_t *fallback_used) {
    if (SetPse(ctx, pse))
        return QOR_O_K;
    // A PSE that exists but cannot be opened, for example for want of its PIN, does not lead to
    // the fallback: using another identity is reserved for a PSE that is not there.
    if (fallback != nullptr && IsPseMissing(ZUVIRAR_FN(th_last_error)())) {
        // Drops the error of the first attempt before the library is called again.
        ZUVIRAR_FN(aux_free_error)();
        if (SetPse(ctx, fallback)) {
            QorISSLTrc(1, "=  %.64s():  PSE \"%.256s\" not found,\n", "zuvirar_Create_SSL_CTX", pse);
            QorISSLTrc(1, "=      using PSE \"%.256s\" as fallback\n", fallback);
            *fallback_used = 1;
            return QOR_O_K;
        }
        // The fallback failed too. Its error is dropped and the PSE is tried again, so that the
        // code and trace below describe the PSE the caller asked for and not the fallback.
        ZUVIRAR_FN(aux_free_error)();
        if (SetPse(ctx, pse))
            return QOR_O_K;
    }
    // Must be read before zuvirar_LibErrTrace below, which frees the library's error.
    uint32_t err = ZUVIRAR_FN(th_last_error)();
    SSSL_RC rc = SSSLERR_PSE_ERROR;
    const char *reason = "unable to use";
    if (IsPseMissing(err)) {
        rc = SSSLERR_PSE_NOT_EXISTING;
        reason = "PSE does not exist or File not found";
    } else if (err == LIB_ERR_PIN) {
        rc = SSSLERR_PSE_MISSING_PIN;
        reason = "missing SSO credentials, PSE is protected with PIN/password";
    }
    QORSSL_TRC_ERR("  %.64s():  PSE \"%.256s\": %.64s!\n", "zuvirar_Create_SSL_CTX", pse, reason);
    zuvirar_LibErrTrace("zuvirar_Create_SSL_CTX", "SSL_CTX_set_default_pse_by_name");
    return rc;
}

// Protocol flags from the number in front of the cipher-suite text; the
// emergency flags when the library refuses them.
void SetProtocolFlags(VkSslCtx *ctx, SSSL_ROLE_T role, uint32_t number, const RoleDefaults &d, uint32_t *pvflags) {
    // The sanitizer turns the number into flags fit for the role. Number 0 arrives here when the
    // text had none or no text was examined.
    uint32_t flags = zuvirar_pv_flags_sanitizer("zuvirar_Create_SSL_CTX", number, role, nullptr);
    *pvflags = flags;
    auto set = ZUVIRAR_FN(SSL_CTX_set_protocol_version_flags);
    // Without flags, or with a library that lacks this function, the context keeps the protocol
    // versions it was created with, and this is no error.
    if (flags == 0 || set == nullptr)
        return;
    if (set(ctx, flags) == 1)
        return;
    QORSSL_TRC_ERR("SSL_CTX_set_protocol_version_flags(%lu) failed!\n", static_cast<unsigned long>(flags));
    zuvirar_LibErrTrace("zuvirar_Create_SSL_CTX", "SSL_CTX_set_protocol_version_flags");
    // Second and last attempt, with the role's fixed flags. The function returns nothing, so a
    // refused flag set does not stop the context from being made.
    if (set(ctx, d.emergency_flags) == 1)
        QorISSLTrc(1, "  Warning: %.80s!)\n", d.emergency_text);
    *pvflags = d.emergency_flags;
}

// The cipher suites, or the emergency suites when they are refused or
// missing: 0 or -54.
SSSL_RC SetCipherSuites(VkSslCtx *ctx, const char *pse, const char *text, const RoleDefaults &d, const char **cs_in_use,
                        bool *emergency) {
    // An empty or missing text goes straight to the emergency suites; a refused one gets there
    // after its error has been traced.
    if (text != nullptr && text[0] != '\0') {
        if (ZUVIRAR_FN(SSL_CTX_set_default_cipher_suites)(ctx, text) == 1) {
            *cs_in_use = text;
            return QOR_O_K;
        }
        QORSSL_TRC_ERR("cannot set ciphersuites \"%.500s\"\n  for PSE \"%.256s\"\n", text, pse != nullptr ? pse : "");
        zuvirar_LibErrTrace("zuvirar_Create_SSL_CTX", "SSL_CTX_set_default_cipher_suites");
    }
    QorISSLTrc(1, "Warning: Emergency ciphersuites=\"%s\"\n", d.emergency_cs);
    uint32_t ignored;
    // Removes the number in front, as the library call expects suites alone. The caller is still
    // given the whole emergency text as the suites in use.
    const char *suites = zuvirar_parse_pvflags_from_cs(d.emergency_cs, &ignored);
    if (ZUVIRAR_FN(SSL_CTX_set_default_cipher_suites)(ctx, suites) != 1) {
        QORSSL_TRC_ERR("Setting emergency ciphersuites \"%.256s\" FAILED!\n  for PSE \"%.256s\"\n", d.emergency_cs,
                       pse != nullptr ? pse : "");
        zuvirar_LibErrTrace("zuvirar_Create_SSL_CTX", "SSL_CTX_set_default_cipher_suites");
        // Without any accepted suites the context is of no use, so this failure, unlike refused
        // protocol flags, makes CreateSslCtx give the context up.
        return SSSLERR_SSLCTX_NEW;
    }
    *cs_in_use = d.emergency_cs;
    *emergency = true;
    return QOR_O_K;
}

// Builds one context in a fixed order: PSE, protocol flags, cipher suites, ALPN. A failing step
// skips the later ones through rc and ends in the common cleanup. On success the caller owns *out
// and must free it, which FreeXCtx does. *cs_in_use is a borrowed pointer, not a copy, so the text
// behind it must outlive its use.
SSSL_RC CreateSslCtx(SSSL_ROLE_T role, const char *pse, const char *fallback, const char *caller_cs,
                     const QORSSL_ALPN_LIST *alpn, uint8_t *fallback_used, VkSslCtx **out, uint32_t *pvflags,
                     const char **cs_in_use) {
    const RoleDefaults &d = role == SSSL_ROLE_SERVER ? SERVER_DEFAULTS : CLIENT_DEFAULTS;
    *fallback_used = 0;
    *out = nullptr;
    *pvflags = 0;
    *cs_in_use = nullptr;
    VkSslCtx *ctx = nullptr;
    // Checks the pointer as well as the result, since the calls below use the context without a
    // further test.
    if (ZUVIRAR_FN(SSL_CTX_new)(&ctx, d.version, d.type) != 1 || ctx == nullptr) {
        zuvirar_LibErrTrace("zuvirar_Create_SSL_CTX", "SSL_CTX_new");
        return SSSLERR_SSLCTX_NEW;
    }
    ZUVIRAR_FN(SSL_CTX_set_options)(ctx, d.options);
    // A NULL pse is allowed and leaves the context without a PSE of its own.
    SSSL_RC rc = pse != nullptr ? UsePse(ctx, pse, fallback, fallback_used) : QOR_O_K;
    const char *defaults = d.type == VKL_CTX_SERVER ? zuvirar_cfg.server_cs : zuvirar_cfg.client_cs;
    *cs_in_use = defaults;
    // The caller's text wins over the configured one even when it is empty; an empty one then
    // leaves text NULL and leads to the emergency suites.
    const char *examined = caller_cs != nullptr ? caller_cs : defaults;
    const char *text = nullptr;
    uint32_t number = 0;
    if (rc == QOR_O_K && examined != nullptr && examined[0] != '\0') {
        text = zuvirar_parse_pvflags_from_cs(examined, &number);
        if (number != 0 && ZUVIRAR_FN(SSL_CTX_set_protocol_version_flags) == nullptr)
            QorISSLTrc(1, "No support for SSL protocol version parameter in your QORCRYPTOLIB!\n");
        // The caller's text held no suites, so the configured text supplies them. The same call
        // overwrites number, so flags and suites then both come from the configuration.
        if (text == nullptr && caller_cs != nullptr && defaults != nullptr)
            text = zuvirar_parse_pvflags_from_cs(defaults, &number);
    }
    bool emergency = false;
    if (rc == QOR_O_K) {
        SetProtocolFlags(ctx, role, number, d, pvflags);
        rc = SetCipherSuites(ctx, pse, text, d, cs_in_use, &emergency);
    }
    // An empty ALPN list is skipped, but a list that cannot be set fails the whole creation.
    if (rc == QOR_O_K && alpn != nullptr && alpn->buf != nullptr && alpn->len > 0)
        rc = zuvirar_push_alpn_list(nullptr, ctx, nullptr, alpn);
    if (rc != QOR_O_K) {
        // The context is still owned here, as *out is not set before everything has succeeded;
        // callers therefore see NULL and have nothing to free.
        ZUVIRAR_FN(SSL_CTX_free)(ctx);
        *cs_in_use = nullptr;
        return rc;
    }
    zuvirar_show_pvflags(ctx, nullptr, "zuvirar_Create_SSL_CTX", "=   ", role, 1);
    if (ct_level == 1 && examined != nullptr && examined[0] != '\0')
        QorISSLTrc(1, "=   %.32s %.32sciphersuites=%.250s\n", QorISSLRoleName(role), emergency ? "Emergency " : "",
                   *cs_in_use);
    *out = ctx;
    return QOR_O_K;
}

// The server context keeps its own session cache: its mode and size.
void SetServerCache(VkSslCtx *ctx, int32_t size, int32_t lifetime) {
    // A size or lifetime of 0 switches the cache off, a negative size stands for the configured
    // qorssl_srv_cache_size, and a positive one is used up to the limit. With size -1 and a
    // configured 5000, mode is 130 and items 5000; with a configured 0, mode becomes 0. Lifetime
    // is tested for 0 but not otherwise used.
    int32_t mode = CACHE_MODE_SERVER, items;
    if (size == 0 || lifetime == 0) {
        mode = 0;
        items = 0;
    } else if (size < 0) {
        items = qorssl_srv_cache_size;
        if (items < 1)
            mode = 0;
    } else {
        items = size < SERVER_CACHE_ITEMS_MAX ? size : SERVER_CACHE_ITEMS_MAX;
    }
    // Failures here are traced and go no further: the context stays usable, with whatever cache
    // settings the library has.
    if (ZUVIRAR_FN(SSL_CTX_set_session_cache_mode)(ctx, mode) != 1)
        zuvirar_LibErrTrace("zuvirar_Create_xSSL_CTX", "SSL_CTX_set_session_cache_mode");
    if (ZUVIRAR_FN(SSL_CTX_set_session_cache_max_items)(ctx, items) != 1)
        zuvirar_LibErrTrace("zuvirar_Create_xSSL_CTX", "SSL_CTX_set_session_cache_max_items");
}

SSSL_RC CreateXCtx(SSSL_ROLE_T role, const char *pse, const char *fallback, const char *cs, int32_t cache_size,
                   int32_t cache_lifetime, const QORSSL_ALPN_LIST *alpn, uint8_t *fallback_used, VkSslCtx **ctx,
                   uint32_t *pvflags, const char **cs_in_use) {
    // Checked first, because CreateSslCtx would treat an unknown role as a client. The output
    // arguments are left untouched in this case.
    if (role != SSSL_ROLE_SERVER && role != SSSL_ROLE_CLIENT && role != SSSL_ROLE_ANON_CLIENT)
        return SSSLERR_BAD_ROLE;
    SSSL_RC rc = CreateSslCtx(role, pse, fallback, cs, alpn, fallback_used, ctx, pvflags, cs_in_use);
    if (rc != QOR_O_K)
        return rc;
    // The server gets its cache settings, while both client roles have the context's cache mode
    // set to 0.
    if (role == SSSL_ROLE_SERVER)
        SetServerCache(*ctx, cache_size, cache_lifetime);
    else if (ZUVIRAR_FN(SSL_CTX_set_session_cache_mode)(*ctx, 0) != 1)
        zuvirar_LibErrTrace("zuvirar_Create_xSSL_CTX", "SSL_CTX_set_session_cache_mode");
    return QOR_O_K;
}

void FreeXCtx(VkSslCtx *ctx) {
    if (ctx != nullptr)
        ZUVIRAR_FN(SSL_CTX_free)(ctx);
}

// Number of sessions in the cache, or -1 when the library cannot tell, which is also what
// ModifyCache reports for contexts it does not handle.
int32_t CacheNumber(VkSslCtx *ctx) {
    int32_t n = -1;
    if (ZUVIRAR_FN(SSL_CTX_get_session_cache_number)(ctx, &n) != 1)
        return -1;
    return n;
}

// Changes the cache of a live server context and reports the number of sessions before and after.
// A negative size leaves mode and limit alone, so that size -1 with flush set just empties the
// cache. Client roles and a NULL context are accepted and ignored.
SSSL_RC ModifyCache(VkSslCtx *ctx, SSSL_ROLE_T role, int32_t size, int flush, int32_t *before, int32_t *after) {
    *before = *after = -1;
    if (role != SSSL_ROLE_SERVER || ctx == nullptr)
        return QOR_O_K;
    *before = CacheNumber(ctx);
    if (size >= 0)
        ZUVIRAR_FN(SSL_CTX_set_session_cache_mode)(ctx, size > 0 ? CACHE_MODE_SERVER : 0);
    // Switching the cache off also flushes it, whether or not the caller asked for that.
    if (size == 0 || flush)
        ZUVIRAR_FN(SSL_CTX_flush_session_cache)(ctx, 0);
    if (size > 0)
        ZUVIRAR_FN(SSL_CTX_set_session_cache_max_items)(ctx, size);
    *after = CacheNumber(ctx);
    return QOR_O_K;
}

constexpr int32_t SECS_PER_DAY = 86400;

// Fetches the context's own certificate and its remaining seconds. An expired or not yet valid
// certificate is traced but still gives QOR_O_K; callers must look at *secs_left, where 0 means
// expired, -2 not yet valid and -1 unknown.
SSSL_RC CheckLifetime(VkSslCtx *ctx, SSSL_ROLE_T role, const char *pse, int32_t *secs_left, VkCertificate **cert) {
    *secs_left = -1;
    *cert = nullptr;
    if (ctx == nullptr || role == SSSL_ROLE_ANON_CLIENT)
        return QOR_O_K;
    auto get = ZUVIRAR_FN(SSL_CTX_get_default_pse_cert);
    // An older library may not have this function. That counts as unknown, not as an error, and
    // leaves *cert NULL.
    if (get == nullptr) {
        QorISSLTrc(2, "  ** Warning: QORCRYPTOLIB without SSL_CTX_get_default_pse_cert!\n");
        return QOR_O_K;
    }
    const char *utc = nullptr;
    int32_t secs = -1;
    if (get(ctx, -1, cert, &secs, &utc) != 1) {
        *cert = nullptr;
        return SSSLERR_PSE_ERROR;
    }
    const char *prefix = QorISSLStartPrefix();
    // The largest int32_t value is left out and traces nothing. As an example, 100000 seconds
    // print as 1 days +03:46:40.
    if (secs >= 1 && secs <= 2147483646) {
        QorISSLTrc(2, "%2s  Cert validity %d days +%02d:%02d:%02d -- UTCTime=%.32s\n%s  PSE file=\"%.256s\"\n", prefix,
                   secs / SECS_PER_DAY, secs % SECS_PER_DAY / 3600, secs % 3600 / 60, secs % 60,
                   utc != nullptr ? utc : "", prefix, pse != nullptr ? pse : "");
    } else if (secs == 0 || secs == -2) {
        QorISSLTrc(1, "*** WARNING => Own Cert %.32s! -- limiting UTCTime=%.32s\n%s  PSE file=\"%.256s\"\n",
                   secs == 0 ? "Expired" : "Not Yet Valid", utc != nullptr ? utc : "", prefix,
                   pse != nullptr ? pse : "");
        zuvirar_trace_certinfo(*cert);
    }
    *secs_left = secs;
    return QOR_O_K;
}

// The name against the own certificate: *match 1 when it names the
// server, 0 when not, -1 when that cannot be told.
SSSL_RC MatchServerName(VkSslCtx *ctx, SSSL_ROLE_T role, const char *pse, const char *name, int32_t *match,
                        int32_t *secs_left) {
    *match = -1;
    *secs_left = -1;
    if (ctx == nullptr)
        return QOR_O_K;
    VkCertificate *cert = nullptr;
    SSSL_RC rc = CheckLifetime(ctx, role, pse, secs_left, &cert);
    // Without a certificate or a name there is nothing to compare, and *match stays -1. The
    // lifetime has been looked up by then, so *secs_left may be valid all the same.
    if (rc != QOR_O_K || cert == nullptr || name == nullptr)
        return rc;
    // A mismatch is told through *match, not through the return code. Results other than a match
    // or a mismatch leave -1.
    SSSL_RC matched = zuvirar_MatchServerNameToCert(nullptr, cert, name);
    if (matched == QOR_O_K)
        *match = 1;
    else if (matched == SSSLERR_SERVER_CERT_MISMATCH)
        *match = 0;
    return rc;
}

} // namespace

// The table through which other code reaches the functions of the unnamed namespace. It is filled
// by position, so its order must follow the members of ZuviRAR_CTXfuncs.
const ZuviRAR_CTXfuncs zuvirar_ctx_funcs = {CreateXCtx, FreeXCtx, ModifyCache, MatchServerName, CheckLifetime};

// Traces the library's last error and its stack, then frees them. Callers that need the error
// number must read it beforehand, as UsePse does.
void zuvirar_LibErrTrace(const char *caller, const char *call) {
    if (ZUVIRAR_FN(th_last_error) == nullptr)
        return;
    uint32_t err = ZUVIRAR_FN(th_last_error)();
    if (err == 0) {
        QorISSLTrc(1, "  (No LastError / Secu-SSL ErrorStack available!)\n");
        return;
    }
    const char *text = ZUVIRAR_FN(th_get_last_error_text)();
    QorISSLTrc(1, "%.40s: %.40s() failed  (%lu/0x%08lx)\n   => \"%.200s\"\n", caller, call,
               static_cast<unsigned long>(err), static_cast<unsigned long>(err), text != nullptr ? text : "none");
    // The library allocates this text, so it goes back through aux_free and not std::free.
    char *stack = ZUVIRAR_FN(aux_sprint_error)(nullptr, nullptr, 3);
    if (stack != nullptr && stack[0] != '\0') {
        QorISSLTrc(1, ">> ===== ZuviRAR ErrStack: =====\n%.5120s", stack);
        QorISSLTrc(1, "<< =============================\n");
    }
    ZUVIRAR_FN(aux_free_error)();
    if (stack != nullptr)
        ZUVIRAR_FN(aux_free)(stack);
}

// Returns 1 when the name of at least one listed suite could not be read, otherwise 0, also when
// there is no context, the query failed or the trace level is below 2.
int zuvirar_show_cipher_suites(const char *prefix, const xSSL_CTX *ctx) {
    if (ctx == nullptr || ctx->lib_ctx == nullptr)
        return 0;
    const VkCipherSuite *suites[MAX_LISTED_SUITES];
    // Capacity on the way in, number of suites on the way out.
    int32_t count = MAX_LISTED_SUITES;
    if (ZUVIRAR_FN(SSL_CTX_get_default_cipher_suites)(ctx->lib_ctx, suites, &count) != 1) {
        zuvirar_LibErrTrace("zuvirar_show_cipher_suites", "SSL_CTX_get_default_cipher_suites");
        return 0;
    }
    if (ct_level < 2)
        return 0;
    if (ctx->cs_given != nullptr)
        QorISSLTrc(2, "%.32s SSL_CTX ciphersuites=%.256s\n", prefix, ctx->cs_given);
    const char *kind = ctx->role == SSSL_ROLE_SERVER        ? "Server"
                       : ctx->role == SSSL_ROLE_CLIENT      ? "Client"
                       : ctx->role == SSSL_ROLE_ANON_CLIENT ? "AnonClient"
                                                            : "<?huh?>";
    QorISSLTrc(2, "%.32sThe %.80s SSL_CTX provides these %d cipher suites:\n", prefix, kind, count);
    int result = 0;
    for (int32_t i = 0; i < count && i < MAX_LISTED_SUITES; i++) {
        const char *name = nullptr;
        uint32_t len = 0;
        char line[300];
        // n is the length of the numbering, and the texts below are written behind it. Numbering
        // plus a name of 255 characters fits into line.
        int n = std::snprintf(line, sizeof line, "%3d.  ", i + 1);
        if (ZUVIRAR_FN(SSL_CIPHER_SUITE_get_name_info)(suites[i], &name, &len) != 1 || name == nullptr) {
            std::snprintf(line + n, sizeof line - n, "error!");
            result = 1;
        } else if (len > 255) {
            std::snprintf(line + n, sizeof line - n, "name too long to display (%u)", len);
        } else {
            // The name is printed by its length, so it need not end with a null byte.
            std::snprintf(line + n, sizeof line - n, "%.*s", static_cast<int>(len), name);
        }
        QorISSLTrc(2, "%.32s    %.256s\n", prefix, line);
    }
    return result;
}

void zuvirar_FreeSSL(VkSsl *ssl) {
    if (ssl != nullptr)
        ZUVIRAR_FN(SSL_free)(ssl);
}

// Lets ssl take over the session of cached. A refusal is traced and returned as an internal error.
SSSL_RC zuvirar_CopySessionBySSL(VkSsl *ssl, VkSsl *cached) {
    if (ZUVIRAR_FN(SSL_set_session_by_ssl)(ssl, cached) == 1)
        return QOR_O_K;
    QorISSLTrc(3, "  %.64s(): SSL_set_session_by_ssl() failed!\n", "zuvirar_CopySessionBySSL");
    zuvirar_LibErrTrace("zuvirar_CopySessionBySSL", "SSL_set_session_by_ssl");
    return SSSLERR_INTERNAL_BUG;
}

// Passes the time now to the library's flush, where ModifyCache passes 0. The counts before and
// after let the caller see how many sessions went; a failed flush is traced but still returns
// QOR_O_K.
SSSL_RC ZuviRAR_ServerCacheCleanup(xSSL_CTX *ctx, time_t now, int32_t *before, int32_t *after) {
    *before = *after = -1;
    if (ctx == nullptr) {
        QorISSLTrc(1, "Huh? %s() called with NULL ctx!\n", "ZuviRAR_ServerCacheCleanup");
        return QOR_O_K;
    }
    *before = CacheNumber(ctx->lib_ctx);
    if (ZUVIRAR_FN(SSL_CTX_flush_session_cache)(ctx->lib_ctx, static_cast<int64_t>(now)) != 1)
        zuvirar_LibErrTrace("ZuviRAR_ServerCacheCleanup", "SSL_CTX_flush_session_cache");
    *after = CacheNumber(ctx->lib_ctx);
    return QOR_O_K;
}
