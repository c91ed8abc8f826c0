// SSL layer, the provider's credentials: the credential list whose entries
// are the handles callers see, the context records behind them (the crypto
// library's SSL context with its PSE, protocol flags, cipher suites, ALPN
// list and server cache), their use counts, reloads and retired records;
// the client session cache; credential bundles mapping server names to
// credentials; and the provider's session record.
//
// Lists, counts, use counts, cache entries and bundles change only under
// "SSSL_HDL_CACHE" (QorISSLLockCache); library contexts are made outside
// it.  A lock-held argument of 1 says the caller holds the mutex already.
#ifndef SSL_SSSLCRED_H
#define SSL_SSSLCRED_H

#include <cstddef>
#include <cstdint>
#include <ctime>

#include "provider/abi.h"
#include "ssl/ssslxxi.h"

constexpr SSSL_RC SSSLERR_NOT_YET_IMPLEMENTED = -7, SSSLERR_INTERNAL_BUG = -8, SSSLERR_CLIENT_ONLY = -12,
                  SSSLERR_NO_CONTEXT_YET = -13, SSSLERR_BAD_AUTH_TYPE = -15, SSSLERR_BAD_ROLE = -16,
                  SSSLERR_SESSION_ALREADY_STARTED = -18, SSSLERR_NO_SERVER_CERT = -21, SSSLERR_NEED_NI_HDL = -23,
                  SSSLERR_BAD_NI_HDL = -24, SSSLERR_MISSING_TARGET_HOSTNAME = -28, SSSLERR_SERVER_CERT_MISMATCH = -30,
                  SSSLERR_ROLE_NOT_AVAIL = -31, SSSLERR_BAD_SI_SOCK = -33, SSSLERR_CRED_NOT_FOUND = -42,
                  SSSLERR_NOT_IMPLEMENTED_SERVER = -44, SSSLERR_BAD_CRED_HDL = -46, SSSLERR_BAD_MATCH_TYPE = -48,
                  SSSLERR_SSLCTX_NEW = -54, SSSLERR_BLOCKMODE_MISMATCH = -72, SSSLERR_BAD_X500DN_IN_CERT = -80,
                  SSSLERR_BAD_CRED_BUNDLE = -84, SSSLERR_CRED_BUNDLE_LIMIT = -85, SSSLERR_MISSING_SESSION_CRED = -86,
                  SSSLERR_CRED_ROLE_MISMATCH = -88, SSSLERR_UNKNOWN_CRED_PARAM = -96, SSSLERR_BAD_ALPN_LIST = -98;

// ---- The mutex "SSSL_HDL_CACHE" ----

// Both act only while the layer's mutexes exist.
void QorISSLLockCache();
void QorISSLUnlockCache();

// ---- ALPN lists ----

// Text "a:b\:c\x41" into list (its old buffer freed): 0; -8 without list;
// -94 a name over 255 bytes; -98 a backslash at the end or a bad hex digit;
// -4.  No text empties the list.
SSSL_RC QorISSLParseAlpnList(const char *text, QORSSL_ALPN_LIST *list);

// ---- Context records ----

struct xSSL_CTX;
struct ZuviRAR_CTXfuncs {
    SSSL_RC(*create)
    (SSSL_ROLE_T role, const char *pse, const char *fallback, const char *cs, int32_t cache_size,
     int32_t cache_lifetime, const QORSSL_ALPN_LIST *alpn, uint8_t *fallback_used, VkSslCtx **ctx, uint32_t *pvflags,
     const char **cs_in_use);
    void (*free)(VkSslCtx *ctx);
    // Both counts -1 for a context without server cache.
    SSSL_RC (*modify_cache)(VkSslCtx *ctx, SSSL_ROLE_T role, int32_t size, int flush, int32_t *before, int32_t *after);
    // *match: 1 the own certificate names the server, 0 it does not, -1
    // unknown; *secs_left of its validity.  0 or -40.
    SSSL_RC(*match_server_name)
    (VkSslCtx *ctx, SSSL_ROLE_T role, const char *pse, const char *name, int32_t *match, int32_t *secs_left);
    SSSL_RC(*check_lifetime)
    (VkSslCtx *ctx, SSSL_ROLE_T role, const char *pse, int32_t *secs_left, VkCertificate **cert);
};
extern const ZuviRAR_CTXfuncs zuvirar_ctx_funcs; // over the bound crypto library

struct xSSL_CTX {
    xSSL_CTX *free_link; // NULL while current; next retired record otherwise
    VkSslCtx *lib_ctx;
    const ZuviRAR_CTXfuncs *ops;
    char *name;            // the PSE used: the fallback's name when it was used
    char *cs_given;        // the caller's cipher suites, or NULL
    const char *cs_in_use; // what the library was given (borrowed)
    QORSSL_ALPN_LIST alpn;
    int64_t users;
    SSSL_ROLE_T role;
    uint32_t pvflags;
    int32_t cache_size, cache_lifetime;
    time_t next_cleanup, created;
    uint32_t generation;
};

// ---- Credentials ----

struct QORSSL_CRED {
    xSSL_CTX *ctx; // NULL for a free entry
    char *pse_name;
    char *fallback;
    SSSL_ROLE_T role;
    uint8_t has_fallback, fallback_used;
};
typedef QORSSL_CRED *CRED_HDL;

// The list, allocated by QorSSLInit with qorssl_cred_list_len entries.
extern QORSSL_CRED *qorssl_cred_list;
extern int32_t qorssl_cred_list_len;

SSSL_RC QorISSLCreateCTX(const ZuviRAR_CTXfuncs *ops, const char *pse, const char *fallback, SSSL_ROLE_T role,
                         const char *cs, int32_t cache_size, int32_t cache_lifetime, const QORSSL_ALPN_LIST *alpn,
                         uint8_t *fallback_used, xSSL_CTX **out);
SSSL_RC QorISSLAddCredential(const ZuviRAR_CTXfuncs *ops, const char *pse, const char *fallback, SSSL_ROLE_T role,
                             const char *cs, int32_t cache_size, int32_t cache_lifetime, uint8_t *fallback_used,
                             CRED_HDL *out);
// True for an entry of the credential list (used or free).
bool QorISSLValidCredHdl(CRED_HDL cred);
// One use of the credential's current record: 0, or -46 and NULL.
SSSL_RC QorISSLUseCTXbyCredHdl(CRED_HDL cred, xSSL_CTX **out);
void QorISSLUseCTXwithMTX(xSSL_CTX *ctx);
// Drops one use; a retired record without users is deleted.
SSSL_RC QorISSLReleaseCTX(xSSL_CTX **ctx, int locked);
SSSL_RC QorISSLDeleteCTX(xSSL_CTX **ctx, int locked);
// Entries [*first, *end) of a role's side of the list.
void QorISSLGetCredCountMTX(SSSL_ROLE_T role, int32_t *first, int32_t *end);
SSSL_RC QorISSLFindOrCreateCTX(SSSL_HDL hdl, const ZuviRAR_CTXfuncs *ops, const char *pse, SSSL_ROLE_T role,
                               xSSL_CTX **out);
SSSL_RC QorISSLReloadCredential(const char *pse, int method, int all, int32_t *count);
SSSL_RC QorISSLReloadCredHdl(CRED_HDL cred, int method, const char *pse, const char *fallback, const char *cs,
                             int32_t cache_size, int32_t cache_lifetime, uint8_t *fallback_used, uint8_t *reloaded);
// Every record and entry freed, the client cache emptied (layer's end).
void QorISSLCleanupCredsAndCTX(int locked);
// 0 when equal; a name that stops where the other goes on with exactly
// ".pse" is equal.
int QorISSLCompareB7PseNames(const char *a, const char *b);
int QorISSLCompareB7Filenames(const char *a, const char *b);
// The context's default cipher suites at level 2 with a prefix: 1 when a
// name could not be read.
int zuvirar_show_cipher_suites(const char *prefix, const xSSL_CTX *ctx);
// The library's last error after a failed call, at level 1, then cleared.
void zuvirar_LibErrTrace(const char *caller, const char *call);

// ---- Client session cache ----

typedef void (*QORSSL_FREE_SSL_FN)(VkSsl *ssl);
typedef SSSL_RC (*QORSSL_COPY_SSL_FN)(VkSsl *ssl, VkSsl *cached);

struct SSSL_CACHE {
    SSSL_CACHE *next, *prev;
    VkSsl *ssl;
    QORSSL_FREE_SSL_FN free_fn;
    xSSL_CTX *ctx;
    char *target;
    char *server_name;
    char *cipher_suites;
    uint64_t target_len, server_name_len, cipher_suites_len;
    int64_t users;
    time_t created, last_used;
    uint32_t auth_type;
    uint32_t removed;
};

// Client and server cache settings of the layer.
extern int32_t qorssl_cli_cache_size, qorssl_cli_cache_lifetime;
extern int32_t qorssl_srv_cache_size, qorssl_srv_cache_lifetime;
// The cache's clock; tests put their own in.
extern time_t (*qorssl_cache_clock)();

SSSL_RC QorISSLVerifyCTXCacheParams(SSSL_ROLE_T role, int32_t *size, int32_t *lifetime);
SSSL_RC QorISSLInitCache(int32_t size);
SSSL_RC QorISSLAddToCache(const char *target, size_t target_len, const char *server_name, const char *cipher_suites,
                          xSSL_CTX *ctx, SSSL_AUTH_T auth, VkSsl *ssl, QORSSL_FREE_SSL_FN free_fn, SSSL_CACHE **out);
SSSL_RC QorISSLUseSessionCache(const char *target, size_t target_len, const char *server_name,
                               const char *cipher_suites, xSSL_CTX *ctx, SSSL_AUTH_T auth, VkSsl *ssl,
                               QORSSL_COPY_SSL_FN copy_fn, SSSL_CACHE **out);
SSSL_RC QorISSLDeleteFromCache(SSSL_CACHE **entry, int locked, int mode);
int QorISSLReleaseCacheEntry(SSSL_CACHE **entry, int locked);
SSSL_RC QorISSLFlushCacheByCTX(xSSL_CTX *ctx, int locked, int32_t *count);
SSSL_RC QorISSLFlushClientCache(int locked);
int32_t QorISSLClientCacheCount();
SSSL_RC QorISSLServerCacheExpiration(xSSL_CTX *ctx, int force);
SSSL_RC QorISSLModifyCacheByCredHdl(CRED_HDL cred, int flush, int32_t size, int32_t lifetime);
SSSL_RC ZuviRAR_ServerCacheCleanup(xSSL_CTX *ctx, time_t now, int32_t *before, int32_t *after);
// Frees a library connection; the client cache's free function.
void zuvirar_FreeSSL(VkSsl *ssl);
SSSL_RC zuvirar_CopySessionBySSL(VkSsl *ssl, VkSsl *cached);

// ---- Credential bundles ----

struct CRED_BUNDLE_ENTRY {
    CRED_HDL cred;
    char *name; // lower case
    uint64_t len;
};
struct CRED_BUNDLE {
    CRED_HDL default_cred;
    CRED_HDL any_cred;
    int32_t users;
    int32_t retired;
    int32_t count;
    int32_t capacity;
    CRED_BUNDLE_ENTRY entries[1]; // capacity + 1 allocated
};
constexpr int32_t QORSSL_BUNDLE_SIZE = 64;
constexpr char QORSSL_ANY_SRVNAME[] = "**ANY_SRVNAME**";

// A bundle whose one user is the owner's slot *out.
SSSL_RC QorISSLCreateCredBundle(CRED_BUNDLE **out, CRED_HDL default_cred);
SSSL_RC QorISSLUseCredBundle(CRED_BUNDLE *bundle, CRED_BUNDLE **slot);
SSSL_RC QorISSLReleaseCredBundle(CRED_BUNDLE **slot, int retire);
SSSL_RC QorISSLAddCredHdlToCredBundle(CRED_HDL cred, const char *name, CRED_BUNDLE **slot, int32_t *match,
                                      int32_t *secs_left);
// kind: 0 no bundle, 1 entry, 2 default, 3 any-server credential.
SSSL_RC QorISSLGetServerCredFromBundle(CRED_BUNDLE *bundle, const char *name, CRED_HDL *cred, int32_t *kind);

// ---- Provider session record ----

// Network input of the record engine (block modes 0 and 1): bytes
// [start, end) of data wait; run_len bytes of a run of records of type
// run_type are being handed to the library.
struct ZUVIRAR_READ_BUFFER {
    uint8_t *data;
    int32_t start, end, capacity;
    int32_t run_len, run_type;
    uint8_t ccs_seen;        // a ChangeCipherSpec record was seen
    uint8_t count_handshake; // count the handshake that completes next
};

struct ZUVIRAR_SESSION {
    VkSsl *ssl;
    xSSL_CTX *ctx;     // the session holds one use
    char *sni_name;    // client: name to send ("" none); server: name received
    char *alpn_result; // protocol agreed by ALPN
    char *cipher_suites;
    VkCertificates *peer_certs;
    const char *pse_name; // the context's
    SSSL_CACHE *cache_entry;
    VkBio *bio_read; // memory channels of block modes 0 and 1
    VkBioBuffer *bio_read_mem;
    VkBio *bio_write;
    VkBioBuffer *bio_write_mem;
    ZUVIRAR_READ_BUFFER rbuf;
    int32_t handshake_count; // completed handshakes, 2 or more: renegotiated
    uint32_t verify_mode;
    int32_t write_offset;   // bytes of the output channel already sent
    uint32_t pv_flags;      // the session's protocol flags, 0: the context's
    int32_t session_id_len; // of the TLS session id, at most 32
    uint8_t session_id[32];
    int32_t bytes_written; // application bytes of the non-blocking mode
    int32_t bytes_read;
    uint8_t in_handshake;  // 1 from creation until a handshake completes
    uint8_t handshake_out; // handshake records may wait in the output channel
    uint8_t inspect_first; // server: the first record is still to be inspected
    uint8_t hello_seen;    // server: the ClientHello was inspected
    uint8_t client_offers_tls13;
    uint8_t client_offered_resume; // the ClientHello had a session id of 16+ bytes
    uint8_t output_cut;            // records of a write were dropped: the peer can decrypt no later one
};

// A finished client session's connection copied into the client cache
// (replace: the session's entry is dropped first); a session without
// session id is never cached.  Always 0.
SSSL_RC zuvirar_AddSSL2Cache(SSSL_HDL hdl, int replace);
// The TLS session id into buf (room *len, cleared first); *len 0 on failure.
SSSL_RC zuvirar_get_session_id(ZUVIRAR_SESSION *ps, uint8_t *buf, uint32_t *len);

#endif
