// SSL layer, public calls for credentials, credential bundles, session
// caches and parameters.  Each call checks, in order: the layer started
// (-6), the session handle (-14), the credential handle (-46: NULL or not
// aligned to 8) or bundle (-84), missing arguments (-5); then it hands the
// work to one provider operation or to the bundle code and returns that
// code unchanged.  Output arguments are cleared at entry.
//
// A session takes a credential, credential handle or bundle only before
// its start (states 0 and 1, else -18): success puts it into state 0, a
// failed credential assignment moves state 0 to 1, whose start answers -86.
#ifndef SSL_SSSLXXCRED_H
#define SSL_SSSLXXCRED_H

#include <cstdint>

#include "ssl/sssl.h"

struct QORSSL_CRED;
typedef QORSSL_CRED *CRED_HDL;
struct CRED_BUNDLE;

constexpr SSSL_RC SSSLERR_SERVER_ONLY = -11;

// when of the reload calls.
constexpr uint32_t SSSL_RELOAD_IFCHANGED = 0, SSSL_RELOAD_UNCONDITIONAL = 1;
// Session parameter handled by the layer itself: block mode 1 or 2.
constexpr uint32_t SSSL_SPARAM_BLOCKING_TYPE = 3;

// The credential (PSE) of that name for the session.
SSSL_RC QorSSLSetSessionCredential(SSSL_HDL hdl, const char *cred_name);
SSSL_RC QorSSLSetSessionCredHdl(SSSL_HDL hdl, CRED_HDL cred);
// The credential an ended handshake (state 4 or 7) used: -17 before, -42
// when there was none.
SSSL_RC QorSSLGetSessionCredHdl(SSSL_HDL hdl, CRED_HDL *cred);
// Finds or makes the credential of a PSE for a role (1 to 3, else -16)
// with its own cipher suites (NULL: the defaults) and cache settings (-1:
// the defaults).
SSSL_RC QorSSLCreateCredHdl(const char *cred_name, SSSL_ROLE_T role, const char *ciphersuites, int32_t cache_size,
                            int32_t cache_lifetime, CRED_HDL *cred);
// Reloads the credentials of a PSE ("**ALL**": every one); *count says
// how many were reloaded.
SSSL_RC QorSSLReloadCredential(const char *cred_name, uint32_t when, int32_t *count);
SSSL_RC QorSSLReloadCredHdl(CRED_HDL cred, uint32_t when, const char *ciphersuites, int32_t cache_size,
                            int32_t cache_lifetime, uint8_t *reloaded);
// Flushes (flush not 0) a credential's server session cache and sets its
// size and lifetime.
SSSL_RC QorSSLModifyCacheByCredHdl(CRED_HDL cred, uint8_t flush, int32_t cache_size, int32_t cache_lifetime);

// Adds a SERVER credential (-11 for another role) under a server name
// ("" the default for clients without a name, "**ANY_SRVNAME**" every
// other name, NULL credential: the name's entry is removed) to the bundle
// in *bundle, made when *bundle is NULL.  match (1 the certificate names
// the server, 0 not, -1 unknown) and lifetime (seconds of certificate
// validity left) may be NULL; both are -1 unless the call succeeds.
SSSL_RC QorSSLAddCredHdlToCredBundle(CRED_HDL cred, const char *server_name, CRED_BUNDLE **bundle, int32_t *match,
                                     int32_t *lifetime);
// A SERVER session (else -11) picks its credential from the bundle by the
// client's server name; the session is switched to block mode 1.
SSSL_RC QorSSLSetSessionCredBundle(SSSL_HDL hdl, CRED_BUNDLE *bundle);
// Retires the caller's bundle; it is freed when no session uses it any
// more.  *bundle becomes NULL.
SSSL_RC QorSSLReleaseCredBundle(CRED_BUNDLE **bundle);

// The default credential names of a role (1 to 3): the one in use, the
// configured one, the fallback, and the PSE directory.  Role 0 hands out
// only the directory and needs the three name places NULL (else -16).
SSSL_RC QorSSLGetDefaultCredName(SSSL_ROLE_T role, const char **active_cred, const char **orig_cred,
                                 const char **fallback_cred, const char **pse_dir);

// Global parameters: 1 automagic SNI (iarg), 2 add to and 3 replace the
// SNI blocklist (parg), 4 flush it.
SSSL_RC QorSSLSetParam(uint32_t param, int32_t iarg, const void *parg);
// -400 when the host gets no SNI for being on the blocklist, -401 when
// automatic SNI is off, 0 otherwise.
SSSL_RC QorSSLSearchSniBlocklist(const char *hostname);
// Credential parameter 4: the ALPN list as text.
SSSL_RC QorSSLSetCredParam(CRED_HDL cred, uint32_t param, int32_t iarg, const void *parg);
// Session parameters: 1 SNI host name, 3 block mode, 4 ALPN list, 6 cipher
// suites (parg a text of iarg characters).
SSSL_RC QorSSLSetSessionParam(SSSL_HDL hdl, uint32_t param, int32_t iarg, const void *parg);
// *iarg: in the size of parg, out the length of the value.
SSSL_RC QorSSLGetSessionParam(SSSL_HDL hdl, uint32_t param, int32_t *iarg, void *parg);

#endif
