// SSL layer, configuration (internal): the settings decided once per start of the
// layer from the initialisation record, the profile, the environment and
// built-in defaults; protocol-version flags; the global parameters that
// callers may change later.
//
// The settings are plain globals, written during the start (which runs
// alone) and by ZuviRAR_SetParam; the SNI host blocklist has its own lock.
#ifndef SSL_SSSLCFG_H
#define SSL_SSSLCFG_H

#include <cstddef>
#include <cstdint>

#include "provider/abi.h"
#include "ssl/sssl.h"
#include "ssl/ssslxxi.h"

// ---- Protocol-version flags ----

constexpr uint32_t ZUVIRAR_PV_UNSUPPORTED = 0x3C00; // TLSv1.3 and above
constexpr uint32_t ZUVIRAR_PV_TLS13 = 0x400, ZUVIRAR_PV_TLS12 = 0x200, ZUVIRAR_PV_TLS11 = 0x100,
                   ZUVIRAR_PV_TLS10 = 0x80, ZUVIRAR_PV_SSLV3 = 0x40, ZUVIRAR_PV_STRICT = 0x20, ZUVIRAR_PV_CCEC = 0x10,
                   ZUVIRAR_PV_NO_GAP = 0x04, ZUVIRAR_PV_BEST = 0x02, ZUVIRAR_PV_BC = 0x01;
constexpr uint32_t ZUVIRAR_PV_SERVER_DEFAULT = 135, ZUVIRAR_PV_CLIENT_DEFAULT = 134;

// Flags number in front of a cipher-suite text: *flags gets it (0 for none)
// and the result is the text after its ":", NULL when nothing follows.  A
// text whose digits are broken by another character has no number and is
// returned from its first digit.
const char *zuvirar_parse_pvflags_from_cs(const char *text, uint32_t *flags);
// Normalised flags for a server (role 2) or a client (any other role);
// *changed (when not NULL) is set when unsupported versions were removed.
uint32_t zuvirar_pv_flags_sanitizer(const char *caller, uint32_t flags, SSSL_ROLE_T role, uint8_t *changed);

// ---- Settings ----

constexpr char ZUVIRAR_DEFAULT_LIBRARY[] = "viziruriduri.so";
constexpr char ZUVIRAR_SERVER_CIPHERSUITES[] = "135:PFS:HIGH::EC_X25519:EC_P256:EC_HIGH";
constexpr char ZUVIRAR_CLIENT_CIPHERSUITES[] = "134:PFS:HIGH:!aECDSA::EC_X25519:EC_P256:EC_HIGH";
constexpr size_t ZUVIRAR_DISPLAY_NAME_SIZE = 256;
constexpr size_t ZUVIRAR_PATH_SIZE = 4092; // 4091 characters and the NUL

struct ZUVIRAR_CONFIG {
    char *pse_dir = nullptr;
    char *server_pse = nullptr, *client_pse = nullptr, *anon_pse = nullptr; // composed names
    // The texts the names were composed from, for traces and credential
    // queries.
    char server_pse_display[ZUVIRAR_DISPLAY_NAME_SIZE] = "";
    char client_pse_display[ZUVIRAR_DISPLAY_NAME_SIZE] = "";
    char anon_pse_display[ZUVIRAR_DISPLAY_NAME_SIZE] = "";
    char *mem_pse = nullptr; // name of an in-memory anonymous PSE, deleted at the end
    char *server_cs = nullptr, *client_cs = nullptr;
    uint32_t server_flags = ZUVIRAR_PV_SERVER_DEFAULT, client_flags = ZUVIRAR_PV_CLIENT_DEFAULT;
    bool no_env_exports = false;
    bool sanitizer_off = false;
    bool sni_enabled = true;
    bool sni_from_api = false, sni_from_env = false, sni_from_profile = false;
    char *sni_blocklist_text = nullptr;
    size_t sni_blocklist_len = 0;
    QORSSL_HOSTLIST *sni_blocklist = nullptr;
};
extern ZUVIRAR_CONFIG zuvirar_cfg;

// Set by the start of the provider: the best version a BEST flag adds
// (TLSv1.2, TLSv1.0 with an old library), and the SECUDIR it found.
extern uint32_t zuvirar_best_version;
extern char *zuvirar_secudir;

// Functions of the crypto library that the configuration calls; NULL until
// the library is bound.
struct ZUVIRAR_CFG_LIB {
    qor_create_memory_PSE_fn qor_create_memory_PSE;
    qor_load_memory_PSE_fn qor_load_memory_PSE;
    qor_delete_memory_PSE_fn qor_delete_memory_PSE;
    aux_free_String_fn aux_free_String;
    SSL_CTX_get_protocol_version_flags_fn SSL_CTX_get_protocol_version_flags;
    SSL_get_protocol_version_flags_fn SSL_get_protocol_version_flags;
};
extern ZUVIRAR_CFG_LIB zuvirar_cfg_lib;

// The protocol flags of a library context (when given and the library can
// read them) or else of a connection, as "<prefix><role name> SSL_CTX|SSL
// <object> pvflags=<n> (<names>)" in out; empty for flags 0, when they
// cannot be read (an error line then) or nothing is given.
void zuvirar_pvflags_string(VkSslCtx *ctx, VkSsl *ssl, const char *caller, const char *prefix, SSSL_ROLE_T role,
                            char *out, size_t size);
// The same text as a trace line at level, when the library reads flags.
void zuvirar_show_pvflags(VkSslCtx *ctx, VkSsl *ssl, const char *caller, const char *prefix, SSSL_ROLE_T role,
                          int level);

// ---- Profile parameters and file names ----

// One profile parameter, "prefix/name" when a prefix is given.  Every
// output may be NULL: the store's value (blanks and byte-order marks in
// front skipped), two owned copies of the trimmed value (at most 1023
// characters), its decimal number (-1 when missing), its truth, and whether
// the profile files changed it.  0; -22 for a missing required parameter;
// -4.  trace_mode 1 writes an unchanged value at level 3 only.
SSSL_RC QorISSL_QorGParam(const char *prefix, const char *name, int required, int trace_mode, const char **value,
                          char **copy, char **copy2, int32_t *number, uint8_t *truth, uint8_t *changed);
// dir "/" file into out when both fit with the NUL into size: 0, else -1
// and out empty.
int QorISSLComposeDsSpec(const char *dir, const char *file, char *out, size_t size);
// The explicit name, else the profile parameter's value (profile read
// only), else the default name, put under dir unless it is a path, an
// in-memory PSE or names a drive.  Each out (may be NULL) gets an owned
// copy, NULL for an empty result.  0, -4, -41, or the parameter's error.
SSSL_RC QorISSLComposeFilename(const char *name, const char *param, const char *defname, const char *dir, char **out,
                               char **out2);
// The same; source (when not NULL) receives the text the name was composed
// from, cut to source_size - 1 characters.
SSSL_RC QorISSLComposeFilenameEx(const char *name, const char *param, const char *defname, const char *dir, char **out,
                                 char **out2, char *source, size_t source_size);

// ---- The configuration ----

// Composes the default server, client and anonymous PSE names still unset.
SSSL_RC zuvirar_DefaultPseNames(uint32_t mask, const char *server, const char *client, const char *anon,
                                const qorssl_init_params *params);
// Decides every setting, in order: PSE directory, record flags, PSE names,
// SNI and its blocklist, default cipher suites and flags.
SSSL_RC zuvirar_ReadQorProfile(const char *prefix, uint32_t mask, const qorssl_init_params *params);
// The default cipher suites and flags of a role from the first source
// that applies: the caller's text, a value the profile changed, the
// environment, the profile's default, the built-in text.
SSSL_RC zuvirar_determine_pvflags_and_cs(SSSL_ROLE_T role, const char *caller_cs, const char *env_name,
                                         const char *env_value, const char *group, const char *param,
                                         const char *builtin, char *export_buf, char **cs, uint32_t *flags);
// Frees every setting and returns to the defaults; deletes an in-memory PSE.
void zuvirar_ReleaseConfig();

// ---- Global parameters ----

constexpr int SSSL_PARAM_AUTOMAGIC_SNI = 1, SSSL_PARAM_ADD_SNI_BLOCKLIST = 2, SSSL_PARAM_REPLACE_SNI_BLOCKLIST = 3,
              SSSL_PARAM_FLUSH_SNI_BLOCKLIST = 4, SSSL_PARAM_SEARCH_SNI_BLOCKLIST = 5;
SSSL_RC ZuviRAR_SetParam(int param, int value, const char *text);

#endif
