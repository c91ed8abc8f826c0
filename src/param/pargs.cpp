// Command-line parameters: the alias table, the recorded NAME=value
// arguments, the remaining arguments and the release-compatibility switches.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "param/qorparam_internal.h"

namespace {
constexpr int ARG_ENTRIES_MAX = 20;
// With its terminator such an argument takes 1998 bytes, so it fits the 2000-byte buffers used to
// split it.
constexpr std::size_t ARG_LEN_MAX = 1997;
constexpr std::size_t JOINED_MAX = 4088;

struct ArgAlias {
    const char *alias;
    const char *param;
};
// Aliases must be in upper case, because split_argument raises the name before the lookup: "nr=00"
// is found as NR and recorded under QORSYSTEM. The second column is the spelling that Arg_Present
// expects.
const ArgAlias ArgName[] = {
    {"QORSYSTEM", "QORSYSTEM"},
    {"QORSYSTEMNR", "QORSYSTEM"},
    {"SYSNR", "QORSYSTEM"},
    {"NR", "QORSYSTEM"},
    {"QORSYSTEMNAME", "QORSYSTEMNAME"},
    {"SYSNAME", "QORSYSTEMNAME"},
    {"NAME", "QORSYSTEMNAME"},
    {"QORDBHOST", "QORDBHOST"},
    {"DBHOST", "QORDBHOST"},
    {"QORHOST", "QORDBHOST"},
    {"HOST", "QORDBHOST"},
    {"QORMSHOST", "QORMSHOST"},
    {"MSHOST", "QORMSHOST"},
    {"QORDIAHOST", "QORDIAHOST"},
    {"DIAHOST", "QORDIAHOST"},
    {"QORPROFILE", "QORPROFILE"},
    {"PROFILE", "QORPROFILE"},
    {"PF", "QORPROFILE"},
    {"QORTRACE", "rdisp/TRACE"},
    {"TRACE", "rdisp/TRACE"},
    {"TR", "rdisp/TRACE"},
    {"QORTRACE_COMPS", "rdisp/TRACE_COMPS"},
    {"TRACE_COMPS", "rdisp/TRACE_COMPS"},
    {"TR_COMPS", "rdisp/TRACE_COMPS"},
    {"QOREXETYPE", "EXETYPE"},
    {"EXETYPE", "EXETYPE"},
    {"EXE", "EXETYPE"},
    {"WORKPROCESSES", "rdisp/wp_no_dia"},
    {"WP", "rdisp/wp_no_dia"},
    {"WPDIA", "rdisp/wp_no_dia"},
    {"WPBTC", "rdisp/wp_no_btc"},
    {"WPVB", "rdisp/wp_no_vb"},
    {"WPVB2", "rdisp/wp_no_vb2"},
    {"WPENQ", "rdisp/wp_no_enq"},
    {"WPSPO", "rdisp/wp_no_spo"},
    {"WPRESTRICTED", "rdisp/wp_no_restricted"},
    {"INSTANCE", "INSTANCE_NAME"},
    {"ICE", "INSTANCE_NAME"},
    {"WP_ID", "WP_ID"},
    {"RDISP/BUFREFMODE", "rdisp/bufrefmode"},
    {"BUFREFMODE", "rdisp/bufrefmode"},
    {"BUF", "rdisp/bufrefmode"},
    {nullptr, nullptr},
};

// param points into the alias table. value is a heap copy, profile_buffer, or whatever pointer
// Arg_Replace stored, so it must not be freed blindly.
struct ArgEntry {
    const char *param;
    char *value;
};
ArgEntry entries[ARG_ENTRIES_MAX];
int entry_cnt = 0;
char profile_buffer[PROFILE_PATH_MAX];
char **remaining = nullptr;
int remaining_cnt = 0;
int recognised_cnt = 0;
bool QORPARAM700 = true;

const char *alias_param(const char *name) {
    for (const ArgAlias *a = ArgName; a->alias; ++a)
        if (std::strcmp(a->alias, name) == 0)
            return a->param;
    return nullptr;
}

// NAME and value of an argument "NAME=value"; false without both.
bool split_argument(const char *arg, char *name, char *value) {
    char copy[2000];
    // Split a copy: strtok_r writes terminators into its input, and the caller's argument must
    // stay whole for the joined text and the remaining list.
    copy_cut(copy, sizeof copy, arg);
    char *save = nullptr;
    char *n = strtok_r(copy, " \t=", &save);
    // A space ends the name but not the value, so "NAME=a b" keeps "a b". Trailing blanks are
    // trimmed next, which can leave an empty value that still counts as given.
    char *v = n ? strtok_r(nullptr, "\t=", &save) : nullptr;
    if (!n || !v)
        return false;
    std::size_t len = std::strlen(v);
    while (len > 0 && (v[len - 1] == ' ' || v[len - 1] == '\t'))
        v[--len] = 0;
    // Both output buffers must hold 2000 bytes.
    copy_cut(name, 2000, n);
    copy_cut(value, 2000, v);
    for (char *p = name; *p; ++p)
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return true;
}

// Appends the argument to the joined text; false (and reported) when it
// does not fit, and the argument is then dropped.
bool join_argument(const char *arg) {
    std::size_t have = std::strlen(argv_text);
    // The 3 covers two quotes and the separating space, the most that the format adds.
    if (have + std::strlen(arg) + 3 > JOINED_MAX) {
        std::fprintf(stderr, "%sqorparam: too much commandline arguments.\n", g_param.prefix);
        return false;
    }
    // An argument containing a space is quoted, so its bounds stay visible in the joined text.
    std::snprintf(argv_text + have, 4096 - have, std::strchr(arg, ' ') ? "\"%s\" " : "%s ", arg);
    // The remainder keeps the number to four digits, which fits the eight-byte limit.
    std::snprintf(argc_text, 8, "%d", ++recognised_cnt % 10000);
    return true;
}

// Takes over the heap copy in value. The caller must have checked that a slot is free and that an
// instance number is exactly two digits.
void record(const char *param, char *value) {
    if (std::strcmp(param, "QORPROFILE") == 0) {
        char *held = value;
        if (value[0] == '/') {
            copy_cut(profile_buffer, sizeof profile_buffer, value);
            value = profile_buffer;
        } else {
            char cwd[PROFILE_PATH_MAX];
            // A relative profile path is made absolute with the working directory: "x.pfl" in /tmp
            // becomes "/tmp/x.pfl". If the directory is unavailable or the result would not fit,
            // the path stays as given.
            if (getcwd(cwd, sizeof cwd) && std::strlen(cwd) + 1 + std::strlen(value) < PROFILE_PATH_MAX) {
                copy_cut(profile_buffer, sizeof profile_buffer, cwd);
                strcat_sRFB(profile_buffer, sizeof profile_buffer, "/");
                strcat_sRFB(profile_buffer, sizeof profile_buffer, value);
                value = profile_buffer;
            }
        }
        // The path now lives in profile_buffer, so the heap copy is no longer needed.
        if (value != held)
            std::free(held);
    }
    entries[entry_cnt++] = {param, value};
    if (std::strcmp(param, "QORSYSTEM") == 0) {
        std::memcpy(g_param.h_system, value, 2);
        g_param.system_protected = true;
    }
    if (std::strcmp(param, "QORSYSTEMNAME") == 0)
        take_system_name(value);
}

void take_argument(const char *arg) {
    if (!arg || !*arg)
        return;
    if (std::strlen(arg) > ARG_LEN_MAX) {
        std::fprintf(stderr, "%sqorparam: commandline argument too large\n", g_param.prefix);
        return;
    }
    char name[2000], value[2000];
    if (!split_argument(arg, name, value))
        return;
    const char *param = alias_param(name);
    if (!param)
        return;
    // A known name leaves the remaining list by undoing the append just made in qorargv. This
    // precedes the checks below, so an argument they reject does not come back to the program
    // either.
    --remaining_cnt;
    remaining[remaining_cnt] = nullptr;
    // $$ stands for exactly two characters: an instance number of any other
    // form would put its terminator or a third digit there.
    if (std::strcmp(param, "QORSYSTEM") == 0 && !(two_digits(value) && value[2] == 0)) {
        std::fprintf(stderr, "%sqorparam: commandline argument %s format error.\n", g_param.prefix, arg);
        return;
    }
    if (!join_argument(arg))
        return;
    std::size_t len = std::strlen(value);
    char *copy = static_cast<char *>(std::malloc(len + 7));
    if (!copy) {
        std::perror("qorparam: malloc for cmdline-parameters");
        return;
    }
    std::memcpy(copy, value, len + 1);
    // record appends without a bounds check, so the limit has to be enforced here.
    if (entry_cnt >= ARG_ENTRIES_MAX) {
        std::fprintf(stderr, "%sqorparam: too many commandline arguments\n", g_param.prefix);
        std::free(copy);
        return;
    }
    record(param, copy);
}
} // namespace

void SetQorparamVersion() {
    // The variable's presence alone decides; its value is not looked at.
    if (std::getenv("QORPARAM600"))
        QORPARAM700 = false;
}

// Changes the default table only when SetQorparamVersion has cleared the switch, so it must run
// after that call.
void SetQORPARAMDefaults() {
    if (QORPARAM700)
        return;
    for (QOR_PROFILE_PARAMETER_TAG *r = default_defaults; r->name; ++r) {
        if (std::strcmp(r->name, "DIR_EXECUTABLE") == 0)
            r->defval = "$(DIR_EXE_ROOT)$(DIR_SEP)$(EXETYPE)";
        if (std::strcmp(r->name, "DIR_GEN") == 0)
            r->defval = "$(DIR_EXE_ROOT)$(DIR_SEP)dbg";
    }
}

void qorargv(int argc, char **argv) {
    // Set before anything can fail: from here on qorsetparam refuses with -2.
    g_param.argv_called = true;
    read_host_name();
    SetQorparamVersion();
    SetQORPARAMDefaults();
    read_processor_list("/proc/cpuinfo");
    read_memory();
    read_domain();
    // Zeroed and two slots longer than argc, so the list stays null-terminated even when no
    // argument is taken out.
    remaining = static_cast<char **>(std::calloc(static_cast<std::size_t>(argc < 0 ? 0 : argc) + 2, sizeof(char *)));
    if (!remaining) {
        std::perror("qorparam: malloc for cmdline-parameters");
        return;
    }
    count_alloc(static_cast<long>((argc + 2) * sizeof(char *)));
    remaining[0] = argc > 0 ? argv[0] : nullptr;
    remaining_cnt = 1;
    // The cut at 252 characters leaves room for "=>" and the terminator in 255 bytes.
    std::snprintf(g_param.prefix, sizeof g_param.prefix, "%.252s=>", argc > 0 && argv[0] ? argv[0] : "");
    for (int i = 1; i < argc; ++i) {
        // Each argument is appended first and removed again by take_argument if its name is known.
        // Unknown ones therefore close up in their original order behind the program name.
        remaining[remaining_cnt++] = argv[i];
        take_argument(argv[i]);
    }
}

// A null path leaves the corresponding setting unchanged.
void qorargv2(int argc, char **argv, const char *default_profile, const char *profile) {
    if (default_profile)
        copy_cut(g_param.alt_default_profile, sizeof g_param.alt_default_profile, default_profile);
    if (profile)
        copy_cut(g_param.alt_profile, sizeof g_param.alt_profile, profile);
    qorargv(argc, argv);
}

// Hands out the internal array, not a copy; before qorargv it is null with a count of 0. Either
// output pointer may be null.
char **qorargrem(int *argc, char ***argv) {
    if (argc)
        *argc = remaining_cnt;
    if (argv)
        *argv = remaining;
    return remaining;
}

// Looks up the parameter name, not an alias: "QORPROFILE" can be found, "PF" cannot. The first
// match wins, *value points at the stored text, and it is left untouched when 0 is returned.
int Arg_Present(const char *name, char **value) {
    for (int i = 0; i < entry_cnt; ++i) {
        if (std::strcmp(entries[i].param, name) == 0 && entries[i].value) {
            *value = entries[i].value;
            return 1;
        }
    }
    return 0;
}

// Stores the pointer without copying, so the text must outlive the entry. The old value is not
// freed, and a name that was not recorded is ignored.
void Arg_Replace(const char *name, const char *value) {
    for (int i = 0; i < entry_cnt; ++i) {
        if (std::strcmp(entries[i].param, name) == 0 && entries[i].value) {
            entries[i].value = const_cast<char *>(value);
            return;
        }
    }
}

// Accepts defaults once, before qorargv. A successful call with no pairs also stores a table, so
// the next call gets -3.
int qorsetparam(const QOR_PARAM_PAIR *pairs, std::uint8_t override) {
    if (!g_param.empty_buffer)
        return -1;
    if (g_param.argv_called)
        return -2;
    if (g_param.program_defaults)
        return -3;
    std::size_t n = 0;
    // The first pair with a null name or value ends the list.
    while (pairs && pairs[n].name && pairs[n].value)
        ++n;
    // The extra zeroed element ends the table, and zeroed fields let the cleanup below free a
    // half-copied pair.
    auto *copy = static_cast<ProgramDefault *>(std::calloc(n + 1, sizeof(ProgramDefault)));
    if (!copy)
        return -2;
    for (std::size_t i = 0; i < n; ++i) {
        copy[i].name = strdup(pairs[i].name);
        copy[i].value = strdup(pairs[i].value);
        if (!copy[i].name || !copy[i].value) {
            // All or nothing: the failing pair is included, since one of its two copies may have
            // succeeded.
            for (std::size_t k = 0; k <= i; ++k) {
                std::free(copy[k].name);
                std::free(copy[k].value);
            }
            std::free(copy);
            return -4;
        }
    }
    g_param.program_defaults = copy;
    g_param.program_default_cnt = n;
    g_param.program_defaults_ov_allowed = override;
    return 0;
}

// Messages written straight to stderr in the argument handling above do not consult this flag.
void qorpardem() { g_param.error_messages_enabled = false; }

void qorgetarg() {}
