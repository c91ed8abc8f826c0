// The configuration of the SSL layer, decided once per start: PSE
// directory and names, SNI and its blocklist, default cipher suites and
// protocol flags.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "ssl/ssslcfg.h"

// Gathers the layer's settings into zuvirar_cfg from the caller's record, the profile, the
// environment and built-in texts. zuvirar_ReadQorProfile drives the steps in a fixed order,
// because later ones build on earlier ones: PSE names need the directory, and a number in a
// cipher-suite text replaces flags taken from the record. Some profile decisions are also written
// to the environment for child processes. A failing step ends the run and leaves the settings made
// so far in place, until zuvirar_ReleaseConfig frees them and restores the defaults.
ZUVIRAR_CONFIG zuvirar_cfg;
uint32_t zuvirar_best_version = ZUVIRAR_PV_TLS12;
char *zuvirar_secudir;
ZUVIRAR_CFG_LIB zuvirar_cfg_lib;

namespace {

// Sized for the longest formatted assignment: a name of up to 32 characters, "=", 511 characters
// of value and the NUL make 545. The blocklist buffer needs 32 + 1 + 1024 + 1 = 1058.
constexpr size_t ENV_EXPORT_SIZE = 576;
constexpr size_t ENV_BLOCKLIST_EXPORT_SIZE = 1088;
constexpr size_t ENV_CS_MAX = 511;         // longer cipher-suite values are ignored
constexpr size_t ENV_BLOCKLIST_MAX = 1024; // characters taken from the environment
constexpr size_t MEM_PSE_NAME_MAX = 126;

constexpr char ENV_SNI_ENABLED[] = "QORSSL_CLIENT_SNI_ENABLED";
constexpr char ENV_SNI_BLOCKLIST[] = "QORSSL_CLIENT_SNI_BLOCKLIST";
constexpr char ENV_SNI_BLACKLIST[] = "QORSSL_CLIENT_SNI_BLACKLIST";
constexpr char ENV_SERVER_CS[] = "QORSSL_CIPHERSUITES";
constexpr char ENV_CLIENT_CS[] = "QORSSL_CLIENT_CIPHERSUITES";

// putenv keeps pointing at these: they live as long as the process.
char env_sni_enabled[ENV_EXPORT_SIZE];
char env_sni_blocklist[ENV_BLOCKLIST_EXPORT_SIZE];
char env_server_cs[ENV_EXPORT_SIZE];
char env_client_cs[ENV_EXPORT_SIZE];

// Puts an assignment already formatted into its buffer into the
// environment, unless exports are off.
void ExportEnv(char *assignment) {
    bool off = zuvirar_cfg.no_env_exports;
    QorISSLTrc(1, "=   %screating Envvar %.*s\n", off ? "not " : "", static_cast<int>(std::strlen(assignment)),
               assignment);
    if (!off)
        putenv(assignment);
}

bool IsSet(const char *text) { return text != nullptr && text[0] != '\0'; }

// "#_MemPSE_#<n>" made by the crypto library from the record's bytes.
SSSL_RC LoadMemoryPse(const qorssl_init_params *params) {
    const ZUVIRAR_CFG_LIB &lib = zuvirar_cfg_lib;
    // All three functions are required up front, the delete function too, because both the failure
    // path below and zuvirar_ReleaseConfig depend on it to get rid of the PSE.
    if (lib.qor_create_memory_PSE == nullptr || lib.qor_load_memory_PSE == nullptr ||
        lib.qor_delete_memory_PSE == nullptr)
        return SSSLERR_INCOMPATIBLE_LIB;
    char *name = nullptr;
    if (lib.qor_create_memory_PSE(&name) != 0 || name == nullptr)
        return SSSLERR_OUT_OF_MEMORY;
    // Starts as a failure and turns to success only when the name fits, the bytes are loaded and
    // both copies exist, so each way out of the nested tests reaches the cleanup.
    SSSL_RC rc = SSSLERR_OUT_OF_MEMORY;
    if (std::strlen(name) <= MEM_PSE_NAME_MAX &&
        lib.qor_load_memory_PSE(name, params->mem_pse, params->mem_pse_len) == 0) {
        // Two separate copies, because zuvirar_ReleaseConfig frees mem_pse and anon_pse each on
        // its own.
        zuvirar_cfg.mem_pse = QorISSLDupStringB7(name, 0);
        zuvirar_cfg.anon_pse = QorISSLDupStringB7(name, 0);
        if (zuvirar_cfg.mem_pse != nullptr && zuvirar_cfg.anon_pse != nullptr) {
            std::snprintf(zuvirar_cfg.anon_pse_display, sizeof zuvirar_cfg.anon_pse_display, "%s", name);
            rc = QOR_O_K;
        }
    }
    if (rc != QOR_O_K) {
        // Nothing of a half-made memory PSE stays behind.
        lib.qor_delete_memory_PSE(name);
        std::free(zuvirar_cfg.mem_pse);
        std::free(zuvirar_cfg.anon_pse);
        zuvirar_cfg.mem_pse = zuvirar_cfg.anon_pse = nullptr;
    }
    // The name was allocated by the library and goes back through the library's own function,
    // after its last use here.
    if (lib.aux_free_String != nullptr)
        lib.aux_free_String(&name);
    return rc;
}

SSSL_RC ComposePseDir() {
    const char *instance = qorssl_dir_instance;
    // Only absolute paths count. The instance directory with "sec" below it comes first, then
    // SECUDIR as it stands; with neither, pse_dir stays null and that is not an error.
    if (instance != nullptr && instance[0] == '/') {
        QorISSLTrc(2, "=   DIR_INSTANCE=\"%.256s\"\n", instance);
        char path[ZUVIRAR_PATH_SIZE];
        if (QorISSLComposeDsSpec(instance, "sec", path, sizeof path) != 0) {
            QORSSL_TRC_ERR("QorISSLComposeDsSpec() failed: len(dir)=%lu, len(subdir)=%lu, max=%lu\n",
                           static_cast<unsigned long>(std::strlen(instance)), 3UL,
                           static_cast<unsigned long>(sizeof path - 1));
            return SSSLERR_FILENAME_TRUNCATED;
        }
        zuvirar_cfg.pse_dir = QorISSLDupStringB7(path, 0);
    } else if (zuvirar_secudir != nullptr && zuvirar_secudir[0] == '/') {
        zuvirar_cfg.pse_dir = QorISSLDupStringB7(zuvirar_secudir, 0);
    } else {
        return QOR_O_K;
    }
    if (zuvirar_cfg.pse_dir == nullptr)
        return SSSLERR_OUT_OF_MEMORY;
    QorISSLTrc(2, "=   using sssl_pse_dir=\"%.256s\"\n", zuvirar_cfg.pse_dir);
    return QOR_O_K;
}

// Replaces the blocklist text by len characters of text.
SSSL_RC SetBlocklistText(const char *text, size_t len) {
    char *copy = QorISSLDupStringB7(text, len);
    // The old text is freed only after the copy has succeeded, so running out of memory leaves the
    // previous blocklist intact. A null copy is accepted for length 0.
    if (copy == nullptr && len > 0)
        return SSSLERR_OUT_OF_MEMORY;
    std::free(zuvirar_cfg.sni_blocklist_text);
    zuvirar_cfg.sni_blocklist_text = copy;
    zuvirar_cfg.sni_blocklist_len = len;
    return QOR_O_K;
}

// Compacts the text in place, which works because out never overtakes in. It also sets
// sni_blocklist_len, so it may only be used on the configuration's own blocklist text: "a.b, c.d"
// shrinks from 8 characters to 7.
void RemoveBlanks(char *text) {
    char *out = text;
    for (const char *in = text; *in != '\0'; ++in)
        if (*in != ' ' && *in != '\t')
            *out++ = *in;
    *out = '\0';
    zuvirar_cfg.sni_blocklist_len = static_cast<size_t>(out - text);
}

// SNI and its blocklist from the profile; the environment follows the
// profile's decision when it has none.
SSSL_RC ProfileSni(const char *prefix, bool envSni, bool envBlocklist) {
    uint8_t truth = 0, changed = 0;
    SSSL_RC rc =
        QorISSL_QorGParam(prefix, "client_sni_enabled", 0, 1, nullptr, nullptr, nullptr, nullptr, &truth, &changed);
    if (rc != QOR_O_K)
        return rc;
    // Only a value changed by the profile files decides. An unchanged default leaves sni_enabled
    // alone and lets the environment have its say later.
    if (changed) {
        zuvirar_cfg.sni_enabled = truth != 0;
        zuvirar_cfg.sni_from_profile = true;
    }
    char *list = nullptr;
    rc = QorISSL_QorGParam(prefix, "client_sni_blocklist", 0, 1, nullptr, &list, nullptr, nullptr, nullptr, nullptr);
    // The second parameter name is asked only when the first gives nothing. The empty copy is
    // freed first because list is reused for the new one.
    if (rc == QOR_O_K && !IsSet(list)) {
        std::free(list);
        list = nullptr;
        rc =
            QorISSL_QorGParam(prefix, "client_sni_blacklist", 0, 1, nullptr, &list, nullptr, nullptr, nullptr, nullptr);
    }
    if (rc == QOR_O_K && IsSet(list))
        rc = SetBlocklistText(list, std::strlen(list));
    std::free(list);
    // Exports happen only when the profile decided about SNI and the environment has no setting of
    // its own, so a variable that is already there is not overwritten.
    if (rc != QOR_O_K || envSni || !zuvirar_cfg.sni_from_profile)
        return rc;
    // The exported value is the profile's decision, so that a program
    // started from here that reads only the environment decides alike.
    std::snprintf(env_sni_enabled, sizeof env_sni_enabled, "%.32s=%d", ENV_SNI_ENABLED, zuvirar_cfg.sni_enabled);
    ExportEnv(env_sni_enabled);
    if (!envBlocklist && zuvirar_cfg.sni_blocklist_text != nullptr) {
        // Changes the stored text itself, not just the exported one, so the host list built later
        // is parsed from the version without blanks.
        RemoveBlanks(zuvirar_cfg.sni_blocklist_text);
        std::snprintf(env_sni_blocklist, sizeof env_sni_blocklist, "%.32s=%.1024s", ENV_SNI_BLOCKLIST,
                      zuvirar_cfg.sni_blocklist_text);
        ExportEnv(env_sni_blocklist);
    }
    return QOR_O_K;
}

SSSL_RC EnvironmentSni(const char *envSni, const char *envBlocklistName, const char *envBlocklist) {
    char first = envSni[0];
    // A value beginning with F, f, N, n, 0 or a blank switches SNI off; others, the empty value
    // included, switch it on. The empty value needs its own test because strchr also finds the
    // terminating NUL and would report a match.
    zuvirar_cfg.sni_enabled = std::strchr("FfNn0 ", first) == nullptr || first == '\0';
    zuvirar_cfg.sni_from_env = true;
    QorISSLTrc(1, "=   Envvar %.64s=%.16s\n", ENV_SNI_ENABLED, zuvirar_cfg.sni_enabled ? "TRUE" : "FALSE");
    // Without a blocklist variable, a blocklist that came from the profile stays in force.
    if (envBlocklist == nullptr)
        return QOR_O_K;
    QorISSLTrc(1, "=   Envvar %.64s=%.1024s\n", envBlocklistName, envBlocklist);
    return SetBlocklistText(envBlocklist, strnlen(envBlocklist, ENV_BLOCKLIST_MAX));
}

} // namespace

SSSL_RC zuvirar_DefaultPseNames(uint32_t, const char *server, const char *client, const char *anon,
                                const qorssl_init_params *params) {
    ZUVIRAR_CONFIG &cfg = zuvirar_cfg;
    SSSL_RC rc = QOR_O_K;
    // Only names still null are composed, so names set by an earlier call are kept, and the first
    // error skips the remaining ones.
    if (cfg.server_pse == nullptr)
        rc = QorISSLComposeFilenameEx(server, "ssl/server_pse", "QORSSLS.pse", cfg.pse_dir, &cfg.server_pse, nullptr,
                                      cfg.server_pse_display, sizeof cfg.server_pse_display);
    if (rc == QOR_O_K && cfg.client_pse == nullptr)
        rc = QorISSLComposeFilenameEx(client, "ssl/client_pse", "QORSSLC.pse", cfg.pse_dir, &cfg.client_pse, nullptr,
                                      cfg.client_pse_display, sizeof cfg.client_pse_display);
    if (rc != QOR_O_K || cfg.anon_pse != nullptr)
        return rc;
    // Memory PSE bytes serve as the anonymous PSE only when the caller gave no anonymous name; an
    // explicit name wins over them.
    if (params != nullptr && !IsSet(anon) && params->mem_pse != nullptr && params->mem_pse_len != 0)
        return LoadMemoryPse(params);
    return QorISSLComposeFilenameEx(anon, "ssl/anon_pse", "QORSSLA.pse", cfg.pse_dir, &cfg.anon_pse, nullptr,
                                    cfg.anon_pse_display, sizeof cfg.anon_pse_display);
}

SSSL_RC zuvirar_determine_pvflags_and_cs(SSSL_ROLE_T role, const char *caller_cs, const char *env_name,
                                         const char *env_value, const char *group, const char *param,
                                         const char *builtin, char *export_buf, char **cs, uint32_t *flags) {
    *cs = nullptr;
    char *profileValue = nullptr;
    uint8_t changed = 0;
    // The profile is not even asked when the caller brought a text of its own, so a parameter
    // error cannot get in the way of that text.
    if (!IsSet(caller_cs) && qorssl_use_profile) {
        SSSL_RC rc = QorISSL_QorGParam(group, param, 0, 1, nullptr, &profileValue, nullptr, nullptr, nullptr, &changed);
        if (rc != QOR_O_K)
            return rc;
    }
    // A value of more than 511 characters is passed over as a source as if it were empty. It still
    // counts as present for the export below, which happens only when the variable does not exist
    // at all.
    bool envUsable = IsSet(env_value) && std::strlen(env_value) <= ENV_CS_MAX;
    const char *chosen;
    if (IsSet(caller_cs)) {
        chosen = caller_cs;
    } else if (changed && profileValue != nullptr) {
        chosen = profileValue;
        if (env_value == nullptr && std::strlen(profileValue) <= ENV_CS_MAX) {
            // The whole value: a cut cipher-suite list would hand programs
            // started from here a different, maybe broken, list.
            std::snprintf(export_buf, ENV_EXPORT_SIZE, "%.32s=%.511s", env_name, profileValue);
            ExportEnv(export_buf);
        }
    } else if (envUsable) {
        chosen = env_value;
        if (profileValue != nullptr)
            QorISSLTrc(1, "=   Envvar %.32s overrides default profile parameter value %.16s/%.32s\n", env_name, group,
                       param);
        QorISSLTrc(1, "=   Envvar %.32s=%.*s\n", env_name, static_cast<int>(std::strlen(env_value)), env_value);
    } else if (profileValue != nullptr) {
        chosen = profileValue;
    } else {
        chosen = builtin;
    }
    uint32_t number;
    const char *rest = zuvirar_parse_pvflags_from_cs(chosen, &number);
    // Without a number in front, *flags keeps what it had, either the record's flags or the
    // default. "135:PFS:HIGH" passes 135 through the sanitizer instead.
    if (number != 0)
        *flags = zuvirar_pv_flags_sanitizer(role == SSSL_ROLE_SERVER ? "ZuviRAR_Init(srv)" : "ZuviRAR_Init(cli)",
                                            number, role, nullptr);
    SSSL_RC rc = QOR_O_K;
    // rest only tells whether suites follow the number; the copy is taken from the whole chosen
    // text, number included. A text that is just "135" changes the flags and leaves *cs null.
    if (IsSet(rest)) {
        *cs = QorISSLDupStringB7(chosen, 0);
        if (*cs == nullptr)
            rc = SSSLERR_OUT_OF_MEMORY;
    }
    // Freed last, because chosen and rest may still point into it.
    std::free(profileValue);
    return rc;
}

SSSL_RC zuvirar_ReadQorProfile(const char *prefix, uint32_t mask, const qorssl_init_params *params) {
    ZUVIRAR_CONFIG &cfg = zuvirar_cfg;
    SSSL_RC rc = ComposePseDir();
    if (rc != QOR_O_K)
        return rc;
    if (params != nullptr && (params->flags & QORSSL_IP_SRV_PVFLAGS))
        cfg.server_flags =
            zuvirar_pv_flags_sanitizer("ZuviRAR_Init", params->server_pvflags, SSSL_ROLE_SERVER, nullptr);
    if (params != nullptr && (params->flags & QORSSL_IP_CLI_PVFLAGS))
        cfg.client_flags =
            zuvirar_pv_flags_sanitizer("ZuviRAR_Init", params->client_pvflags, SSSL_ROLE_CLIENT, nullptr);
    rc = params != nullptr
             ? zuvirar_DefaultPseNames(mask, params->server_pse, params->client_pse, params->anon_pse, params)
             : zuvirar_DefaultPseNames(mask, nullptr, nullptr, nullptr, nullptr);
    if (rc != QOR_O_K)
        return rc;

    const char *envSni = std::getenv(ENV_SNI_ENABLED);
    const char *envBlocklistName = ENV_SNI_BLOCKLIST;
    const char *envBlocklist = std::getenv(ENV_SNI_BLOCKLIST);
    if (envBlocklist == nullptr) {
        envBlocklistName = ENV_SNI_BLACKLIST;
        envBlocklist = std::getenv(ENV_SNI_BLACKLIST);
    }
    if (qorssl_use_profile) {
        int32_t mode;
        rc = QorISSL_QorGParam(prefix, "new_blockmode", 0, 1, nullptr, nullptr, nullptr, &mode, nullptr, nullptr);
        // Other values, such as the -1 of a missing parameter, leave the default block mode
        // unchanged.
        if (rc == QOR_O_K && (mode == 1 || mode == 2))
            qorssl_default_blockmode = static_cast<uint8_t>(mode);
        if (rc == QOR_O_K)
            rc = ProfileSni(prefix, envSni != nullptr, envBlocklist != nullptr);
        if (rc != QOR_O_K)
            return rc;
    }
    // The environment's SNI variables matter only when the profile made no decision. The blocklist
    // variable is used only together with the enabling one; by itself it is ignored.
    if (!cfg.sni_from_profile && envSni != nullptr) {
        rc = EnvironmentSni(envSni, envBlocklistName, envBlocklist);
        if (rc != QOR_O_K)
            return rc;
    }
    // Parsed only now that profile and environment have both had their turn, so the host list
    // holds just the text that won.
    if (IsSet(cfg.sni_blocklist_text)) {
        rc = QorISSLHostListAddEntries(cfg.sni_blocklist_text, 1, &cfg.sni_blocklist);
        if (rc != QOR_O_K)
            return rc;
    }
    // The caller's flag comes last and overrides both other sources, and the origin marks are
    // reset to match. The blocklist built above is kept.
    if (params != nullptr && (params->flags & SSSL_PARAM_NO_AUTOMAGIC_SNI)) {
        if (cfg.sni_enabled)
            QorISSLTrc(1, "=   Caller requested SSSL_PARAM_NO_AUTOMAGIC_SNI\n");
        cfg.sni_enabled = false;
        cfg.sni_from_profile = cfg.sni_from_env = false;
        cfg.sni_from_api = true;
    } else if (cfg.sni_enabled) {
        QorISSLTrc(1, "=   automagic TLS extension SNI enabled\n");
    }

    rc = zuvirar_determine_pvflags_and_cs(
        SSSL_ROLE_SERVER, params != nullptr ? params->ciphersuites : nullptr, ENV_SERVER_CS, std::getenv(ENV_SERVER_CS),
        prefix, "ciphersuites", ZUVIRAR_SERVER_CIPHERSUITES, env_server_cs, &cfg.server_cs, &cfg.server_flags);
    if (rc != QOR_O_K)
        return rc;
    const char *clientCs = nullptr;
    // A client text that is null falls back to the general cipher suites. An empty one does not;
    // it counts as no caller text, so the profile, environment or built-in text decides.
    if (params != nullptr)
        clientCs = params->client_ciphersuites != nullptr ? params->client_ciphersuites : params->ciphersuites;
    return zuvirar_determine_pvflags_and_cs(SSSL_ROLE_CLIENT, clientCs, ENV_CLIENT_CS, std::getenv(ENV_CLIENT_CS),
                                            prefix, "client_ciphersuites", ZUVIRAR_CLIENT_CIPHERSUITES, env_client_cs,
                                            &cfg.client_cs, &cfg.client_flags);
}

void zuvirar_ReleaseConfig() {
    ZUVIRAR_CONFIG &cfg = zuvirar_cfg;
    // The PSE must be deleted while its name still exists, so this comes before the loop that
    // frees the names.
    if (cfg.mem_pse != nullptr && zuvirar_cfg_lib.qor_delete_memory_PSE != nullptr)
        zuvirar_cfg_lib.qor_delete_memory_PSE(cfg.mem_pse);
    QorISSLFreeHostList(&cfg.sni_blocklist);
    for (char *text : {cfg.pse_dir, cfg.server_pse, cfg.client_pse, cfg.anon_pse, cfg.mem_pse, cfg.server_cs,
                       cfg.client_cs, cfg.sni_blocklist_text})
        std::free(text);
    // Also nulls the pointers just freed, so a second call finds nothing to free and a new start
    // sees each name as unset. Variables already exported stay in the environment.
    cfg = ZUVIRAR_CONFIG{};
}
