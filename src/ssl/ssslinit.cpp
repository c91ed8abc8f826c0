// The provider's start and end: the library bound and started, the start
// check (SECUDIR, multi-thread safety, the user, the GOST plugin), the
// configuration and the default credentials of the three roles.
#include <pwd.h>
#include <cerrno>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ssl/ssslbind.h"
#include "ssl/ssslprov.h"

ZUVIRAR_DEFCRED zuvirar_defcred_srv, zuvirar_defcred_cli, zuvirar_defcred_anon;
bool zuvirar_no_default_cred;

namespace {

// Together with the 8 characters of "SECUDIR=" and a NUL this makes 249 bytes, which fit
// env_secudir.
constexpr size_t SECUDIR_ENV_MAX = 240;
constexpr size_t SECUDIR_PARAM_MAX = 1022;
constexpr size_t SECUDIR_PATH_SIZE = 1024;
// The version record says how large it is. A field is read only when the size exceeds the limit
// given here, because a shorter record does not contain it.
constexpr uint32_t VERSION_SIZE_MT = 44, VERSION_SIZE_TEXT = 56, VERSION_SIZE_NONBLOCKING = 80;
constexpr uint32_t GOST_NAME_OFFSET = 88; // the record's bytes before the GOST name
constexpr char BANG_LINE[] = "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n"; // 53

// Owned here and released by ZuviRAR_Done.
char *library_name;
// Set only after the plugin's load function reported success; UnloadGostPlugin depends on it to
// know whether there is something to unload.
bool gost_loaded;
char *gost_name;
// "SECUDIR=" and at most 240 characters of the environment value.
char env_secudir[256];

// Skips the 8 characters of "SECUDIR=". NULL stands for a variable that is unset or empty.
const char *EnvSecudirValue() { return env_secudir[0] != '\0' ? env_secudir + 8 : nullptr; }

void ReadEnvSecudir() {
    // Cleared first, so that a second start does not see the value of an earlier one.
    env_secudir[0] = '\0';
    const char *value = std::getenv("SECUDIR");
    if (value == nullptr || value[0] == '\0')
        return;
    size_t len = std::strlen(value);
    // A value that is too long is only reported; the precision in the format below does the
    // cutting.
    if (len > SECUDIR_ENV_MAX)
        QORSSL_TRC_ERR("*** ERROR: length of SECUDIR (%lu) exteeds %lu chars, truncating it!\n",
                       static_cast<unsigned long>(len), static_cast<unsigned long>(SECUDIR_ENV_MAX));
    std::snprintf(env_secudir, sizeof env_secudir, "SECUDIR=%.*s", static_cast<int>(SECUDIR_ENV_MAX), value);
}

void SetLayerSecudir(const char *dir) {
    // The old value goes before dir is copied, so dir must not point into it. NULL just clears the
    // value.
    std::free(zuvirar_secudir);
    zuvirar_secudir = dir != nullptr ? QorISSLDupStringB7(dir, 0) : nullptr;
}

// The multi-thread check of the version record: 0 or -2.
SSSL_RC CheckVersionRecord() {
    const QorcrVersion *v = zuvirar_version;
    if (v == nullptr)
        return SSSLERR_INCOMPATIBLE_LIB;
    const char *mt = "";
    if (v->size > VERSION_SIZE_MT)
        mt = v->multiThreadSafe != 0 ? "MT-safe" : "NOT MT-safe";
    char desc[400];
    // A record without a version text gets a description put together from its numbers, where mt
    // stays empty if the record is too short for the thread flag as well.
    if (v->size > VERSION_SIZE_TEXT && v->versionText != nullptr)
        std::snprintf(desc, sizeof desc, "%s", v->versionText);
    else
        std::snprintf(desc, sizeof desc, "*OLD* QORCRYPTOLIB  %d.%d.%d%.32s pl%d  (%.64s) %.64s", v->major, v->minor,
                      v->subVersion, v->suffix != nullptr ? v->suffix : "", static_cast<int>(v->patchLevel),
                      v->buildText != nullptr ? v->buildText : "", mt);
    QorISSLTrc(1, "=   found %.256s\n", desc);
    zuvirar_nonblocking_supported = v->size > VERSION_SIZE_NONBLOCKING && v->nonBlocking != 0;
    // A record too short to hold the thread flag is treated like one that denies thread safety,
    // and the start fails. This does not depend on whether the process uses threads.
    if (v->size <= VERSION_SIZE_MT || v->multiThreadSafe == 0) {
        QORSSL_TRC_ERR("%s", BANG_LINE);
        QORSSL_TRC_ERR("MULTI-THREADED QORCRYPTOLIB REQUIRED\n");
        QORSSL_TRC_ERR("%s", BANG_LINE);
        return SSSLERR_INCOMPATIBLE_LIB;
    }
    return QOR_O_K;
}

void TraceUser() {
    char name[64];
    struct passwd pw, *found = nullptr;
    char buf[1024];
    // getpwuid_r returns 0 and leaves found NULL when the user has no entry, hence the ENOENT
    // shown below in that case.
    int err = getpwuid_r(getuid(), &pw, buf, sizeof buf, &found);
    if (found != nullptr)
        std::snprintf(name, sizeof name, "%s", pw.pw_name);
    else
        std::snprintf(name, sizeof name, "<errno=%d>", err != 0 ? err : ENOENT);
    const char *user = std::getenv("USER");
    char quoted[64];
    if (user != nullptr)
        std::snprintf(quoted, sizeof quoted, "\"%.61s\"", user);
    else
        std::snprintf(quoted, sizeof quoted, "<not set>");
    QorISSLTrc(1, "=   current UserID: \"%s\",  env-var USER=%s\n", name, quoted);
}

// Sets the library's SECUDIR: true when it took it.
bool SetLibrarySecudir(const char *dir) {
    // The library may lack this function, in which case SECUDIR is left to it.
    auto set = ZUVIRAR_FN(qorcr_set_secudir);
    if (set == nullptr)
        return false;
    // Only this one code counts as a refusal.
    if (set(dir) == QORCR_BAD_SECUDIR) {
        QORSSL_TRC_ERR("qorcr_set_secudir(\"%.250s\") failed !!\n", dir);
        return false;
    }
    return true;
}

// The first source that applies decides SECUDIR: true when the layer set it.
bool ChooseSecudir(uint8_t read_profile, const char *param_secudir) {
    // A parameter of 1022 or more characters is passed over and the next source is tried. Once a
    // source applies, though, its failure ends the choice and no other source is used.
    if (param_secudir != nullptr && std::strlen(param_secudir) < SECUDIR_PARAM_MAX) {
        QorISSLTrc(1, "=   SECUDIR location supplied via qorssl_init_params\n");
        return SetLibrarySecudir(param_secudir);
    }
    const char *env = EnvSecudirValue();
    if (env != nullptr) {
        QorISSLTrc(1, "=   found SECUDIR environment variable\n");
        const char *origin = nullptr, *known = nullptr;
        auto get = ZUVIRAR_FN(qorcr_get_secudir);
        // The library already works with the environment's value. Returning false lets
        // ReadLibrarySecudir trace where the library says it found it.
        if (get != nullptr && get(&origin, &known) == 0 && known != nullptr && std::strcmp(known, env) == 0)
            return false;
        return SetLibrarySecudir(env);
    }
    if (!read_profile)
        return false;
    if (qorssl_dir_instance == nullptr) {
        QorISSLTrc(1, "= Huh?  $(DIR_INSTANCE) not defined -- cannot set SECUDIR !?\n");
        return false;
    }
    char path[SECUDIR_PATH_SIZE];
    // The last source is the "sec" directory of the instance, used only when the profile may be
    // read.
    int rc = QorISSLComposeDsSpec(qorssl_dir_instance, "sec", path, sizeof path);
    if (rc != 0) {
        QORSSL_TRC_ERR("QorISSLComposeDsSpec(%.250s) failed with %d !??\n", qorssl_dir_instance, rc);
        return false;
    }
    return SetLibrarySecudir(path);
}

// The library's SECUDIR becomes the layer's.
void ReadLibrarySecudir(const char *param_secudir, bool set_by_layer) {
    // The library is asked again whatever ChooseSecudir attempted, so the layer records the
    // directory really in effect and not the one wished for.
    const char *origin = nullptr, *dir = nullptr;
    auto get = ZUVIRAR_FN(qorcr_get_secudir);
    if (get != nullptr)
        get(&origin, &dir);
    // The layer's own value is left as it was.
    if (dir == nullptr) {
        QORSSL_TRC_ERR("Panic?  QORCRYPTOLIB does not know SECUDIR ?\n");
        return;
    }
    SetLayerSecudir(dir);
    if (qorssl_dir_instance == nullptr && param_secudir == nullptr && EnvSecudirValue() == nullptr) {
        QorISSLTrc(1, "*************************\n");
        QorISSLTrc(1, "*** No $(DIR_INSTANCE), maybe you should define env-var SECUDIR ?\n");
        QorISSLTrc(1, "*************************\n");
    }
    if (!set_by_layer)
        QorISSLTrc(1, "=   SECUDIR location determined through \"%.256s\" --\n",
                   origin != nullptr ? origin : "<unknown>");
    QorISSLTrc(1, "=   using SECUDIR=%.250s\n", dir);
}

// The plugin's file name: the profile's, replaced by the record's.
const char *GostName(uint8_t read_profile, const qorssl_init_params *params, char **profile_value) {
    *profile_value = nullptr;
    // The value is handed to the caller, who must free it even when the name from the parameter
    // record wins.
    if (read_profile)
        QorISSL_QorGParam(nullptr, "ssl/GOST_plugin_filename", 0, 1, nullptr, profile_value, nullptr, nullptr, nullptr,
                          nullptr);
    const char *name = *profile_value;
    // The name is read only when the flag announces it and the record is large enough to contain
    // it, so a caller with a shorter record is not read past its end.
    if (params != nullptr && (params->flags & QORSSL_IP_GOST_PLUGIN) && params->size > GOST_NAME_OFFSET &&
        params->gost_plugin != nullptr)
        name = params->gost_plugin;
    return name;
}

// Returns nothing, since a plugin that is absent or fails to load does not stop the provider's
// start; the trace tells the outcome.
void LoadGostPlugin(uint8_t read_profile, const qorssl_init_params *params) {
    gost_loaded = false;
    // Cleared before any early return, so the slots hold no functions from an earlier start.
    zuvirar_slots[ZUVIRAR_SLOT_load_GOST_plugin] = zuvirar_slots[ZUVIRAR_SLOT_unload_GOST_plugin] = nullptr;
    char *profileValue;
    const char *name = GostName(read_profile, params, &profileValue);
    if (name == nullptr || name[0] == '\0') {
        std::free(profileValue);
        return;
    }
    char path[ZUVIRAR_PATH_SIZE];
    // Only a bare file name is placed in the library directory; a name with a '/' is used as
    // given.
    if (std::strchr(name, '/') == nullptr && qorssl_dir_library != nullptr) {
        int rc = QorISSLComposeDsSpec(qorssl_dir_library, name, path, sizeof path);
        if (rc != 0) {
            QORSSL_TRC_ERR("%.32s(): QorISSLComposeDsSpec() failed with rc=%d\n", "zuvirar_load_gost_plugin", rc);
            std::free(profileValue);
            return;
        }
        name = path;
    }
    std::free(gost_name);
    gost_name = QorISSLDupStringB7(name, 0);
    std::free(profileValue);
    if (gost_name == nullptr) {
        QORSSL_TRC_ERR("%.32s(): malloc(%ld) failed!\n", "zuvirar_load_gost_plugin",
                       static_cast<long>(std::strlen(name) + 1));
        return;
    }
    void *load = nullptr, *unload = nullptr;
    DlLoadFunc(zuvirar_dl_hdl, "load_GOST_plugin", 0, &load);
    DlLoadFunc(zuvirar_dl_hdl, "unload_GOST_plugin", 0, &unload);
    if (load == nullptr) {
        QorISSLTrc(1, "%.32s...NO GOST plugin support in this security toolkit!\n", "= ");
        return;
    }
    zuvirar_slots[ZUVIRAR_SLOT_load_GOST_plugin] = load;
    zuvirar_slots[ZUVIRAR_SLOT_unload_GOST_plugin] = unload;
    using LoadFn = int (*)(const char *);
    // The plugin is loaded only if it could also be unloaded: without the unload function, load is
    // not even called and the trace reports an error.
    gost_loaded = unload != nullptr && reinterpret_cast<LoadFn>(load)(gost_name) == 0;
    QorISSLTrc(1, "%.32s%.64s GOST plugin \"%.256s\".\n", "= ",
               gost_loaded ? "...successfully loaded" : "ERROR trying to load", gost_name);
}

void UnloadGostPlugin() {
    // The function belongs to the crypto library, so this must run while that library is still
    // loaded.
    if (gost_loaded && zuvirar_slots[ZUVIRAR_SLOT_unload_GOST_plugin] != nullptr)
        reinterpret_cast<int (*)()>(zuvirar_slots[ZUVIRAR_SLOT_unload_GOST_plugin])();
    gost_loaded = false;
    std::free(gost_name);
    gost_name = nullptr;
}

void SetInUse(ZUVIRAR_DEFCRED &d, const char *pse, const char *display) {
    // No PSE is stored as an empty string, which InUse turns back into NULL.
    std::snprintf(d.pse_in_use, sizeof d.pse_in_use, "%s", pse != nullptr ? pse : "");
    std::snprintf(d.display, sizeof d.display, "%s", display);
}

const char *InUse(const ZUVIRAR_DEFCRED &d) { return d.pse_in_use[0] != '\0' ? d.pse_in_use : nullptr; }

// One default credential with an optional fallback (another role's PSE in
// use, shown by its display name).
SSSL_RC AddDefault(ZUVIRAR_DEFCRED &d, SSSL_ROLE_T role, const char *pse, const char *display,
                   const ZUVIRAR_DEFCRED *fallback) {
    // Cleared before the attempt, so that after a failure no other role can fall back on this one.
    d.pse_in_use[0] = '\0';
    d.missing = false;
    // A fallback role without a PSE in use counts as no fallback.
    const char *fallbackPse = fallback != nullptr ? InUse(*fallback) : nullptr;
    std::snprintf(d.fallback_display, sizeof d.fallback_display, "%s", fallbackPse != nullptr ? fallback->display : "");
    uint8_t used = 0;
    SSSL_RC rc = QorISSLAddCredential(&zuvirar_ctx_funcs, pse, fallbackPse, role, nullptr, -1, -1, &used, &d.cred);
    if (rc != QOR_O_K)
        return rc;
    // missing means that the role's own PSE was not used and the fallback's was. The role then
    // takes over the fallback's display name as well: a client running on the server's PSE shows
    // the server's name, and so does an anonymous client that falls back on that client.
    d.missing = used != 0;
    if (used)
        SetInUse(d, fallbackPse, fallback->display);
    else
        SetInUse(d, pse, display);
    return QOR_O_K;
}

void ListSuites(const ZUVIRAR_DEFCRED &d) {
    if (d.cred != nullptr)
        zuvirar_show_cipher_suites("= ", d.cred->ctx);
}

} // namespace

// Mask bit 1 stands for the server, 2 for the client and 4 for the anonymous client. The order
// matters because a role can fall back only on one set up before it, and the first failure skips
// the rest.
SSSL_RC zuvirar_CreateDefaultCreds(uint32_t mask) {
    const ZUVIRAR_CONFIG &cfg = zuvirar_cfg;
    SSSL_RC rc = QOR_O_K;
    if (mask & 1)
        rc = AddDefault(zuvirar_defcred_srv, SSSL_ROLE_SERVER, cfg.server_pse, cfg.server_pse_display, nullptr);
    if (rc == QOR_O_K && (mask & 2))
        rc = AddDefault(zuvirar_defcred_cli, SSSL_ROLE_CLIENT, cfg.client_pse, cfg.client_pse_display,
                        &zuvirar_defcred_srv);
    // The client's PSE is preferred, and the server's is tried only when the client has none in
    // use.
    if (rc == QOR_O_K && (mask & 4))
        rc = AddDefault(zuvirar_defcred_anon, SSSL_ROLE_ANON_CLIENT, cfg.anon_pse, cfg.anon_pse_display,
                        InUse(zuvirar_defcred_cli) != nullptr ? &zuvirar_defcred_cli : &zuvirar_defcred_srv);
    return rc;
}

// Both results are NULL after any failure. The PSE name points into the role's record, so it must
// not be freed and holds only until that record changes.
SSSL_RC zuvirar_GetDefaultCred(SSSL_ROLE_T role, CRED_HDL *cred, const char **pse) {
    *cred = nullptr;
    *pse = nullptr;
    ZUVIRAR_DEFCRED *d = role == SSSL_ROLE_SERVER        ? &zuvirar_defcred_srv
                         : role == SSSL_ROLE_CLIENT      ? &zuvirar_defcred_cli
                         : role == SSSL_ROLE_ANON_CLIENT ? &zuvirar_defcred_anon
                                                         : nullptr;
    if (d == nullptr)
        return SSSLERR_BAD_ROLE;
    // A role left out at the start gets its credential on first demand. Only its own bit is passed
    // on, 2 for a client for instance, so the other roles are not created along with it.
    if (d->cred == nullptr) {
        SSSL_RC rc = zuvirar_DefaultPseNames(7, nullptr, nullptr, nullptr, nullptr);
        if (rc == QOR_O_K)
            rc = zuvirar_CreateDefaultCreds(role == SSSL_ROLE_SERVER ? 1 : role == SSSL_ROLE_CLIENT ? 2 : 4);
        if (rc != QOR_O_K)
            return rc;
    }
    *cred = d->cred;
    *pse = InUse(*d);
    return QOR_O_K;
}

SSSL_RC zuvirar_startup_check(uint8_t read_profile, const qorssl_init_params *params, const char *secudir) {
    // Comes first because both branches below and the choice of SECUDIR use the value.
    ReadEnvSecudir();
    // A library without this function has no version record to check. Its SECUDIR can come only
    // from the environment here; without one, the rest of the check, including the plugin, is
    // skipped.
    if (ZUVIRAR_FN(qorcr_get_version) == nullptr) {
        QorISSLTrc(1, "=   found *plain* REZEDE library\n");
        SetLayerSecudir(EnvSecudirValue());
        if (zuvirar_secudir == nullptr)
            return QOR_O_K;
    } else {
        SSSL_RC rc = CheckVersionRecord();
        if (rc != QOR_O_K)
            return rc;
    }
    TraceUser();
    // The choice must precede the reading below, which takes over what the library made of it.
    bool setByLayer = ChooseSecudir(read_profile, secudir);
    ReadLibrarySecudir(secudir, setByLayer);
    LoadGostPlugin(read_profile, params);
    return QOR_O_K;
}

// Runs the steps in a fixed order, each only if all before it succeeded. *out is set at the very
// end, so a caller sees the function table only after a complete start.
SSSL_RC ZuviRAR_Init(uint8_t read_profile, const qorssl_init_params *params, const ZuviRAR_funcs **out) {
    *out = nullptr;
    // Roles that the mask leaves out are not touched later, and a name left from before would be
    // offered as a fallback.
    for (ZUVIRAR_DEFCRED *d : {&zuvirar_defcred_srv, &zuvirar_defcred_cli, &zuvirar_defcred_anon})
        d->pse_in_use[0] = '\0';
    uint32_t mask = 7;
    if (params != nullptr) {
        mask = params->cred_mask;
        if ((mask & 7) == 0)
            QorISSLTrc(1, "= Initialization with _no_ default credentials\n");
        // Set before the profile is read and the credentials are created; without a parameter
        // record both settings keep their values.
        zuvirar_cfg.no_env_exports = (params->flags & QORSSL_IP_NO_ENV_EXPORTS) != 0;
        zuvirar_cfg.sanitizer_off = (params->flags & QORSSL_IP_NO_PVFLAGS_SANITIZER) != 0;
    }
    SSSL_RC rc = QorISSLComposeFilename(params != nullptr ? params->library : nullptr, "ssl_lib",
                                        ZUVIRAR_DEFAULT_LIBRARY, qorssl_dir_library, &library_name, nullptr);
    if (rc == QOR_O_K)
        rc = zuvirar_LoadLibrary(library_name, params != nullptr && (params->flags & SSSL_DBGPARM_DLLOAD_TWICE) != 0);
    int32_t fips = 0;
    // Without the profile the mode stays 0, and a negative value is read as 0 too.
    if (rc == QOR_O_K && read_profile) {
        QorISSL_QorGParam(nullptr, "vkl/fips/enable", 0, 1, nullptr, nullptr, nullptr, &fips, nullptr, nullptr);
        if (fips < 0)
            fips = 0;
    }
    if (rc == QOR_O_K)
        rc = zuvirar_StartLibrary(fips);
    if (rc == QOR_O_K)
        rc = zuvirar_startup_check(read_profile, params, params != nullptr ? params->secudir : nullptr);
    if (rc == QOR_O_K)
        rc = zuvirar_ReadQorProfile("ssl", mask, params);
    if (rc == QOR_O_K) {
        // The flag travels in the same mask as the three role bits.
        zuvirar_no_default_cred = (mask & SSSL_UF_NO_DEFAULT_CRED) != 0;
        rc = zuvirar_CreateDefaultCreds(mask);
    }
    if (rc != QOR_O_K) {
        // A start can stop at any step, so ZuviRAR_Done has to cope with whatever part of it was
        // completed.
        ZuviRAR_Done();
        return rc;
    }
    // The client works with the server's PSE here, so this is a warning and the start goes on.
    if (zuvirar_defcred_cli.missing) {
        QorISSLTrc(1, "******** Warning ********\n");
        QorISSLTrc(1, "*** No SSL-client PSE \"%.256s\" available\n", "QORSSLC.pse");
        QorISSLTrc(1, "*** -- this might limit SSL-client side connectivity\n");
        QorISSLTrc(1, "********\n");
    }
    ListSuites(zuvirar_defcred_srv);
    // A start that leaves no role with a credential is refused unless the caller asked for it with
    // the flag.
    if (zuvirar_defcred_srv.cred == nullptr && zuvirar_defcred_cli.cred == nullptr &&
        zuvirar_defcred_anon.cred == nullptr && !zuvirar_no_default_cred) {
        QORSSL_TRC_ERR("You MUST request SSSL_UF_NO_DEFAULT_CRED for QorSSLInit() without default creds!\n");
        ZuviRAR_Done();
        return SSSLERR_ROLE_NOT_AVAIL;
    }
    if (params != nullptr) {
        ListSuites(zuvirar_defcred_cli);
        ListSuites(zuvirar_defcred_anon);
    }
    *out = &zuvirar_funcs;
    return QOR_O_K;
}

// Undoes the start in reverse: credentials first, the crypto library last, since the plugin's
// unload function is called inside it.
SSSL_RC ZuviRAR_Done() {
    QorISSLCleanupCredsAndCTX(0);
    // Resetting the records also removes the credential pointers, so a later
    // zuvirar_GetDefaultCred does not return one from this start.
    for (ZUVIRAR_DEFCRED *d : {&zuvirar_defcred_srv, &zuvirar_defcred_cli, &zuvirar_defcred_anon})
        *d = ZUVIRAR_DEFCRED{};
    zuvirar_no_default_cred = false;
    std::free(library_name);
    library_name = nullptr;
    zuvirar_ReleaseConfig();
    SetLayerSecudir(nullptr);
    UnloadGostPlugin();
    zuvirar_UnloadLibrary();
    return QOR_O_K;
}
