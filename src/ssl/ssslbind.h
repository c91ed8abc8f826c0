// SSL layer, provider binding: the crypto library loaded by name, its
// functions looked up into a fixed table of slots, and the library's own
// start (trace hand-over, FIPS request, global initialisation, version
// check) and end.
//
// The slots and the provider state are plain globals, written only while
// the layer starts or ends, which its callers never run concurrently with
// other calls of the layer.
#ifndef SSL_SSSLBIND_H
#define SSL_SSSLBIND_H

#include <cstdint>

#include "base/dl/dl.h"
#include "provider/abi.h"
#include "ssl/sssl.h"

// The functions bound, in lookup order: X(name, required).  Some are bound
// only so that a library lacking them is refused.
// clang-format off
#define ZUVIRAR_DL_CALLS(X) \
    X(SSL_API_startup, 1) X(SSL_API_cleanup, 1) X(SSL_API_get_last_error, 1) X(SSL_check_last_io, 1) X(SSL_new, 1)    \
    X(SSL_duplicate, 1) X(SSL_set_session_by_ssl, 1) X(SSL_clear, 1) X(SSL_set_fd, 1) X(SSL_accept, 1)                \
    X(SSL_connect, 1) X(SSL_set_verify_mode, 1) X(SSL_get_state, 1) X(SSL_read, 1) X(SSL_write, 1)                    \
    X(SSL_pending, 1) X(SSL_set_shutdown_mode, 1) X(SSL_shutdown, 1) X(SSL_free, 1) X(SSL_renegotiate, 1)             \
    X(SSL_set_wait_limit, 0)                                                                                          \
    X(SSL_ctrl, 0) X(SSL_do_handshake, 1) X(SSL_is_session_resumed, 1) X(SSL_get_session, 1)                          \
    X(SSL_get_state_description_long, 1) X(SSL_get_certificate_request_ca_dnames, 0) X(SSL_CTX_new, 1)                \
    X(SSL_CTX_set_default_pse_by_name, 1) X(SSL_CTX_get_default_pse_cert, 0) X(SSL_CTX_set_default_verify_mode, 1)    \
    X(SSL_CTX_set_options, 1) X(SSL_CTX_set_session_cache_mode, 1) X(SSL_CTX_set_session_cache_max_items, 1)          \
    X(SSL_CTX_get_session_cache_number, 1) X(SSL_CTX_get_default_cipher_suites, 1)                                    \
    X(SSL_CTX_set_default_cipher_suites, 1) X(SSL_CTX_flush_session_cache, 1) X(SSL_CTX_free, 1)                      \
    X(SSL_CTX_set_protocol_version_flags, 0) X(SSL_CTX_get_protocol_version_flags, 0)                                 \
    X(SSL_get_protocol_version_numbers, 0) X(SSL_CTX_set_alpn_protocols, 0) X(SSL_set_alpn_protocols, 0)              \
    X(SSL_get_alpn_protocol, 0) X(SSL_set_protocol_version_flags, 0) X(SSL_get_protocol_version_flags, 0)             \
    X(SSL_set_cipher_suites, 0) X(SSL_get_peer_certificates, 1) X(SSL_CIPHER_SUITE_get_name_info, 1)                  \
    X(SSL_CIPHER_SUITE_get_info, 1) X(SSL_CIPHER_SUITE_get_sym_key_size, 1) X(SSL_get_cipher_suite_used, 1)           \
    X(SSL_get_cipher_suite_used_id, 0) X(SSL_get_cipher_suites, 1) X(SSL_get_cipher_suites_peer, 1)                   \
    X(SSL_SESSION_set_timeout, 1) X(SSL_SESSION_get_session_id, 1) X(SSL_set_type, 1)                                 \
    X(SSL_set_read_ahead_mode, 1) X(SSL_set_bio, 1) X(BIO_new, 1) X(BIO_free, 1) X(BIO_free_all, 1) X(BIO_read, 1)    \
    X(BIO_write, 1) X(BIO_mem_get_mem, 1) X(aux_sprint_error, 1) X(th_last_error, 1) X(th_get_last_error_text, 1)     \
    X(aux_free, 1) X(aux_free_error, 1) X(aux_get_Certificate_n_from_Certificates, 1) X(e_Certificate, 1)             \
    X(aux_get_serialnumber_of_Certificate, 1) X(aux_get_validity_of_Certificate, 1)                                   \
    X(aux_get_subject_of_Certificate, 1) X(aux_get_issuer_of_Certificate, 1) X(aux_cmp_DName, 1)                      \
    X(aux_sprint_DName, 1) X(aux_sprint_Validity, 1) X(aux_free_String, 1) X(aux_free_OctetString, 1)                 \
    X(qorcr_init, 0) X(qorcr_done, 0) X(qorcr_get_version, 0) X(qorcr_get_secudir, 0) X(qorcr_set_secudir, 0)         \
    X(qorcr_config, 0) X(qorsecu_create_CertEntryList, 1) X(qorsecu_free_CertEntryList, 1)                            \
    X(qorsecu_sprint_CertEntryList, 1) X(qor_create_memory_PSE, 0) X(qor_delete_memory_PSE, 0)                        \
    X(qor_load_memory_PSE, 0) X(qorcr_set_property_int, 0) X(qorcr_get_property_int, 0)                               \
    X(Qorcryptolib_RegisterTraceCallback, 0) X(Qorcryptolib_SetTraceLevel, 0)
// clang-format on

#define ZUVIRAR_SLOT_ENUM(name, required) ZUVIRAR_SLOT_##name,
// One slot per bound function, then the two the GOST plugin check fills.
enum ZUVIRAR_SLOT : int {
    ZUVIRAR_DL_CALLS(ZUVIRAR_SLOT_ENUM) ZUVIRAR_SLOT_load_GOST_plugin,
    ZUVIRAR_SLOT_unload_GOST_plugin,
    ZUVIRAR_SLOT_COUNT
};
#undef ZUVIRAR_SLOT_ENUM

struct ZUVIRAR_DL_CALL {
    const char *name; // NULL in the end row
    int slot;
    bool required;
};
extern const ZUVIRAR_DL_CALL zuvirar_dl_calls[];

// The bound addresses, NULL for a function not (yet) bound.
extern void *zuvirar_slots[ZUVIRAR_SLOT_COUNT];
// A bound function with its type, NULL when not bound.
#define ZUVIRAR_FN(name) (reinterpret_cast<name##_fn>(zuvirar_slots[ZUVIRAR_SLOT_##name]))

// ---- Provider state ----

extern DL_HDL zuvirar_dl_hdl;               // -1 when no library is loaded
extern bool zuvirar_lib_initialised;        // the library's global start ran
extern const QorcrVersion *zuvirar_version; // the library's record, NULL for none
extern int32_t zuvirar_version_number;      // major*1000000 + minor*1000 + patch
extern bool zuvirar_session_cs_supported;   // per-session cipher suites and flags
extern bool zuvirar_nonblocking_supported;  // byte 80 of the version record
extern bool zuvirar_trace_callback_registered;

// Loads the library (twice when load_twice: the second load keeps no
// handle) and binds every row of the table: 0; -1 when it cannot be loaded;
// -2 when a required function is missing (the library is unloaded again).
// Fills the configuration's function slots.
SSSL_RC zuvirar_LoadLibrary(const char *name, bool load_twice);
// The library's own start after binding, with the FIPS request: trace
// hand-over, FIPS property, global initialisation, version check and
// session cipher-suite support; ends with SSL_API_startup.  0 or -3; after
// -3 the caller ends the provider.
SSSL_RC zuvirar_StartLibrary(int32_t fips_request);
// Unregisters the trace callbacks, ends and unloads the library and clears
// every slot and the provider state.
void zuvirar_UnloadLibrary();

#endif
