// engine.h - the interface between the library's exported front and its
// engine, the one object that links OpenSSL.
//
// The engine exports only vke_* names (version node VIZIRURIDURI_ENGINE_1):
// one vke_<name> for every function the front implements, with the same
// parameters and results (abi.h), plus the two hooks below.  Keeping OpenSSL
// out of the front lets the front later export names that OpenSSL uses too.
#ifndef PROVIDER_ENGINE_H
#define PROVIDER_ENGINE_H

#include "provider/abi.h"

#define VKE_API extern "C" __attribute__((visibility("default")))

#define VKE_DECLARE(type, name, params, args) VKE_API type vke_##name params;
QORCR_IMPLEMENTED(VKE_DECLARE)
QORCR_SSL_IMPLEMENTED(VKE_DECLARE)
#undef VKE_DECLARE

// Directory that holds the installation's keys ("viziruriduri.keys" beside
// the front); set once when the front is loaded.
VKE_API void vke_set_key_directory(const char *directory);

// Records in the caller's thread that `name` is not available (SSF result
// 16, cleared outputs are the caller's business).
VKE_API void vke_unavailable(const char *name);
// The same for an SSL-side name: last error 0x20000502.
VKE_API void vke_ssl_unavailable(const char *name);

// Writes the validation key store: a new P-256 key, a self-signed root and a
// signer certificate under it, as PKCS#12 with the empty password, to `path`
// (mode 0600).  0 on success, else -1 with nothing left behind.
VKE_API int vke_make_validation_pse(const char *path);

#endif
