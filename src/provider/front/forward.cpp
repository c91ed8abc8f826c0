// forward.cpp - the library's exported functions: each hands its arguments to
// the engine's function of the same name.
//
// The front holds no logic of its own; it exists so that the names callers
// look up never clash with OpenSSL's (see engine.h).
#include "provider/engine/engine.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#define QOR_EXPORT extern "C" __attribute__((visibility("default")))

#define FRONT_FORWARD(type, name, params, args)                                                                        \
    QOR_EXPORT type name params { return vke_##name args; }
QORCR_IMPLEMENTED(FRONT_FORWARD)
QORCR_SSL_IMPLEMENTED(FRONT_FORWARD)
#undef FRONT_FORWARD

// The key directory is "viziruriduri.keys" beside the file this front was
// loaded from, found once at load time through the address of one of its own
// functions, so that neither SECUDIR nor the working directory can move it.
__attribute__((constructor)) static void front_find_key_directory() {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void *>(&front_find_key_directory), &info) || !info.dli_fname)
        return;
    char path[PATH_MAX];
    if (!realpath(info.dli_fname, path))
        return;
    char *slash = strrchr(path, '/');
    static const char kKeys[] = "viziruriduri.keys";
    if (!slash || static_cast<size_t>(slash - path) + 1 + sizeof kKeys > sizeof path)
        return;
    memcpy(slash + 1, kKeys, sizeof kKeys);
    vke_set_key_directory(path);
}
