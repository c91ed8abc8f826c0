// The compiled-in parameter table and the writable texts some rows show.
#include "param/qorparam_check.h"
#include "param/qorparam_internal.h"

// Supplies the rows from which read_static_data builds the store, and the buffers behind the rows
// whose values are known only at run time. A tuple's levels point straight at the row's text, so
// writing to such a buffer changes the visible value without a store, until substitution puts a
// copy in its place. The table is sorted in place on first use, so rows may be written in any
// order, but an index into it is not stable.
const char PARAM_MISS_IN_C[] = "[not_in_qorparam]";

// Texts the library fills at run time; the rows below point at them.
char n_default_text[8] = "00000";
char n_pf_file_text[8] = "00000";
// set_counter_text writes up to 8 bytes, so this buffer must not be smaller.
char calls_text[8] = "00000";
// Holds the last counted name; lookups of names starting with "$" leave it alone.
char call_last_name_text[500] = "";
char mallocs_text[32] = "0";
char default_path_text[PROFILE_PATH_MAX] = "";
char profile_in_effect_text[PROFILE_PATH_MAX] = "";
char system_name_text[SYSTEM_NAME_MAX] = "";
// Empty until read_hardware has run, which init_qorparam therefore does first. The size matches
// the limit of 255 used there, and the same goes for the cores below.
char phys_memsize_text[255] = "";
char cpu_cores_text[255] = "";
char localhost_text[500] = "";
char fqdn_text[500] = "";
char localhostfull_text[500] = "";
char argc_text[8] = "0";
char argv_text[4096] = "";
// The default for most instances; adjust_instance_properties overwrites it for names starting with
// "J" or "j". The references in it are resolved by the normal substitution passes.
char instance_properties_text[255] = "$(DIR_EXECUTABLE)$(DIR_SEP)vqnext.properties";

namespace {
constexpr PARAMETER_TYPE TEXT = 200, INT = 201, RANGE = 203, ENUM = 205, BOOL = 206;
constexpr UNIT_TYPE NONE = 100, BYTE = 101, MB = 103, SEC = 106;

// The position becomes the name suffix, so the first text is the default of qor/server_port_0. The
// null ends the list and must stay last.
const char *const server_port_defaults[] = {"PROT=HTTP,PORT=0", "PROT=HTTPS,PORT=0", nullptr};

// Items PROT=..., PORT=..., TIMEOUT=... of a server port.
const QOR_SUB_PARAMETER server_port_items[] = {
    {"PROT", "protocol", NONE, 1, {ENUM, "HTTP HTTPS SMTP"}, 0},
    {"PORT", "port number, 0 for none", NONE, 1, {RANGE, "0 65535"}, 0},
    {"TIMEOUT", "idle time-out", SEC, 0, {INT, nullptr}, 0},
    {nullptr, nullptr, 0, 0, {0, nullptr}, 0},
};

// Builds a row for a plain parameter: the vector fields are zero and null, so it yields exactly
// one tuple. A vector such as qor/server_port has to be written out in full.
constexpr QOR_PROFILE_PARAMETER_TAG row(const char *name, const char *def, PARAMETER_TYPE type = TEXT,
                                        UNIT_TYPE unit = NONE, const char *restriction = nullptr,
                                        QOR_PARAM_CHECK_FCT check = nullptr) {
    return {name, def, {type, restriction}, unit, "", "", "", 0, 0, 0, nullptr, nullptr, check, 0};
}
} // namespace

// Defaults may refer to rows further down, because a referenced parameter is substituted on
// demand. With instance number 00, INSTANCE_NAME first becomes "$(INSTANCE_SRVTYPE)00" and then
// "D00"; with the system name ABC, DIR_INSTANCE ends as "/usr/qor/ABC/D00". The row with the null
// name ends the count in read_static_data and must stay last. A default in parentheses, such as
// that of em/initial_size_MB, still holds its arithmetic after substitution: 8192 MB give "(8192 *
// 0.7)".
QOR_PROFILE_PARAMETER_TAG default_defaults[] = {
    row("QORSYSTEM", "$$", RANGE, NONE, "0 98"),
    row("QORSYSTEMNAME", system_name_text),
    row("QORPROFILE", ""),
    row("INSTANCE_SRVTYPE", "D"),
    row("INSTANCE_NAME", "$(INSTANCE_SRVTYPE)$$"),
    row("DIR_SEP", "/"),
    row("DIR_INSTALL", "$(DIR_SEP)usr$(DIR_SEP)qor$(DIR_SEP)$(QORSYSTEMNAME)$(DIR_SEP)SYS"),
    row("DIR_INSTANCE", "$(DIR_SEP)usr$(DIR_SEP)qor$(DIR_SEP)$(QORSYSTEMNAME)$(DIR_SEP)$(INSTANCE_NAME)"),
    row("DIR_PROFILE", "$(DIR_INSTALL)$(DIR_SEP)profile"),
    row("DIR_EXE_ROOT", "$(DIR_INSTALL)$(DIR_SEP)exe"),
    row("DIR_EXECUTABLE", "$(DIR_INSTANCE)$(DIR_SEP)exe"),
    row("DIR_GEN_ROOT", "$(DIR_INSTALL)$(DIR_SEP)gen"),
    row("DIR_GEN", "$(DIR_GEN_ROOT)$(DIR_SEP)dbg"),
    row("EXETYPE", "run"),
    row("PHYS_MEMSIZE", phys_memsize_text, INT, MB),
    row("CPU_CORES", cpu_cores_text, RANGE, NONE, "1 65535"),
    row("em/initial_size_MB", "($(PHYS_MEMSIZE) * 0.7)", INT, MB, nullptr, qorgcheckparam_esSizeValue),
    row("em/max_size_MB", "($(em/initial_size_MB))", INT, MB, nullptr, qorgcheckparam_esSizeValue),
    row("rsau/max_diskspace/per_file", "0", TEXT, BYTE, "[0-9]+[KMkm]?", qorgcheckparam_rsauSizeValue),
    row("rsau/max_diskspace/per_day", "0", TEXT, MB, "[0-9]+[KMkm]?", qorgcheckparam_rsauSizeValue),
    row("ssl/client_cache_size", "500", RANGE, NONE, "0 5000"),
    row("ssl/client_cache_lifetime", "3600", RANGE, SEC, "10 14400"),
    row("ssl/server_cache_lifetime", "1440", RANGE, SEC, "10 14400"),
    row("ssl/ciphersuites", "135:PFS:HIGH::EC_X25519:EC_P256:EC_HIGH"),
    row("ssl/client_ciphersuites", "134:PFS:HIGH:!aECDSA::EC_X25519:EC_P256:EC_HIGH"),
    row("ssl/client_sni_enabled", "TRUE", BOOL),
    row("ssl/client_sni_blacklist", ""),
    row("ssl/GOST_plugin_filename", ""),
    row("ssl/ssl_lib", "$(QORCRYPTOLIB)"),
    row("QORCRYPTOLIB", ""),
    row("GetDsCtrl", ""),
    row("qor/properties_file", instance_properties_text),
    row("__QORPROFILE_n_DEFAULT", n_default_text),
    row("__QORPROFILE_n_PF_FILE", n_pf_file_text),
    row("__QORPROFILE_CALLS", calls_text),
    row("__QORPROFILE_CALL_LAST_NAME", call_last_name_text),
    row("__QORPROFILE_MALLOCS", mallocs_text),
    row("__QORPROFILE_DEFAULT", default_path_text),
    row("QORPROFILE_IN_EFFECT", profile_in_effect_text),
    row("QORLOCALHOST", localhost_text),
    row("QORFQDN", fqdn_text),
    row("QORLOCALHOSTFULL", localhostfull_text),
    row("QORARGC", argc_text),
    row("QORARGV", argv_text),
    row("QORon", "QORonUNIX "),
    row("QORDBHOST", ""),
    row("QORMSHOST", ""),
    row("QORDIAHOST", ""),
    row("rdisp/TRACE", "1"),
    row("rdisp/TRACE_COMPS", ""),
    row("rdisp/wp_no_dia", "0"),
    row("rdisp/wp_no_btc", "0"),
    row("rdisp/wp_no_vb", "0"),
    row("rdisp/wp_no_vb2", "0"),
    row("rdisp/wp_no_enq", "0"),
    row("rdisp/wp_no_spo", "0"),
    row("rdisp/wp_no_restricted", "0"),
    row("WP_ID", ""),
    row("rdisp/bufrefmode", "sendoff,exeauto"),
    {"qor/server_port",
     "",
     {TEXT, nullptr},
     NONE,
     "",
     "",
     "",
     0,
     1,
     1,
     server_port_defaults,
     server_port_items,
     nullptr,
     0},
    {nullptr, nullptr, {0, nullptr}, 0, nullptr, nullptr, nullptr, 0, 0, 0, nullptr, nullptr, nullptr, 0},
};
