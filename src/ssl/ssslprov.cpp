// The provider's table of operations and its credential operations:
// credential handles by PSE name or default, the credential of a session,
// reloads, default names, and the provider's session record.
#include "ssl/ssslprov.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ssl/ssslname.h"
#include "ssl/ssslsess.h"
#include "ssl/ssslrec.h"

namespace {

// Turns PSE names and roles into credentials and ties those to sessions. A name is first composed
// with the configured PSE directory and compared with the configured PSEs: a match can lead to a
// role's shared default credential, other names go to the credential or context cache. For
// credential handles, AttachCred is the last step, which swaps the session's context and keeps
// cred_in_use and pse_name in step with it. The two session setters refuse once the session has an
// ssl object. Reloading a handle also updates the default records that later lookups read.
constexpr char DEFAULT_NAME[] = "**DEFAULT**";
constexpr char ALL_NAME[] = "**ALL**";
constexpr char TENANT_ANON_STEM[] = "QORSSLD_ANONYM"; // then three characters and ".pse"
// 14 characters of stem, 3 variable ones and 4 for the suffix; the offsets 14 and 17 in
// IsTenantAnonName depend on this split.
constexpr size_t TENANT_ANON_LEN = 21;

// Operations built with the handshakes: they answer -7 until then.
template <class... Args> SSSL_RC NotYetImplemented(Args...) { return SSSLERR_NOT_YET_IMPLEMENTED; }

// Fills the table's slot with an answer for every parameter; the length and buffer arguments stay
// untouched.
SSSL_RC GetCredParam(CRED_HDL, int, int32_t *, void *) { return SSSLERR_UNKNOWN_CRED_PARAM; }

ZUVIRAR_DEFCRED *DefaultOf(SSSL_ROLE_T role) {
    switch (role) {
    case SSSL_ROLE_SERVER:
        return &zuvirar_defcred_srv;
    case SSSL_ROLE_CLIENT:
        return &zuvirar_defcred_cli;
    case SSSL_ROLE_ANON_CLIENT:
        return &zuvirar_defcred_anon;
    default:
        return nullptr;
    }
}

// A null on either side is no match, not even null against null, so an absent name cannot select a
// default credential.
bool SameName(const char *a, const char *b) { return a != nullptr && b != nullptr && std::strcmp(a, b) == 0; }

// The session's credential becomes cred (NULL: none); the record it had is
// released first.
SSSL_RC AttachCred(SSSL_HDL hdl, ZUVIRAR_SESSION *ps, CRED_HDL cred) {
    // pse_name points into the context's own name, so it has to be cleared together with the
    // context. If taking the new context fails below, the session is left with no credential
    // rather than with the old one.
    QorISSLReleaseCTX(&ps->ctx, 0);
    ps->pse_name = nullptr;
    hdl->cred_in_use = nullptr;
    if (cred == nullptr)
        return QOR_O_K;
    SSSL_RC rc = QorISSLUseCTXbyCredHdl(cred, &ps->ctx);
    if (rc != QOR_O_K)
        return rc;
    // Set only after the use was taken, so that cred_in_use names a credential whose context the
    // session really holds.
    hdl->cred_in_use = cred;
    ps->pse_name = ps->ctx->name;
    return QOR_O_K;
}

// Authentication types of a session turned anonymous.
SSSL_AUTH_T AnonAuth(SSSL_AUTH_T auth) { return auth == 5 ? 4 : auth == 3 ? 0 : auth; }

bool IsTenantAnonName(const char *name) {
    size_t len = std::strlen(name);
    // Equal length is refused too, because tail[-1] must exist: the name needs a directory
    // separator in front of the 21 characters. "/p/QORSSLD_ANONYM001.pse" has 24 characters, so
    // tail starts at 3 and tail[-1] is the slash.
    if (len <= TENANT_ANON_LEN)
        return false;
    const char *tail = name + len - TENANT_ANON_LEN;
    return (tail[-1] == '/' || tail[-1] == '\\') && std::strncmp(tail, TENANT_ANON_STEM, 14) == 0 &&
           std::strcmp(tail + 17, ".pse") == 0;
}

// One-way: nothing in these credential operations gives the handle its former role or
// authentication type back, even when the lookup that follows fails.
void TurnAnonymous(SSSL_HDL hdl) {
    hdl->role = SSSL_ROLE_ANON_CLIENT;
    hdl->auth_type = AnonAuth(hdl->auth_type);
}

// A default credential by role, made now when missing: -42 when none.
SSSL_RC DefaultCred(SSSL_ROLE_T role, CRED_HDL *cred) {
    const char *pse;
    SSSL_RC rc = zuvirar_GetDefaultCred(role, cred, &pse);
    // Success with a null handle means that the role has no default credential; callers get an
    // error for it, so on success they can use *cred unchecked.
    if (rc == QOR_O_K && *cred == nullptr)
        rc = SSSLERR_CRED_NOT_FOUND;
    return rc;
}

SSSL_RC ClientSessionCred(SSSL_HDL hdl, ZUVIRAR_SESSION *ps, const char *name) {
    const ZUVIRAR_CONFIG &cfg = zuvirar_cfg;
    // This branch does not return: the role is switched first, and the lookup at the end then runs
    // with the tenant's own file name and the anonymous role.
    if (IsTenantAnonName(name)) {
        QorISSLTrc(3, "  %.64s(): request for tenant-specific anonymous credentials\n", "ZuviRAR_SetSessionCred");
        TurnAnonymous(hdl);
    } else if (SameName(name, cfg.client_pse) && hdl->role == SSSL_ROLE_CLIENT) {
        QorISSLTrc(3, "  %.64s(): request for default client credentials\n", "ZuviRAR_SetSessionCred");
        if (zuvirar_defcred_cli.missing)
            QorISSLTrc(2, "WARNING: QORSSLC.pse missing -- using QORSSLS.pse as fallback\n");
        return zuvirar_attach_default_cred(hdl, ps, SSSL_ROLE_CLIENT);
    } else if (SameName(name, cfg.anon_pse)) {
        // Reached from a client or an already anonymous session. The fallback named in the warning
        // follows the client's state: with the client PSE missing as well it is the server's,
        // otherwise the client's.
        QorISSLTrc(3, "  %.64s(): request for anonymous credentials\n", "ZuviRAR_SetSessionCred");
        if (zuvirar_defcred_anon.missing)
            QorISSLTrc(2, "WARNING: QORSSLA.pse missing -- using QORSSL%.16s.pse as fallback\n",
                       zuvirar_defcred_cli.missing ? "S" : "C");
        TurnAnonymous(hdl);
        return zuvirar_attach_default_cred(hdl, ps, SSSL_ROLE_ANON_CLIENT);
    }
    xSSL_CTX *ctx = nullptr;
    // Sessions served here hold a context found by name and no credential handle; cred_in_use
    // stays null as the caller left it. The role is part of the lookup, so it must be final by
    // now.
    SSSL_RC rc = QorISSLFindOrCreateCTX(hdl, &zuvirar_ctx_funcs, name, hdl->role, &ctx);
    if (rc == QOR_O_K) {
        ps->ctx = ctx;
        ps->pse_name = ctx->name;
    }
    return rc;
}

} // namespace

SSSL_RC zuvirar_attach_default_cred(SSSL_HDL hdl, ZUVIRAR_SESSION *ps, SSSL_ROLE_T role) {
    CRED_HDL cred = nullptr;
    // The default is resolved before anything is released, so when there is none the session keeps
    // the credential it had.
    SSSL_RC rc = DefaultCred(role, &cred);
    return rc == QOR_O_K ? AttachCred(hdl, ps, cred) : rc;
}

SSSL_RC ZuviRAR_CreateCredHdl(const char *pse, SSSL_ROLE_T role, const char *cs, int32_t cache_size,
                              int32_t cache_lifetime, CRED_HDL *out) {
    *out = nullptr;
    if (pse == nullptr)
        return SSSLERR_FUNC_ARGS;
    // Plain means no cipher suites and -1 for both cache values. Only such a request may share a
    // default credential; with a cache_size of 100, for example, the caller gets a credential from
    // QorISSLAddCredential instead, so the shared one keeps its settings.
    bool plain = cs == nullptr && cache_size == -1 && cache_lifetime == -1;
    const char *defaultPse = nullptr;
    char *composed = nullptr;
    SSSL_RC rc = QOR_O_K;
    if (std::strcmp(pse, DEFAULT_NAME) == 0) {
        CRED_HDL cred;
        rc = zuvirar_GetDefaultCred(role, &cred, &defaultPse);
        if (rc == QOR_O_K && cred == nullptr)
            rc = SSSLERR_CRED_NOT_FOUND;
        // A request that is not plain goes on with defaultPse, the PSE the default credential
        // really uses, which may be its fallback. That string belongs to the default record;
        // composed stays null, so the free below does nothing.
        if (rc != QOR_O_K || plain) {
            *out = rc == QOR_O_K ? cred : nullptr;
            return rc;
        }
    } else {
        rc = QorISSLComposeFilename(pse, nullptr, nullptr, zuvirar_cfg.pse_dir, &composed, nullptr);
        if (rc != QOR_O_K)
            return rc;
        const ZUVIRAR_CONFIG &cfg = zuvirar_cfg;
        bool isClient = SameName(composed, cfg.client_pse) && role == SSSL_ROLE_CLIENT;
        bool isAnon = SameName(composed, cfg.anon_pse) && (role == SSSL_ROLE_CLIENT || role == SSSL_ROLE_ANON_CLIENT);
        // Must come before the shared-credential test, since DefaultCred and QorISSLAddCredential
        // both work by role: a client request for the anonymous PSE has to end at the anonymous
        // credential.
        if (isAnon && role == SSSL_ROLE_CLIENT) {
            QorISSLTrc(2, "  backwards-compatibility: forcing ROLE_ANON_CLIENT for '%s'\n", composed);
            role = SSSL_ROLE_ANON_CLIENT;
        }
        if ((isClient || isAnon) && plain) {
            std::free(composed);
            CRED_HDL cred;
            rc = DefaultCred(role, &cred);
            *out = rc == QOR_O_K ? cred : nullptr;
            return rc;
        }
        defaultPse = composed;
    }
    uint8_t fallbackUsed;
    rc = QorISSLAddCredential(&zuvirar_ctx_funcs, defaultPse, nullptr, role, cs, cache_size, cache_lifetime,
                              &fallbackUsed, out);
    std::free(composed);
    // The handle is valid only on success, hence the test of rc before looking into it.
    if (rc == QOR_O_K && ct_level >= 2)
        zuvirar_show_cipher_suites("  ", (*out)->ctx);
    return rc;
}

SSSL_RC ZuviRAR_SetSessionCredHdl(SSSL_HDL hdl, CRED_HDL cred, SSSL_AUTH_T *auth) {
    *auth = hdl->auth_type;
    ZUVIRAR_SESSION *ps = zuvirar_session(hdl);
    if (ps == nullptr)
        return SSSLERR_INTERNAL_BUG;
    xSSL_CTX *probe = nullptr;
    if (cred != nullptr) {
        // The use taken here is given back at once; AttachCred takes the one that the session
        // keeps. Checking first means a bad handle changes neither the role nor the present
        // credential.
        SSSL_RC rc = QorISSLUseCTXbyCredHdl(cred, &probe); // validates the handle
        if (rc != QOR_O_K)
            return rc;
        QorISSLReleaseCTX(&probe, 0);
        // Only server sessions are strict about the role. A null cred skips these checks and
        // detaches the present credential.
        if (hdl->role == SSSL_ROLE_SERVER && cred->role != SSSL_ROLE_SERVER)
            return SSSLERR_CRED_ROLE_MISMATCH;
    }
    if (ps->ssl != nullptr)
        return SSSLERR_SESSION_ALREADY_STARTED;
    // An anonymous credential pulls a client session down to its role. Authentication 5 becomes 4,
    // 0 and 4 stay, and any other value becomes 0; AnonAuth, used for names, changes just 5 and 3.
    if (cred != nullptr && hdl->role == SSSL_ROLE_CLIENT && cred->role == SSSL_ROLE_ANON_CLIENT) {
        hdl->role = SSSL_ROLE_ANON_CLIENT;
        if (*auth != 0 && *auth != 4) {
            *auth = *auth == 5 ? 4 : 0;
            QorISSLTrc(2, *auth == 4 ? "  ROLE_ANON_CLIENT cred_hdl forces AUTH_ANON_SRVCERT_NO_VERIFY session\n"
                                     : "  ROLE_ANON_CLIENT cred_hdl forces AUTH_NO_CLIENT_CERT session\n");
        }
    }
    hdl->auth_type = *auth;
    return AttachCred(hdl, ps, cred);
}

SSSL_RC ZuviRAR_SetSessionCred(SSSL_HDL hdl, const char *pse, SSSL_AUTH_T *auth) {
    *auth = hdl->auth_type;
    ZUVIRAR_SESSION *ps = zuvirar_session(hdl);
    if (ps == nullptr || pse == nullptr)
        return ps == nullptr ? SSSLERR_INTERNAL_BUG : SSSLERR_FUNC_ARGS;
    if (ps->ssl != nullptr)
        return SSSLERR_SESSION_ALREADY_STARTED;
    char *name = nullptr;
    SSSL_RC rc = QorISSLComposeFilename(pse, nullptr, nullptr, zuvirar_cfg.pse_dir, &name, nullptr);
    if (rc != QOR_O_K)
        return rc;
    // From here on a failure leaves the session without a credential; the errors above leave the
    // old one in place.
    AttachCred(hdl, ps, nullptr);
    if (hdl->role == SSSL_ROLE_SERVER) {
        QorISSLTrc(3, "  %.64s(): request for default server credentials\n", "ZuviRAR_SetSessionCred");
        // A server session accepts just the configured server PSE, and only when its default
        // credential already exists; it is not made here.
        rc = SameName(name, zuvirar_cfg.server_pse) && zuvirar_defcred_srv.cred != nullptr
                 ? AttachCred(hdl, ps, zuvirar_defcred_srv.cred)
                 : SSSLERR_NOT_IMPLEMENTED_SERVER;
    } else {
        rc = ClientSessionCred(hdl, ps, name != nullptr ? name : "");
    }
    // The session does not keep this string: its pse_name comes from the context. The
    // authentication type is read again below because turning anonymous may have changed it.
    std::free(name);
    *auth = hdl->auth_type;
    return rc;
}

SSSL_RC ZuviRAR_ReloadCred(const char *pse, int method, int32_t *count) {
    *count = 0;
    if (pse == nullptr)
        return SSSLERR_FUNC_ARGS;
    // The all-name is tested before composing, as it is no file name; a null name with the flag 1
    // asks for every credential.
    if (std::strcmp(pse, ALL_NAME) == 0)
        return QorISSLReloadCredential(nullptr, method, 1, count);
    char *name = nullptr;
    SSSL_RC rc = QorISSLComposeFilename(pse, nullptr, nullptr, zuvirar_cfg.pse_dir, &name, nullptr);
    if (rc == QOR_O_K)
        rc = QorISSLReloadCredential(name != nullptr ? name : "", method, 0, count);
    std::free(name);
    return rc;
}

SSSL_RC ZuviRAR_ReloadCredHdl(CRED_HDL cred, int method, const char *cs, int32_t cache_size, int32_t cache_lifetime,
                              uint8_t *reloaded) {
    *reloaded = 0;
    xSSL_CTX *held = nullptr;
    // Checks the handle and holds its context for the whole reload; the release at the end gives
    // back exactly this use, whatever context the credential has by then.
    SSSL_RC rc = QorISSLUseCTXbyCredHdl(cred, &held);
    if (rc != QOR_O_K)
        return rc;
    const char *fallback = nullptr;
    if (cred->has_fallback) {
        // An anonymous credential falls back to the PSE the client default has in use, or to the
        // server's when there is none; other roles go straight to the server's.
        const ZUVIRAR_DEFCRED &from = cred->role == SSSL_ROLE_ANON_CLIENT && zuvirar_defcred_cli.pse_in_use[0] != '\0'
                                          ? zuvirar_defcred_cli
                                          : zuvirar_defcred_srv;
        fallback = from.pse_in_use[0] != '\0' ? from.pse_in_use : nullptr;
    }
    uint8_t used = 0;
    bool usedBefore = cred->fallback_used != 0;
    rc = QorISSLReloadCredHdl(cred, method, cred->pse_name, fallback, cs, cache_size, cache_lifetime, &used, reloaded);
    if (rc == QOR_O_K) {
        QorISSLLockCache();
        cred->fallback_used = used;
        QorISSLUnlockCache();
        // If the handle is also a role's default, that record must follow: missing and pse_in_use
        // feed the warnings and the fallback choice of later reloads.
        for (ZUVIRAR_DEFCRED *d : {&zuvirar_defcred_srv, &zuvirar_defcred_cli, &zuvirar_defcred_anon}) {
            if (d->cred != cred)
                continue;
            d->missing = used != 0;
            std::snprintf(d->pse_in_use, sizeof d->pse_in_use, "%s", used ? fallback : cred->pse_name);
        }
        // FALLBACK: the substitute PSE is loaded. NEW: the credential's own PSE has replaced a
        // fallback. OK: its own PSE was in use before and still is.
        QorISSLTrc(1, "  Reload %.16s for SSL cred \"%.250s\"\n",
                   used         ? "FALLBACK"
                   : usedBefore ? "NEW"
                                : "OK",
                   cred->pse_name);
        if (used)
            QorISSLTrc(1, "    fallback to \"%.250s\"\n", fallback);
    }
    QorISSLReleaseCTX(&held, 0);
    return rc;
}

SSSL_RC ZuviRAR_GetDefCredName(SSSL_ROLE_T role, const char **pse, const char **configured, const char **fallback,
                               const char **pse_dir) {
    if (pse_dir != nullptr)
        *pse_dir = zuvirar_cfg.pse_dir;
    // A caller who wants just the directory gets it without a check of the role.
    if (pse == nullptr && configured == nullptr && fallback == nullptr)
        return QOR_O_K;
    const char *names[3] = {nullptr, nullptr, nullptr};
    SSSL_RC rc = QOR_O_K;
    const ZUVIRAR_CONFIG &cfg = zuvirar_cfg;
    const ZUVIRAR_DEFCRED *d = DefaultOf(role);
    const char *conf = role == SSSL_ROLE_SERVER   ? cfg.server_pse_display
                       : role == SSSL_ROLE_CLIENT ? cfg.client_pse_display
                                                  : cfg.anon_pse_display;
    // With an unknown role the names stay null and are still stored below, so the outputs are
    // defined on failure too.
    if (d == nullptr) {
        rc = SSSLERR_BAD_ROLE;
    } else {
        names[0] = d->display;
        names[1] = conf;
        if (role != SSSL_ROLE_SERVER)
            names[2] = d->fallback_display;
    }
    // Empty texts are reported as null. The pointers refer to the provider's own records: callers
    // must not free them, and a later change of a record shows through.
    for (const char *&n : names)
        if (n != nullptr && n[0] == '\0')
            n = nullptr;
    if (pse != nullptr)
        *pse = names[0];
    if (configured != nullptr)
        *configured = names[1];
    if (fallback != nullptr)
        *fallback = names[2];
    return rc;
}

// Filled by position, so the order must match the struct. Several members share a signature, such
// as Read and ReadNB, and swapping those would still compile.
const ZuviRAR_funcs zuvirar_funcs = {
    ZuviRAR_Init,
    ZuviRAR_Done,
    ZuviRAR_SessionInit,
    ZuviRAR_SessionDone,
    ZuviRAR_SessionStart,
    ZuviRAR_Read,
    ZuviRAR_Write,
    ZuviRAR_ReadPending,
    ZuviRAR_GetPeerInfo,
    ZuviRAR_GetPeerInfo2,
    ZuviRAR_ServerCacheCleanup,
    ZuviRAR_SetSessionCred,
    ZuviRAR_CreateCredHdl,
    ZuviRAR_SetSessionCredHdl,
    ZuviRAR_ReloadCred,
    ZuviRAR_ReloadCredHdl,
    QorISSLModifyCacheByCredHdl,
    ZuviRAR_MatchTargetName,
    ZuviRAR_SessionStartNB,
    ZuviRAR_ReadNB,
    ZuviRAR_WriteNB,
    ZuviRAR_SetSessionParam,
    ZuviRAR_GetSessionParam,
    ZuviRAR_SetCredParam,
    GetCredParam,
    ZuviRAR_GetDefCredName,
    ZuviRAR_SetParam,
    ZuviRAR_PrefillReadBuffer,
};
