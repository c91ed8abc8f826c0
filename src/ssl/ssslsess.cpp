// The provider's sessions: the record's creation with the role's default
// credential, the socket put into the session's block mode, the library's
// connection with its verify mode, cipher suites, ALPN list, cached session
// and server name, the blocking handshake with the judgement of client and
// server outcomes, and the end with close_notify.
#include "ssl/ssslsess.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "base/ending/ending.h"
#include "ssl/ssslbind.h"
#include "ssl/ssslcfg.h"
#include "ssl/ssslerr.h"
#include "ssl/ssslname.h"
#include "ssl/ssslnet.h"
#include "ssl/ssslprov.h"
#include "ssl/ssslrec.h"
#include "ssl/ssslsecu.h"

namespace {

constexpr int32_t BIO_TYPE_MEMORY = 1030;
constexpr int32_t STATE_STARTING = 2, STATE_FAILED = 7;
constexpr int32_t CTRL_CLIENT_CERT_EXCHANGE = 259;
constexpr uint32_t ERR_ALERT_HANDSHAKE_FAILURE = 0x20001040;
constexpr uint32_t ERR_CERT_EXPIRED = VKL_ERR_PEER_CERT_EXPIRED, ERR_CERT_UNTRUSTED = VKL_ERR_PEER_CERT_UNTRUSTED;
bool IsClientRole(SSSL_ROLE_T role) { return role == SSSL_ROLE_CLIENT || role == SSSL_ROLE_ANON_CLIENT; }
// The verify mode of a role and authentication type; false when the pair
// is not allowed.
bool VerifyMode(SSSL_ROLE_T role, SSSL_AUTH_T auth, uint32_t *mode) {
    // A pair without a row, such as an anonymous client with type 3, returns false and leaves
    // *mode as it was, and zuvirar_SSL_prepare then refuses the session before any connection
    // exists. Example: a server with type 2 matches the last row and gets mode 3, while a client
    // with type 5 gets mode 0. A new authentication type needs a row for each role that may use
    // it.
    struct Row {
        SSSL_ROLE_T role;
        SSSL_AUTH_T auth;
        uint32_t mode;
    };
    static constexpr Row rows[] = {
        {SSSL_ROLE_CLIENT, 0, 11}, {SSSL_ROLE_CLIENT, 3, 3},       {SSSL_ROLE_CLIENT, 4, 8},
        {SSSL_ROLE_CLIENT, 5, 0},  {SSSL_ROLE_ANON_CLIENT, 0, 11}, {SSSL_ROLE_ANON_CLIENT, 4, 8},
        {SSSL_ROLE_SERVER, 0, 0},  {SSSL_ROLE_SERVER, 1, 1},       {SSSL_ROLE_SERVER, 2, 3},
    };
    for (const Row &r : rows)
        if (r.role == role && r.auth == auth) {
            *mode = r.mode;
            return true;
        }
    return false;
}

// The memory channels and their buffers belong to the connection, so their pointers are cleared
// together with it; later steps test ps->ssl for null to see whether a connection exists. A
// failing zuvirar_Create_SSL calls this and zuvirar_SSL_prepare then calls it again, so it has to
// work with ps->ssl already null.
void FreeSsl(ZUVIRAR_SESSION *ps) {
    zuvirar_FreeSSL(ps->ssl);
    ps->ssl = nullptr;
    ps->bio_read = ps->bio_write = nullptr;
    ps->bio_read_mem = ps->bio_write_mem = nullptr;
}

// The session's own protocol flags and cipher suites ("flags:suites")
// on the connection: 0 or -69.
SSSL_RC SetSessionCipherSuites(SSSL_HDL hdl, ZUVIRAR_SESSION *ps) {
    static const char self[] = "zuvirar_Create_SSL";
    uint32_t flags = 0;
    // One string carries both settings: the parser stores the protocol flags in flags and returns
    // the part that names the suites. Flags of 0 leave the connection with what it took from its
    // context.
    const char *suites = zuvirar_parse_pvflags_from_cs(ps->cipher_suites, &flags);
    auto setFlags = ZUVIRAR_FN(SSL_set_protocol_version_flags);
    if (flags != 0 && setFlags != nullptr) {
        ps->pv_flags = zuvirar_pv_flags_sanitizer(self, flags, hdl->role, nullptr);
        if (setFlags(ps->ssl, ps->pv_flags) != 1) {
            QORSSL_TRC_ERR("SSL_set_protocol_version_Flags(%lu) failed!\n", static_cast<unsigned long>(ps->pv_flags));
            zuvirar_ErrTrace(self, "SSL_set_protocol_version_flags", ps, nullptr, 0);
            // Refused flags do not fail the session. The record goes back to the context's flags,
            // which are set on the connection again, so that ps->pv_flags does not keep the
            // refused value, and the cipher suites are still handled below.
            ps->pv_flags = ps->ctx->pvflags;
            if (setFlags(ps->ssl, ps->pv_flags) == 1)
                QorISSLTrc(1, "  Warning: restoring parent SSL_CTX pv_flags=%lu!\n",
                           static_cast<unsigned long>(ps->pv_flags));
        }
    }
    // A setting that held only flags ends here with success, and the suites of the connection stay
    // unchanged.
    if (suites == nullptr || suites[0] == '\0')
        return QOR_O_K;
    if (ZUVIRAR_FN(SSL_set_cipher_suites)(ps->ssl, suites) == 1)
        return QOR_O_K;
    QORSSL_TRC_ERR("can not set ciphersuites \"%.500s\"\n  for PSE \"%.256s\"\n", suites,
                   ps->pse_name != nullptr ? ps->pse_name : "");
    zuvirar_ErrTrace(self, "SSL_set_cipher_suites", ps, nullptr, 0);
    return SSSLERR_SESSION_CIPHERSUITES;
}

// The library's connection on the session's context with its type, verify
// mode, ALPN list and own cipher suites.  A failure frees the connection.
SSSL_RC zuvirar_Create_SSL(SSSL_HDL hdl, ZUVIRAR_SESSION *ps) {
    static const char self[] = "zuvirar_Create_SSL";
    if (ZUVIRAR_FN(SSL_new)(&ps->ssl, ps->ctx->lib_ctx) != 1 || ps->ssl == nullptr) {
        // The library may have reported failure with the pointer set or success without one; both
        // count as failure, and the null keeps later code from using or freeing a value that is no
        // connection.
        ps->ssl = nullptr;
        zuvirar_ErrTrace(self, "SSL_new", ps, nullptr, 0);
        return SSSLERR_SSL_NEW;
    }
    SSSL_RC rc = QOR_O_K;
    // Names the library call to trace after the chain below. Just the type and verify mode steps
    // set it; SetSessionCipherSuites writes its own trace, so its error is not traced a second
    // time here.
    const char *failed = nullptr;
    int32_t type = hdl->role == SSSL_ROLE_SERVER ? VKL_CTX_SERVER : VKL_CTX_CLIENT;
    if (ZUVIRAR_FN(SSL_set_type)(ps->ssl, type) != 1) {
        failed = "SSL_set_type";
        rc = SSSLERR_SSL_SET_TYPE;
    } else if (ZUVIRAR_FN(SSL_set_verify_mode)(ps->ssl, ps->verify_mode) != 1) {
        failed = "SSL_set_verify_mode";
        rc = SSSLERR_SSL_SET_VERIFY_MODE;
    } else if (hdl->alpn.buf != nullptr && ZUVIRAR_FN(SSL_set_alpn_protocols) != nullptr) {
        rc = zuvirar_push_alpn_list(hdl, nullptr, ps->ssl, &hdl->alpn);
    }
    // Runs only when the steps before it succeeded, so an earlier error code is not overwritten by
    // the result of the suites.
    if (rc == QOR_O_K && zuvirar_session_cs_supported && ps->cipher_suites != nullptr && ps->cipher_suites[0] != '\0')
        rc = SetSessionCipherSuites(hdl, ps);
    if (failed != nullptr)
        zuvirar_ErrTrace(self, failed, ps, nullptr, 0);
    if (rc != QOR_O_K)
        FreeSsl(ps);
    return rc;
}

// A client connection: the default credential when the session has none,
// the cached session of its target, and the server name to send.
SSSL_RC PrepareClient(SSSL_HDL hdl, ZUVIRAR_SESSION *ps) {
    SSSL_RC rc = QOR_O_K;
    // A context that the session already has is kept; the default credential of the role only
    // fills a gap. This must come before zuvirar_Create_SSL, which makes the connection from
    // ps->ctx.
    if (ps->ctx == nullptr)
        rc = zuvirar_attach_default_cred(hdl, ps,
                                         hdl->role == SSSL_ROLE_ANON_CLIENT ? SSSL_ROLE_ANON_CLIENT : SSSL_ROLE_CLIENT);
    if (rc == QOR_O_K)
        rc = zuvirar_Create_SSL(hdl, ps);
    if (rc != QOR_O_K)
        return rc;
    // The cache lookup needs the finished connection, because zuvirar_CopySessionBySSL is handed
    // over to work on it. Host name, server name, cipher suites, context and authentication type
    // all go into the lookup, so ps->sni_name has to be final by now. The result is kept in cached
    // and judged only after the server name has been set.
    SSSL_RC cached =
        QorISSLUseSessionCache(hdl->target_hostname, hdl->target_hostname_len, ps->sni_name, ps->cipher_suites, ps->ctx,
                               hdl->auth_type, ps->ssl, zuvirar_CopySessionBySSL, &ps->cache_entry);
    auto ctrl = ZUVIRAR_FN(SSL_ctrl);
    // The server name is a help, not a condition: without SSL_ctrl none is set, and a refusal is
    // only traced, so the handshake still goes ahead.
    if (ps->sni_name != nullptr && ps->sni_name[0] != '\0' && ctrl != nullptr) {
        int64_t r = ctrl(ps->ssl, VKL_CTRL_SET_SNI, 0, ps->sni_name);
        if (r != 1)
            QorISSLTrc(1, "  SSL:SSL_ctrl(SSL_CTRL_SET_TLSEXT_SNI_HOSTNAME) FAILED with rc=%d\n", static_cast<int>(r));
    }
    if (cached != QOR_O_K)
        FreeSsl(ps);
    return cached;
}

SSSL_RC PrepareServer(SSSL_HDL hdl, ZUVIRAR_SESSION *ps) {
    if (ps->ctx == nullptr) {
        // A handle with a credential bundle but no context is refused instead of being served with
        // the default credential, which would present a different identity from the one the caller
        // set up.
        if (hdl->cred_bundle != nullptr)
            return SSSLERR_MISSING_SESSION_CRED;
        SSSL_RC rc = zuvirar_attach_default_cred(hdl, ps, SSSL_ROLE_SERVER);
        if (rc != QOR_O_K)
            return rc;
    }
    QorISSLServerCacheExpiration(ps->ctx, 0);
    return zuvirar_Create_SSL(hdl, ps);
}

// The connection on the socket (block mode 2) or on two memory channels
// that the record engine serves (block modes 0 and 1).
SSSL_RC BindToNetwork(SSSL_HDL hdl, ZUVIRAR_SESSION *ps) {
    static const char self[] = "zuvirar_SSL_prepare";
    // In block mode 2 the library reads and writes the socket itself, so no memory channels exist
    // and the bio_ fields stay null. That is why ZuviRAR_SessionDone flushes the output channel
    // only in the other modes.
    if (hdl->block_mode == 2) {
        if (ZUVIRAR_FN(SSL_set_fd)(ps->ssl, hdl->sock_in_use->socketNo) == 1)
            return QOR_O_K;
        zuvirar_ErrTrace(self, "SSL_set_fd", ps, nullptr, 0);
        return SSSLERR_SSL_SET_FD;
    }
    // The library releases memory channels only together with the
    // connection they are attached to.
    VkBio *in = nullptr, *out = nullptr;
    if (ZUVIRAR_FN(BIO_new)(&in, BIO_TYPE_MEMORY) != 1 || ZUVIRAR_FN(BIO_new)(&out, BIO_TYPE_MEMORY) != 1) {
        zuvirar_ErrTrace(self, "BIO_new", ps, nullptr, 0);
        return SSSLERR_BIO_MEM_NEW;
    }
    if (ZUVIRAR_FN(SSL_set_bio)(ps->ssl, in, out) != 1) {
        zuvirar_ErrTrace(self, "SSL_set_bio", ps, nullptr, 0);
        return SSSLERR_SSL_SET_BIO;
    }
    // Recorded only once the connection has taken both channels. The library reads what the peer
    // sent from bio_read and leaves its own records in bio_write, from where they still have to be
    // sent.
    ps->bio_read = in;
    ps->bio_write = out;
    // A refusal here is only traced, since the connection can work without it. The buffers fetched
    // next are required: the sending code takes its bytes from bio_write_mem, so a missing buffer
    // ends the preparation.
    if (ZUVIRAR_FN(SSL_set_read_ahead_mode)(ps->ssl, 1) != 1)
        zuvirar_ErrTrace(self, "SSL_set_read_ahead_mode", ps, nullptr, 0);
    if (ZUVIRAR_FN(BIO_mem_get_mem)(out, &ps->bio_write_mem) != 1 || ps->bio_write_mem == nullptr ||
        ZUVIRAR_FN(BIO_mem_get_mem)(in, &ps->bio_read_mem) != 1 || ps->bio_read_mem == nullptr) {
        zuvirar_ErrTrace(self, "BIO_mem_get_mem", ps, nullptr, 0);
        return SSSLERR_BIO_ERROR;
    }
    return QOR_O_K;
}

} // namespace

// Makes the connection ready for its handshake, for the blocking and the non-blocking start alike.
// Old library errors are cleared first so that a trace shows only errors from here on, and the
// verify mode is stored before the role's part runs because zuvirar_Create_SSL reads it. After a
// failure ps->ssl is null, so ZuviRAR_SessionDone sends no close_notify.
SSSL_RC zuvirar_SSL_prepare(SSSL_HDL hdl, ZUVIRAR_SESSION *ps) {
    zuvirar_clear_lib_error();
    if (!VerifyMode(hdl->role, hdl->auth_type, &ps->verify_mode))
        return SSSLERR_BAD_AUTH_TYPE;
    SSSL_RC rc = hdl->role == SSSL_ROLE_SERVER ? PrepareServer(hdl, ps) : PrepareClient(hdl, ps);
    if (rc == QOR_O_K)
        rc = BindToNetwork(hdl, ps);
    if (rc != QOR_O_K)
        FreeSsl(ps);
    return rc;
}

namespace {

// Sets the block mode on the socket in use or, when there is none yet, through the network handle,
// and checks the connection's status before anything is built on it. Only block mode 2 blocks; 0
// and 1 both make the socket non-blocking.
SSSL_RC zuvirar_socket_prepare(SSSL_HDL hdl, ZUVIRAR_SESSION *ps) {
    int blocking = hdl->block_mode == 2;
    SSSL_RC rc = hdl->sock_in_use != nullptr ? QorISSLSiSetBlockmode(hdl->sock_in_use, blocking)
                                             : QorISSLNiSetBlockmode(hdl->ni_hdl, blocking);
    if (rc == QOR_O_K)
        rc = QorISSLNetStatus(hdl);
    if (rc != QOR_O_K)
        return rc;
    // Without a socket of its own the session borrows the one behind the network handle. The copy
    // lives in hdl->sock, and sock_in_use points into the handle itself, so the handle must not be
    // moved or copied while the session runs.
    if (hdl->sock_in_use == nullptr) {
        if (QorISSLGetSiSockFromNiHdl(hdl->ni_hdl, &hdl->sock) != QOR_O_K)
            return SSSLERR_BAD_NI_HDL;
        hdl->sock_in_use = &hdl->sock;
    }
    ps->in_handshake = 1;
    ps->handshake_out = 1;
    if (hdl->role == SSSL_ROLE_SERVER)
        ps->inspect_first = 1;
    if (hdl->block_mode != 2 && !zuvirar_nonblocking_supported)
        return SSSLERR_LIB_WITHOUT_NONBLOCK;
    return QOR_O_K;
}

// The peer's certificates into the record: the chain length, 0 when the
// peer sent none; -1 when the query failed for another reason (traced).
int32_t FetchPeerCerts(const char *caller, ZUVIRAR_SESSION *ps) {
    // Certificates fetched earlier are used again, so a second call costs no new query. The
    // pointer is part of the connection: it is not freed on its own and is invalid once the
    // connection is gone.
    if (ps->peer_certs == nullptr && ZUVIRAR_FN(SSL_get_peer_certificates)(ps->ssl, &ps->peer_certs) != 1)
        ps->peer_certs = nullptr;
    if (ps->peer_certs == nullptr) {
        // The library reports a peer without certificates as an error. That one is cleared and
        // becomes 0, so that it does not show up as the cause of a later failure; any other error
        // is traced and becomes -1.
        if (zuvirar_lib_error() == VKL_ERR_NO_PEER_CERTIFICATES) {
            zuvirar_clear_lib_error();
            return 0;
        }
        zuvirar_ErrTrace(caller, "SSL_get_peer_certificates", ps, nullptr, 0);
        return -1;
    }
    // The library counts certificates from 1, so n + 1 is asked for until nothing comes back. With
    // three certificates the numbers 1, 2 and 3 succeed, 4 gives null and n is 3; the callers then
    // trace a path length of 2, the chain without the peer's own certificate.
    int32_t n = 0;
    while (ZUVIRAR_FN(aux_get_Certificate_n_from_Certificates)(ps->peer_certs, n + 1) != nullptr)
        n++;
    return n;
}

void StoreSessionId(ZUVIRAR_SESSION *ps) {
    // Goes in as the capacity of the buffer and comes back as the length of the ID, which is then
    // kept for the trace and for the comparison in zuvirar_cli_cache_update_on_renego.
    uint32_t len = sizeof ps->session_id;
    zuvirar_get_session_id(ps, ps->session_id, &len);
    ps->session_id_len = static_cast<int32_t>(len);
}

void TraceSessionId(const ZUVIRAR_SESSION *ps, const char *kind) {
    if (ct_level < 2)
        return;
    char text[ZUVIRAR_SESSION_ID_TEXT_SIZE];
    zuvirar_session_id_string(ps->session_id, static_cast<size_t>(ps->session_id_len), text);
    QorISSLTrc(2, "  %s TLS session_id=\"%s\"\n", kind, text);
}

void TraceIncomplete(const char *caller, const ZUVIRAR_SESSION *ps) {
    QorISSLTrc(1, "%.64s(): incomplete %s SSL/TLS handshake\n", caller,
               ps->handshake_count >= 2 ? "renego" : "initial");
}

// The client-certificate exchange of a finished client handshake, at
// level 3 with the protocol version.
void TraceClientHandshake(const ZUVIRAR_SESSION *ps, bool resumed) {
    static const char *const desc[] = {"no CertRequest",       "*forbidden*!? no CertReq+CertSent",
                                       "CertReq-NoCert",       "CertReq+CertSent",
                                       "empty CertReq-NoCert", "empty CertReq+CertSent"};
    auto ctrl = ZUVIRAR_FN(SSL_ctrl);
    if (ctrl == nullptr)
        return;
    int64_t v = ctrl(ps->ssl, CTRL_CLIENT_CERT_EXCHANGE, 0, nullptr);
    if (v == -1)
        return;
    // The low byte says what the server asked for and the next byte whether a certificate was
    // sent; together they pick the text as r * 2 + s. Example: 0x0102 gives r = 2 and s = 1, so
    // index 5, "empty CertReq+CertSent". Values out of range count as 0, which keeps the index
    // within the six texts.
    int r = static_cast<int>(v & 0xFF), s = static_cast<int>(v >> 8 & 0xFF);
    const char *exchange = desc[(r > 2 ? 0 : r) * 2 + (s > 1 ? 0 : s)];
    uint32_t version, client;
    const char *text, *clientText;
    zuvirar_get_protocol_versions(ps, &version, &text, &client, &clientText);
    if (resumed)
        QorISSLTrc(3, "  SSLSessionStart: resumed SSL session (%.32s) %.32s\n", text, exchange);
    else
        QorISSLTrc(3, "  SSLSessionStart: %.20s SSL session (%.32s) %.32s\n",
                   ps->handshake_count >= 2 ? "renego" : "new", text, exchange);
}

// A failed client handshake: the code of the library's error.
SSSL_RC ClientFailure(const char *caller, const char *call, SSSL_RC fail_rc, SSSL_HDL hdl, ZUVIRAR_SESSION *ps,
                      int32_t result, bool resumed) {
    // Tested first because a wait given up is no fault of the peer: it returns SSSLRC_EWOULDBLOCK
    // without an error trace.
    if (zuvirar_wait_given_up(hdl, ps, result))
        return SSSLRC_EWOULDBLOCK;
    // Error and state are read before the tracing and the certificate query below, which may clear
    // or replace the library's error.
    uint32_t err = zuvirar_lib_error();
    uint32_t state = zuvirar_ssl_state(ps->ssl);
    SSSL_RC rc = zuvirar_handshake_rc(false, err, zuvirar_last_io(ps->ssl, result), state, fail_rc);
    // The ALPN abort by the server has a code of its own that tells the caller enough, so the
    // library's error is cleared and not traced.
    if (rc == SSSLERR_ALPN_SERVER_ABORTED) {
        zuvirar_clear_lib_error();
        return rc;
    }
    zuvirar_ErrTrace_detail(hdl, call);
    zuvirar_ErrTrace(caller, call, ps, ps->ssl, result);
    // The CA names explain a failure over the client certificate. They are shown only when a full
    // handshake got as far as the certificate request, and at trace level 1 or below only for the
    // handshake failure alert.
    if (!resumed && state >= VKL_STATE_CLIENT_CERT_REQUEST && (ct_level > 1 || err == ERR_ALERT_HANDSHAKE_FAILURE))
        zuvirar_ShowCaDNames(ps, 1, ps->handshake_count >= 2);
    // Even after a failure the certificates are kept in the record if the library has them. If the
    // query fails, its error is cleared, because the handshake's own error has already been traced
    // and returned as rc.
    if (ps->peer_certs == nullptr && ZUVIRAR_FN(SSL_get_peer_certificates)(ps->ssl, &ps->peer_certs) != 1) {
        ps->peer_certs = nullptr;
        zuvirar_clear_lib_error();
    }
    return rc;
}

// A positive result from the library is not enough: the state must also be complete, the
// resumption query must have worked and a server certificate must be present. In a state that is
// not complete the checks only trace, and the function ends with fail_rc. Session ID, cache and
// hdl->resumed are touched only after all checks have passed.
SSSL_RC ClientSuccess(const char *caller, SSSL_RC fail_rc, SSSL_HDL hdl, ZUVIRAR_SESSION *ps, bool resumed,
                      bool resumedKnown) {
    uint32_t state = zuvirar_ssl_state(ps->ssl);
    if (!resumedKnown) {
        zuvirar_ErrTrace(caller, "SSL_is_session_resumed", ps, nullptr, 0);
        if (state == VKL_STATE_COMPLETE)
            return SSSLERR_UNKNOWN_BEHAVIOUR;
    } else {
        TraceClientHandshake(ps, resumed);
    }
    int32_t chain = FetchPeerCerts(caller, ps);
    if (chain < 0 && state == VKL_STATE_COMPLETE)
        return SSSLERR_UNKNOWN_BEHAVIOUR;
    if (chain == 0 && state == VKL_STATE_COMPLETE) {
        QorISSLTrc(1, "  Stop! Required server certificate not present\n");
        return SSSLERR_NO_SERVER_CERT;
    }
    if (chain > 0) {
        hdl->peer_cert_received = 1;
        QorISSLTrc(2, "  Server Certificate available (FCPath-Len= %d)\n", chain - 1);
    }
    if (!resumed && (state >= VKL_STATE_CLIENT_CERT_REQUEST || state == VKL_STATE_COMPLETE))
        zuvirar_ShowCaDNames(ps, 2, ps->handshake_count >= 2);
    if (state != VKL_STATE_COMPLETE) {
        TraceIncomplete(caller, ps);
        return fail_rc;
    }
    StoreSessionId(ps);
    // A resumed session is already in the cache, so only a full handshake adds one.
    if (!resumed)
        zuvirar_AddSSL2Cache(hdl, 1);
    hdl->resumed = resumed ? 1 : 0;
    TraceSessionId(ps, ps->handshake_count >= 2 ? "renego " : resumed ? "resumed" : "new    ");
    return QOR_O_K;
}

} // namespace

// Judges a client handshake for the blocking and the non-blocking path. The ALPN result comes
// first, and an error there decides without looking at result; otherwise a result below 1 is a
// failure. Whatever the error, even a wait given up, the session's cache entry is dropped, so that
// the next connection does not try to resume from it.
SSSL_RC zuvirar_client_handshake_final(const char *caller, const char *call, SSSL_RC fail_rc, SSSL_HDL hdl,
                                       int32_t result) {
    ZUVIRAR_SESSION *ps = zuvirar_session(hdl);
    SSSL_RC rc = QOR_O_K;
    if (hdl->alpn.count > 0 || (ps->ctx != nullptr && ps->ctx->alpn.count > 0))
        rc = zuvirar_get_alpn_result(caller, ps);
    if (rc == QOR_O_K) {
        int32_t resumed = 0;
        bool known = ZUVIRAR_FN(SSL_is_session_resumed)(ps->ssl, &resumed) == 1;
        rc = result < 1 ? ClientFailure(caller, call, fail_rc, hdl, ps, result, known && resumed != 0)
                        : ClientSuccess(caller, fail_rc, hdl, ps, known && resumed != 0, known);
    }
    if (rc != QOR_O_K)
        QorISSLDeleteFromCache(&ps->cache_entry, 0, 1);
    return rc;
}

namespace {

// Library errors of a failed server handshake that say why it failed.
bool ToldWhy(uint32_t err) {
    return zuvirar_is_alert_error(err) || err == VKL_ERR_NO_ALPN_OVERLAP || err == VKL_ERR_BAD_PROTOCOL_VERSION ||
           err == ERR_CERT_EXPIRED || err == ERR_CERT_UNTRUSTED;
}

// What a failed server handshake refused in the client's offer, or that
// the client has gone, traced: true when rc is one of these.
bool TraceRefusal(const char *caller, ZUVIRAR_SESSION *ps, SSSL_RC rc, int32_t verdict) {
    // Outcomes that the client's behaviour explains get a plain trace line in place of a library
    // error. On true, ServerFailure clears the library's error and returns rc, so a case added
    // here also skips the network status check and the full error trace.
    switch (rc) {
    case SSSLRC_NO_SSL_REQUEST:
        QorISSLTrc(2, "  %.64s(): client doesn't talk SSL/TLS!\n", caller);
        return true;
    case SSSLERR_NO_COMMON_CIPHERSUITE:
        QorISSLTrc(1, " *** ERROR => No common SSL/TLS ciphersuite with SSL/TLS client!\n");
        zuvirar_show_ssl_cipher_suites(ps->ssl, caller, 2);
        zuvirar_show_client_cipher_suites(ps, caller, 2);
        return true;
    case SSSLERR_INAPPROPRIATE_FALLBACK:
        QorISSLTrc(1, " *** SSL-Info: Client-requested \"Kick Me!\" Handshake failure (rfc7507 TLS_FALLBACK_SCSV)\n");
        return true;
    case SSSLERR_MISSING_CLIENT_CERT:
        QorISSLTrc(1, " *** SSL-Info: Server-configured Handshake failure, client did not send _required_ client "
                      "cert\n");
        return true;
    case SSSLRC_CONN_CLOSED:
        // The same code covers two endings: a verdict in the closed range means that the peer hung
        // up, any other that the connection ended without the close alerts.
        if (zuvirar_peer_closed(verdict))
            QorISSLTrc(3, "  peer has closed connection\n");
        else
            QorISSLTrc(2, "  no TLS close notify alert messages have been exchanged\n");
        return true;
    default:
        return false;
    }
}

// A failed server handshake: what the client did, or the library's error.
SSSL_RC ServerFailure(const char *caller, const char *call, SSSL_RC fail_rc, SSSL_HDL hdl, ZUVIRAR_SESSION *ps,
                      int32_t result) {
    if (zuvirar_wait_given_up(hdl, ps, result))
        return SSSLRC_EWOULDBLOCK;
    uint32_t err = zuvirar_lib_error();
    // Kept in a variable because it is used twice: for the return code and for the way
    // TraceRefusal words a closed connection.
    int32_t verdict = zuvirar_last_io(ps->ssl, result);
    SSSL_RC rc = zuvirar_handshake_rc(true, err, verdict, zuvirar_ssl_state(ps->ssl), fail_rc);
    if (TraceRefusal(caller, ps, rc, verdict)) {
        zuvirar_clear_lib_error();
        return rc;
    }
    // A client that has hung up after telling why (an alert, or a hello
    // the library refused for its version, certificate or ALPN list) is
    // judged by what it told, not by the race with its hang-up.
    SSSL_RC status = ToldWhy(err) ? QOR_O_K : QorISSLNetStatus(hdl);
    if (status != QOR_O_K || rc == SSSLERR_ALPN_NO_COMMON_PROTOCOL) {
        // A network error outranks the handshake code. With an unexplained library error and a
        // broken connection, the caller gets the network status; with an alert, status stays
        // QOR_O_K and rc goes back. A missing common ALPN protocol returns its own code without an
        // error trace.
        zuvirar_clear_lib_error();
        return status != QOR_O_K ? status : rc;
    }
    zuvirar_ErrTrace_detail(hdl, call);
    zuvirar_ErrTrace(caller, call, ps, ps->ssl, result);
    if (rc != SSSLERR_UNSUPP_PROTOCOL_VERSION)
        FetchPeerCerts(caller, ps);
    return rc;
}

// The new or resumed session at level 2: version, cipher suite and its
// number.
void TraceServerSession(const char *caller, const ZUVIRAR_SESSION *ps, bool resumed) {
    if (ct_level < 2)
        return;
    uint32_t version, client;
    const char *text, *clientText;
    zuvirar_get_protocol_versions(ps, &version, &text, &client, &clientText);
    char *name = nullptr;
    // The two bytes of the suite number are printed apart, so 0xC02F appears as {c0,2f}. The name
    // belongs to this function and is freed after the trace; a null name is replaced by a fixed
    // text.
    uint32_t id = 0;
    zuvirar_cur_cipher_suite(caller, ps, 1, &name, &id);
    QorISSLTrc(2, "  %s (%.32s, %.64s{%02x,%02x})\n", resumed ? "Cached session resumed" : "New session", text,
               name != nullptr ? name : "<?missing cipher suite name?>", id >> 8, id & 0xFF);
    std::free(name);
}

// Gives a new session the cache lifetime of its context; a resumed session keeps the time it has.
// A failure is only traced, since the handshake itself is already good.
void SetServerSessionTimeout(const char *caller, const ZUVIRAR_SESSION *ps) {
    VkSslSession *session = nullptr;
    if (ZUVIRAR_FN(SSL_get_session)(ps->ssl, &session) != 1 || session == nullptr)
        zuvirar_ErrTrace(caller, "SSL_get_session", nullptr, nullptr, 0);
    else if (ZUVIRAR_FN(SSL_SESSION_set_timeout)(session, ps->ctx->cache_lifetime) != 1)
        zuvirar_ErrTrace(caller, "SSL_SESSION_set_timeout", nullptr, nullptr, 0);
}

// Unlike the client side, a failed resumption query is no error here: the session counts as new
// and gets a timeout. The certificate steps run before the state check, so the trace shows what
// the client sent even when the handshake turns out incomplete.
SSSL_RC ServerSuccess(const char *caller, SSSL_HDL hdl, ZUVIRAR_SESSION *ps) {
    int32_t resumed = 0;
    if (ZUVIRAR_FN(SSL_is_session_resumed)(ps->ssl, &resumed) != 1) {
        zuvirar_ErrTrace(caller, "SSL_is_session_resumed", ps, nullptr, 0);
        resumed = 0;
    }
    zuvirar_show_ssl_cipher_suites(ps->ssl, caller, 3);
    zuvirar_show_client_cipher_suites(ps, caller, 3);
    uint32_t state = zuvirar_ssl_state(ps->ssl);
    if (hdl->auth_type == 0) {
        QorISSLTrc(2, "  No Client Cert requested (AUTH_%.64s)\n", QorISSLAuthTypeName(hdl->auth_type));
    } else {
        // Both 0 and -1 end in the trace "No Client Certificate" and leave peer_cert_received
        // alone. For type 1 that is acceptable; for type 2 the check further down turns it into
        // SSSLERR_NO_CLIENT_CERT.
        int32_t chain = FetchPeerCerts(caller, ps);
        if (chain > 0) {
            hdl->peer_cert_received = 1;
            QorISSLTrc(2, "  %.32s Client Certificate available (FCPath-Len= %d)\n",
                       hdl->auth_type == 1 ? "Optional" : "REQUIRED", chain - 1);
        } else {
            QorISSLTrc(2, "  No Client Certificate\n");
        }
    }
    if (state != VKL_STATE_COMPLETE) {
        TraceIncomplete(caller, ps);
        return SSSLERR_UNKNOWN_BEHAVIOUR;
    }
    if (hdl->auth_type == 2 && !hdl->peer_cert_received) {
        QorISSLTrc(1, "  Stop! Required client certificate not present\n");
        return SSSLERR_NO_CLIENT_CERT;
    }
    TraceServerSession(caller, ps, resumed != 0);
    if (!resumed)
        SetServerSessionTimeout(caller, ps);
    StoreSessionId(ps);
    hdl->resumed = resumed != 0 ? 1 : 0;
    TraceSessionId(ps, ps->handshake_count >= 2    ? "renego "
                       : resumed                   ? "resumed"
                       : ps->client_offered_resume ? "(failed resume)  new"
                                                   : "new    ");
    return QOR_O_K;
}

} // namespace

// The server's counterpart of zuvirar_client_handshake_final: the ALPN result is judged first and
// then the result of the library's call. A failure drops no cache entry here.
SSSL_RC zuvirar_server_handshake_final(const char *caller, const char *call, SSSL_RC fail_rc, SSSL_HDL hdl,
                                       int32_t result) {
    ZUVIRAR_SESSION *ps = zuvirar_session(hdl);
    if (hdl->alpn.count > 0 || (ps->ctx != nullptr && ps->ctx->alpn.count > 0)) {
        SSSL_RC rc = zuvirar_get_alpn_result(caller, ps);
        if (rc != QOR_O_K)
            return rc;
    }
    return result < 1 ? ServerFailure(caller, call, fail_rc, hdl, ps, result) : ServerSuccess(caller, hdl, ps);
}

namespace {

// close_notify on the connection: 0, or -60 for a failure other than a
// connection the peer has closed already.
SSSL_RC Shutdown(SSSL_HDL hdl, ZUVIRAR_SESSION *ps) {
    if (hdl->call_flags & QORSSL_CF_QUIET_SHUTDOWN)
        ZUVIRAR_FN(SSL_set_shutdown_mode)(ps->ssl, 0);
    int32_t state = 0;
    // Hands over the current hdl->time_limit before SSL_shutdown, which can wait on the blocking
    // socket.
    zuvirar_limit_waits(hdl, ps);
    int32_t result = ZUVIRAR_FN(SSL_shutdown)(ps->ssl, &state);
    if (result == 1)
        return QOR_O_K;
    if (zuvirar_wait_given_up(hdl, ps, result))
        return SSSLERR_UNSENT_CLNOTIFY;
    SSSL_RC rc =
        zuvirar_io_rc(ZUVIRAR_IO_SHUTDOWN, zuvirar_lib_error(), zuvirar_last_io(ps->ssl, result), SSSLERR_SSL_SHUTDOWN);
    if (rc == QOR_O_K)
        zuvirar_clear_lib_error();
    else
        zuvirar_ErrTrace("ZuviRAR_SessionDone", "SSL_shutdown", ps, ps->ssl, result);
    return rc;
}

// The connection goes first, then the cache entry and the context it was made from, and last the
// strings and the read buffer. Afterwards ps is invalid, and the null in hdl->provider_session
// makes another ZuviRAR_SessionDone return success at once.
void FreeRecord(SSSL_HDL hdl, ZUVIRAR_SESSION *ps) {
    ps->peer_certs = nullptr; // part of the connection
    FreeSsl(ps);
    QorISSLReleaseCacheEntry(&ps->cache_entry, 0);
    QorISSLReleaseCTX(&ps->ctx, 0);
    hdl->cred_in_use = nullptr;
    std::free(ps->sni_name);
    std::free(ps->alpn_result);
    std::free(ps->cipher_suites);
    zuvirar_free_rdbuf(&ps->rbuf);
    std::memset(ps, 0, sizeof *ps);
    std::free(ps);
    hdl->provider_session = nullptr;
}

// A server's handshake begins with its first record: read and fed by the
// record engine, which prepares the connection once it has inspected it.
SSSL_RC StartServerNB(SSSL_HDL hdl, ZUVIRAR_SESSION *ps) {
    // Bytes read before the session began may already wait in the buffer; they are traced as a
    // receive. Example: start 0 and end 5 show "in=5".
    if (hdl->prefilled && ps->rbuf.end > ps->rbuf.start)
        QorISSLTrc(2, "  SSL:  Recv(sock=%4d)     (Pre-fill)    (in=%d)\n", hdl->sock_in_use->socketNo,
                   ps->rbuf.end - ps->rbuf.start);
    int32_t n = 0;
    return ZuviRAR_ReadNB(hdl, nullptr, 0, &n);
}

// A client's handshake begins with its ClientHello, which waits in the
// output channel until it is sent.
SSSL_RC StartClientNB(SSSL_HDL hdl, ZUVIRAR_SESSION *ps) {
    static const char self[] = "ZuviRAR_SessionStartNB";
    // Has to run before zuvirar_SSL_prepare, which uses ps->sni_name for the cache lookup and for
    // the name it sends.
    if (zuvirar_cfg.sni_enabled)
        zuvirar_automagic_clientSNI(hdl);
    SSSL_RC rc = zuvirar_SSL_prepare(hdl, ps);
    if (rc != QOR_O_K)
        return rc;
    int32_t result = ZUVIRAR_FN(SSL_connect)(ps->ssl);
    // The input channel is still empty, so the normal outcome is -1 with the wish to read: the
    // ClientHello is written and the library waits for an answer. Every other result below 1 is a
    // real error.
    if (result < 1 && (result != -1 || zuvirar_last_io(ps->ssl, result) != VKL_IO_SHOULD_READ)) {
        zuvirar_ErrTrace(self, "SSL_connect", ps, ps->ssl, result);
        return SSSLERR_SSL_CONNECT;
    }
    int32_t n = 0;
    // A write without data sends just what waits in the output channel. If the peer has closed by
    // then, the handshake is judged as failed with result 0 for its traces and its cache cleanup;
    // the caller still gets SSSLRC_CONN_CLOSED.
    rc = ZuviRAR_WriteNB(hdl, nullptr, 0, &n);
    if (rc == SSSLRC_CONN_CLOSED)
        zuvirar_client_handshake_final(self, "SSL_write", SSSLERR_SSL_WRITE, hdl, 0);
    return rc;
}

} // namespace

ZUVIRAR_SESSION *zuvirar_session(SSSL_HDL hdl) { return static_cast<ZUVIRAR_SESSION *>(hdl->provider_session); }

void zuvirar_clear_lib_error() {
    if (ZUVIRAR_FN(aux_free_error) != nullptr)
        ZUVIRAR_FN(aux_free_error)();
}

uint32_t zuvirar_lib_error() { return ZUVIRAR_FN(th_last_error)(); }

uint32_t zuvirar_ssl_state(VkSsl *ssl) {
    uint32_t state = 0;
    if (ZUVIRAR_FN(SSL_get_state)(ssl, &state) != 1)
        return 0;
    return state;
}

int32_t zuvirar_last_io(VkSsl *ssl, int32_t result) {
    // The starting value stands when the check does not store a verdict, so callers do not act on
    // an undefined number.
    int32_t verdict = VKL_IO_UNKNOWN;
    ZUVIRAR_FN(SSL_check_last_io)(ssl, result, &verdict);
    return verdict;
}

// Relies on the order of the VKL_IO_ constants: everything from VKL_IO_NONE to VKL_IO_CLOSE_NOTIFY
// counts as closed by the peer.
bool zuvirar_peer_closed(int32_t verdict) { return verdict >= VKL_IO_NONE && verdict <= VKL_IO_CLOSE_NOTIFY; }

namespace {

int32_t ProgramIsEnding() { return QorEndingSignal() != 0 ? 1 : 0; }

} // namespace

// Gives the library the session's time limit and a callback that tells it when the program is
// ending, so that a blocking call can give up. It needs an existing connection, and does nothing
// when the library lacks the function.
void zuvirar_limit_waits(SSSL_HDL hdl, ZUVIRAR_SESSION *ps) {
    if (ZUVIRAR_FN(SSL_set_wait_limit) != nullptr && ps->ssl != nullptr &&
        ZUVIRAR_FN(SSL_set_wait_limit)(ps->ssl, hdl->time_limit, ProgramIsEnding) != 1)
        zuvirar_LibErrTrace("zuvirar_limit_waits", "SSL_set_wait_limit");
}

bool zuvirar_wait_given_up(SSSL_HDL hdl, ZUVIRAR_SESSION *ps, int32_t result) {
    // On the blocking socket of block mode 2 only a wait given up leaves
    // the library wanting to read or write.
    if (hdl->block_mode != 2 || ZUVIRAR_FN(SSL_set_wait_limit) == nullptr)
        return false;
    int32_t verdict = zuvirar_last_io(ps->ssl, result);
    if (verdict != VKL_IO_SHOULD_READ && verdict != VKL_IO_SHOULD_WRITE)
        return false;
    QorISSLTrc(2, "  wait for the socket given up: %.32s\n",
               QorEndingSignal() != 0 ? "the program is ending" : "time limit reached");
    // Clearing the error here lets callers return their own code at once, without tracing a
    // library failure.
    zuvirar_clear_lib_error();
    return true;
}

SSSL_RC ZuviRAR_SessionInit(SSSL_HDL hdl) {
    auto *ps = static_cast<ZUVIRAR_SESSION *>(std::calloc(1, sizeof(ZUVIRAR_SESSION)));
    if (ps == nullptr)
        return SSSLERR_OUT_OF_MEMORY;
    ps->in_handshake = 1;
    // Attached before the role is examined, because the failing branches free the record through
    // ZuviRAR_SessionDone, which finds it in the handle.
    hdl->provider_session = ps;
    CRED_HDL cred = nullptr;
    switch (hdl->role) {
    case SSSL_ROLE_SERVER:
        cred = zuvirar_defcred_srv.cred;
        break;
    case SSSL_ROLE_ANON_CLIENT:
        if (hdl->auth_type != 0 && hdl->auth_type != 4) {
            ZuviRAR_SessionDone(hdl);
            return SSSLERR_FUNC_ARGS;
        }
        cred = zuvirar_defcred_anon.cred;
        break;
    case SSSL_ROLE_CLIENT:
        // Types 3 and 5 need the client credential. For other types the role itself changes to
        // anonymous client when that credential exists, and PrepareClient later attaches by the
        // changed role. Without it cred stays null and the role is kept.
        if (hdl->auth_type == 3 || hdl->auth_type == 5) {
            cred = zuvirar_defcred_cli.cred;
        } else if (zuvirar_defcred_anon.cred != nullptr) {
            hdl->role = SSSL_ROLE_ANON_CLIENT;
            cred = zuvirar_defcred_anon.cred;
        }
        break;
    default:
        ZuviRAR_SessionDone(hdl);
        return SSSLERR_BAD_ROLE;
    }
    if (cred != nullptr)
        return QOR_O_K;
    hdl->state = 1;
    // Having no default credential is accepted only when the provider was set up that way;
    // otherwise the record is freed again and the role reported as not available.
    if (zuvirar_no_default_cred)
        return QOR_O_K;
    ZuviRAR_SessionDone(hdl);
    return SSSLERR_ROLE_NOT_AVAIL;
}

SSSL_RC ZuviRAR_SessionStart(SSSL_HDL hdl) {
    static const char self[] = "ZuviRAR_SessionStart";
    ZUVIRAR_SESSION *ps = zuvirar_session(hdl);
    if (ps == nullptr)
        return SSSLERR_INTERNAL_BUG;
    hdl->resumed = 0;
    SSSL_RC rc = zuvirar_socket_prepare(hdl, ps);
    if (rc != QOR_O_K)
        return rc;
    if (zuvirar_cfg.sni_enabled && IsClientRole(hdl->role))
        zuvirar_automagic_clientSNI(hdl);
    rc = zuvirar_SSL_prepare(hdl, ps);
    if (rc != QOR_O_K)
        return rc;
    // Comes after the preparation because the limit is set on the connection, and before the
    // accept or connect, which may block.
    zuvirar_limit_waits(hdl, ps);
    if (hdl->role == SSSL_ROLE_SERVER)
        return zuvirar_server_handshake_final(self, "SSL_accept", SSSLERR_SSL_ACCEPT, hdl,
                                              ZUVIRAR_FN(SSL_accept)(ps->ssl));
    return zuvirar_client_handshake_final(self, "SSL_connect", SSSLERR_SSL_CONNECT, hdl,
                                          ZUVIRAR_FN(SSL_connect)(ps->ssl));
}

SSSL_RC ZuviRAR_SessionStartNB(SSSL_HDL hdl) {
    ZUVIRAR_SESSION *ps = zuvirar_session(hdl);
    if (ps == nullptr)
        return SSSLERR_INTERNAL_BUG;
    hdl->io_status = 0;
    hdl->state = STATE_STARTING;
    SSSL_RC rc = zuvirar_socket_prepare(hdl, ps);
    // The read buffer must exist before the start, since a server begins by reading the client's
    // first record.
    if (rc == QOR_O_K)
        rc = zuvirar_realloc_rdbuf(ZUVIRAR_MIN_RDBUF, &ps->rbuf, false);
    if (rc == QOR_O_K)
        rc = hdl->role == SSSL_ROLE_SERVER ? StartServerNB(hdl, ps) : StartClientNB(hdl, ps);
    // SSSLRC_EWOULDBLOCK only means that the handshake goes on later, so the state set on entry is
    // left alone.
    if (rc != QOR_O_K && rc != SSSLRC_EWOULDBLOCK)
        hdl->state = STATE_FAILED;
    return rc;
}

void zuvirar_cli_cache_update_on_renego(SSSL_HDL hdl) {
    ZUVIRAR_SESSION *ps = zuvirar_session(hdl);
    if (ps == nullptr || ps->ssl == nullptr || !IsClientRole(hdl->role))
        return;
    uint8_t id[sizeof ps->session_id];
    uint32_t len = sizeof id;
    zuvirar_get_session_id(ps, id, &len);
    // An empty or oversized ID is ignored, and an unchanged one means that there is no new session
    // to cache. The lengths are compared first, so the byte comparison runs only over IDs of equal
    // length.
    if (len < 1 || len > sizeof id ||
        (static_cast<int32_t>(len) == ps->session_id_len && std::memcmp(id, ps->session_id, len) == 0))
        return;
    std::memcpy(ps->session_id, id, len);
    ps->session_id_len = static_cast<int32_t>(len);
    zuvirar_AddSSL2Cache(hdl, 0);
    zuvirar_ShowCaDNames(ps, 2, 1);
    TraceSessionId(ps, "renego ");
}

// Ends the session in a fixed order: unsent data, close_notify, the flush of that alert, then the
// release of the record. With QORSSL_CF_KEEP_ON_WOULDBLOCK a flush that would block returns early
// and keeps the record, so the caller has to call again; on the other paths the record is gone
// afterwards.
SSSL_RC ZuviRAR_SessionDone(SSSL_HDL hdl) {
    zuvirar_clear_lib_error();
    ZUVIRAR_SESSION *ps = zuvirar_session(hdl);
    if (ps == nullptr)
        return QOR_O_K;
    if (ps->output_cut) {
        // A close_notify would follow a record the peer never got, under
        // its sequence number: the peer sees the connection end instead.
        QorISSLTrc(2, "  a write was cut short -- no close_notify sent\n");
        FreeRecord(hdl, ps);
        return SSSLERR_UNSENT_CLNOTIFY;
    }
    bool keep = (hdl->call_flags & QORSSL_CF_KEEP_ON_WOULDBLOCK) != 0;
    SSSL_RC sent = QOR_O_K, shut = QOR_O_K;
    bool unsentData = false;
    if (hdl->block_mode == 0 && zuvirar_unsent(ps)) {
        sent = zuvirar_write_pending(hdl, ps->bio_write_mem, &ps->write_offset, &hdl->time_limit);
        if (sent == SSSLRC_EWOULDBLOCK && keep)
            return SSSLRC_EWOULDBLOCK;
        if (sent == SSSLRC_EWOULDBLOCK) {
            // Without the keep flag the remaining data is given up. The flag unsentData then skips
            // the second flush, so the caller learns that data was lost and not merely the
            // close_notify.
            sent = SSSLERR_UNSENT_DATA;
            unsentData = true;
        }
    }
    // close_notify belongs to an established connection: a handshake that
    // never completed has nothing to close, and the library refuses it.
    if (ps->ssl != nullptr && zuvirar_ssl_state(ps->ssl) == VKL_STATE_COMPLETE)
        shut = Shutdown(hdl, ps);
    // With memory channels SSL_shutdown only puts the alert into the output channel, so it still
    // has to be sent. If the peer has already closed, an error from the shutdown no longer matters
    // and sent is what the caller gets.
    if (hdl->block_mode != 2 && !unsentData) {
        sent = zuvirar_write_pending(hdl, ps->bio_write_mem, &ps->write_offset, &hdl->time_limit);
        if (sent == SSSLRC_CONN_CLOSED)
            shut = QOR_O_K;
        if (sent == SSSLRC_EWOULDBLOCK && keep)
            return SSSLRC_EWOULDBLOCK;
        if (sent == SSSLRC_EWOULDBLOCK)
            sent = SSSLERR_UNSENT_CLNOTIFY;
    }
    FreeRecord(hdl, ps);
    // A sending error outranks a shutdown error. In block mode 2 nothing is sent here, so the
    // result is that of Shutdown, or success when no handshake was completed.
    return sent != QOR_O_K ? sent : shut;
}
