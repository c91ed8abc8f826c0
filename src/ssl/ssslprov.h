// SSL layer, the provider's start and its table of operations: the public
// API reaches the crypto library only through ZuviRAR_funcs, which
// ZuviRAR_Init hands out after binding the library, checking it, reading
// the configuration and making the default credentials.
//
// Records answer -7 until they are built.
#ifndef SSL_SSSLPROV_H
#define SSL_SSSLPROV_H

#include <cstdint>

#include "ssl/ssslcfg.h"
#include "ssl/ssslcred.h"

struct ZuviRAR_funcs {
    SSSL_RC (*Init)(uint8_t read_profile, const qorssl_init_params *params, const ZuviRAR_funcs **out);
    SSSL_RC (*Done)();
    SSSL_RC (*SessionInit)(SSSL_HDL hdl);
    SSSL_RC (*SessionDone)(SSSL_HDL hdl);
    SSSL_RC (*SessionStart)(SSSL_HDL hdl);
    SSSL_RC (*Read)(SSSL_HDL hdl, void *buf, int32_t len, int32_t *count);
    SSSL_RC (*Write)(SSSL_HDL hdl, const void *buf, int32_t len, int32_t *count);
    SSSL_RC (*ReadPending)(SSSL_HDL hdl, int32_t *count);
    SSSL_RC(*GetPeerInfo)
    (SSSL_HDL hdl, QORSSL_CERT *cert, char **subject, char **issuer, char **serial, char **csuite_name,
     uint32_t *csuite_id, uint16_t *version, int diag);
    SSSL_RC(*GetPeerInfo2)
    (SSSL_HDL hdl, int max, QORSSL_CERT *array, uint32_t *count, uint8_t *root_ca, uint8_t *id, uint32_t *id_len,
     uint32_t *key_size, int diag);
    SSSL_RC (*ServerCacheCleanup)(xSSL_CTX *ctx, time_t now, int32_t *before, int32_t *after);
    SSSL_RC (*SetSessionCred)(SSSL_HDL hdl, const char *pse, SSSL_AUTH_T *auth);
    SSSL_RC(*CreateCredHdl)
    (const char *pse, SSSL_ROLE_T role, const char *cs, int32_t cache_size, int32_t cache_lifetime, CRED_HDL *out);
    SSSL_RC (*SetSessionCredHdl)(SSSL_HDL hdl, CRED_HDL cred, SSSL_AUTH_T *auth);
    SSSL_RC (*ReloadCred)(const char *pse, int method, int32_t *count);
    SSSL_RC(*ReloadCredHdl)
    (CRED_HDL cred, int method, const char *cs, int32_t cache_size, int32_t cache_lifetime, uint8_t *reloaded);
    SSSL_RC (*ModifyCacheByCredHdl)(CRED_HDL cred, int flush, int32_t size, int32_t lifetime);
    SSSL_RC (*MatchTargetName)(SSSL_HDL hdl, const char *subject, const char *target);
    SSSL_RC (*SessionStartNB)(SSSL_HDL hdl);
    SSSL_RC (*ReadNB)(SSSL_HDL hdl, void *buf, int32_t len, int32_t *count);
    SSSL_RC (*WriteNB)(SSSL_HDL hdl, const void *buf, int32_t len, int32_t *count);
    SSSL_RC (*SetSessionParam)(SSSL_HDL hdl, int param, int value, const char *text);
    SSSL_RC (*GetSessionParam)(SSSL_HDL hdl, int param, int32_t *len, void *buf);
    SSSL_RC (*SetCredParam)(CRED_HDL cred, int param, int value, const char *text);
    SSSL_RC (*GetCredParam)(CRED_HDL cred, int param, int32_t *len, void *buf);
    SSSL_RC(*GetDefCredName)
    (SSSL_ROLE_T role, const char **pse, const char **configured, const char **fallback, const char **pse_dir);
    SSSL_RC (*SetParam)(int param, int value, const char *text);
    SSSL_RC (*PrefillReadBuffer)(SSSL_HDL hdl, const void *data, int32_t len, int32_t *taken);
};
extern const ZuviRAR_funcs zuvirar_funcs;

SSSL_RC ZuviRAR_Init(uint8_t read_profile, const qorssl_init_params *params, const ZuviRAR_funcs **out);
SSSL_RC ZuviRAR_Done();

// ---- Start check and default credentials ----

// SECUDIR, multi-thread safety, the user, the GOST plugin: 0 or -2.
SSSL_RC zuvirar_startup_check(uint8_t read_profile, const qorssl_init_params *params, const char *secudir);
// mask: 1 server, 2 client, 4 anonymous.  0 or the first creation error.
SSSL_RC zuvirar_CreateDefaultCreds(uint32_t mask);
// The role's default credential, made now when missing, and the PSE in
// use: 0, -16 for another role, or a creation error.
SSSL_RC zuvirar_GetDefaultCred(SSSL_ROLE_T role, CRED_HDL *cred, const char **pse);

// Default credentials of the three roles (server, client, anonymous).
struct ZUVIRAR_DEFCRED {
    CRED_HDL cred;
    char pse_in_use[ZUVIRAR_PATH_SIZE]; // empty when none
    char display[ZUVIRAR_DISPLAY_NAME_SIZE];
    char fallback_display[ZUVIRAR_DISPLAY_NAME_SIZE];
    bool missing; // the role's own PSE did not exist: the fallback is used
};
extern ZUVIRAR_DEFCRED zuvirar_defcred_srv, zuvirar_defcred_cli, zuvirar_defcred_anon;
extern bool zuvirar_no_default_cred; // mask bit 8 of the start

// ---- Credential operations of the table ----

SSSL_RC ZuviRAR_CreateCredHdl(const char *pse, SSSL_ROLE_T role, const char *cs, int32_t cache_size,
                              int32_t cache_lifetime, CRED_HDL *out);
SSSL_RC ZuviRAR_SetSessionCred(SSSL_HDL hdl, const char *pse, SSSL_AUTH_T *auth);
SSSL_RC ZuviRAR_SetSessionCredHdl(SSSL_HDL hdl, CRED_HDL cred, SSSL_AUTH_T *auth);
// The session's credential becomes the role's default one (made now when
// missing), with one use of its context; the one it had is released
// first.  0, -42 when there is none, or the failure.
SSSL_RC zuvirar_attach_default_cred(SSSL_HDL hdl, ZUVIRAR_SESSION *ps, SSSL_ROLE_T role);
SSSL_RC ZuviRAR_ReloadCred(const char *pse, int method, int32_t *count);
SSSL_RC ZuviRAR_ReloadCredHdl(CRED_HDL cred, int method, const char *cs, int32_t cache_size, int32_t cache_lifetime,
                              uint8_t *reloaded);
SSSL_RC ZuviRAR_GetDefCredName(SSSL_ROLE_T role, const char **pse, const char **configured, const char **fallback,
                               const char **pse_dir);
SSSL_RC ZuviRAR_SessionInit(SSSL_HDL hdl);
SSSL_RC ZuviRAR_SessionDone(SSSL_HDL hdl);
SSSL_RC ZuviRAR_ReadNB(SSSL_HDL hdl, void *buf, int32_t len, int32_t *count);
SSSL_RC ZuviRAR_WriteNB(SSSL_HDL hdl, const void *buf, int32_t len, int32_t *count);

// ---- The public layer's side ----

// The table the start handed out, NULL outside a start.
extern const ZuviRAR_funcs *qorssl_provider;
// The layer's end without trace lines: the provider's code, 0 when the
// layer was not started.
SSSL_RC QorPSSLDone();
// Ends and frees a session (unless the provider answers -71): its code.
SSSL_RC QorISSLSessionDone(SSSL_HDL *hdl);
// What a session needs before either start, checked in this order: a
// connection (-23), a credential (-86), no start yet (-18) and, for the
// client roles, a target host name (-28).
SSSL_RC QorISSLCheckStart(SSSL_HDL hdl);
// The checks of either end of a session: the place of the handle (-5),
// the layer started (-6), the handle (-14).
SSSL_RC QorISSLCheckEnd(const SSSL_HDL *slot);
// The completion of a handshake with the provider's result rc: state 4
// (0 or -30) or 7, and the result.  A SERVER session that requires a
// client certificate and received none fails with -20.
SSSL_RC QorISSLSessionStartFin(const char *caller, SSSL_HDL hdl, SSSL_RC rc);
// The certificate group of the peer: the client's for a SERVER session.
QORSSL_PEER_CERTS &QorISSLPeerCerts(SSSL_HDL hdl);
// The peer's certificate texts, first certificate, cipher suite and
// protocol version into the handle's group of the peer, once per session
// (diag: the handshake failed).  0 or the provider's code.
SSSL_RC QorISSLGetPeerInfo(SSSL_HDL hdl, int diag);
// The peer's chain (the first certificate and up to five more, fetched
// once), its count and whether it ends with a root CA; the cipher-suite id
// and key size land in the handle.  0 or the provider's code.
SSSL_RC QorISSLGetPeerInfo2(SSSL_HDL hdl, const QORSSL_CERT **chain, uint32_t *count, uint8_t *root_ca, int diag);

#endif
