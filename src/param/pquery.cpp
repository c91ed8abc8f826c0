// Lookups in the parameter store, the instance number and path composition.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "param/qorparam_internal.h"
#include "text/rfbstr.h"

namespace {
// Answers queries against the parameter store and hands out pointers to its own texts, not copies.
// The lookups share one path that builds the store on first use and hides tuples marked invisible;
// they differ in the level they return and in whether they count the call. The rest settles the
// two-digit instance number, joins a directory and a file name, and reports memory and cores.
long lookup_calls = 0;

// Lookups by names beginning with "$" are substitution internals and are not
// counted.
void count_lookup(const char *name) {
    if (name[0] == '$')
        return;
    set_counter_text(calls_text, ++lookup_calls);
    std::snprintf(call_last_name_text, LAST_NAME_MAX + 1, "%s", name);
}

name_value_tupel *visible_tuple(const char *name) {
    // init_qorparam clears this flag before its own lookups, so a query made during the build does
    // not start a second build.
    if (g_param.empty_buffer)
        init_qorparam();
    name_value_tupel *t = g_param.search_hook ? g_param.search_hook(&name, g_param.defaults) : find_tuple(name);
    return t && tuple_visible(t) ? t : nullptr;
}
} // namespace

char *qorgparam(const char *name) {
    if (!name)
        return nullptr;
    name_value_tupel *t = visible_tuple(name);
    // A miss is counted here too, whereas qorfparam counts only names it finds.
    count_lookup(name);
    return t ? t->value : nullptr;
}

name_value_tupel *qorfparam(const char *name) {
    if (!name)
        return nullptr;
    name_value_tupel *t = visible_tuple(name);
    if (t)
        count_lookup(name);
    return t;
}

char *qorgdefparam(const char *name) {
    if (!name)
        return nullptr;
    name_value_tupel *t = visible_tuple(name);
    // This is the level 24 text, so instance profile and command line values do not show in it.
    // The call is not counted.
    return t ? t->dpfl_result : nullptr;
}

// The digits in the argument names are the level numbers of store_value, so l23 receives the level
// 23 text. An output pointer may be null to skip it; for a null, unknown or hidden name the texts
// become null and the flags 0.
void qorgfparam2(const char *name, char **l11, char **l13, char **l21, char **l23, char **l24, std::uint8_t *done24,
                 char **l31, char **l32, char **l33, char **l34, std::uint8_t *done34, char **value, char **l14,
                 char **l25) {
    name_value_tupel *t = name ? visible_tuple(name) : nullptr;
    auto put = [t](char **out, char *name_value_tupel::*field) {
        if (out)
            *out = t ? t->*field : nullptr;
    };
    auto flag = [t](std::uint8_t *out, std::uint8_t name_value_tupel::*field) {
        if (out)
            *out = t ? t->*field : 0;
    };
    put(l11, &name_value_tupel::table_default);
    put(l13, &name_value_tupel::early_default);
    put(l21, &name_value_tupel::dpfl_value);
    put(l23, &name_value_tupel::dpfl_work);
    put(l24, &name_value_tupel::dpfl_result);
    flag(done24, &name_value_tupel::dpfl_done);
    put(l31, &name_value_tupel::instance_value);
    put(l32, &name_value_tupel::cmdline_value);
    put(l33, &name_value_tupel::final_work);
    put(l34, &name_value_tupel::final_value);
    flag(done34, &name_value_tupel::final_done);
    put(value, &name_value_tupel::value);
    put(l14, &name_value_tupel::late_default);
    put(l25, &name_value_tupel::late_dpfl_value);
}

void qorgfparam(const char *name, char **l11, char **l13, char **l21, char **l23, char **l24, std::uint8_t *done24,
                char **l31, char **l32, char **l33, char **l34, std::uint8_t *done34, char **value) {
    qorgfparam2(name, l11, l13, l21, l23, l24, done24, l31, l32, l33, l34, done34, value, nullptr, nullptr);
}

void qorsystem(char *out) {
    if (g_param.h_system[0] == '?' && g_param.h_system[1] == '?' && !g_param.system_protected) {
        const char *env = std::getenv("QORSYSTEM");
        // "07" is taken, but "007" fails the length test, is reported and gives "00". An unset
        // variable gives "00" without a message.
        if (env && two_digits(env) && env[2] == 0) {
            std::memcpy(g_param.h_system, env, 2);
        } else {
            if (env)
                std::fprintf(stderr, "%sqorparam(9): environment variable $%s format error.\n", g_param.prefix,
                             "QORSYSTEM");
            std::memcpy(g_param.h_system, "00", 2);
        }
    }
    // Exactly two characters are written and no terminator; the caller adds one if it needs a
    // string.
    std::memcpy(out, g_param.h_system, 2);
}

int ComposeDsSpec(const char *dir, const char *file, const char *kind, char *out, std::size_t size) {
    if (!dir || !file || !out || size == 0)
        return -1;
    char k[20];
    const char *ctrl = kind ? nullptr : qorgparam("GetDsCtrl");
    // An explicit kind wins, then a non-empty GetDsCtrl parameter, then the UNIX style.
    std::snprintf(k, sizeof k, "%s", kind ? kind : (ctrl && *ctrl ? ctrl : "QORonUNIX"));
    const char *sep;
    if (std::strcmp(k, "QORonUNIX") == 0 || std::strcmp(k, "QORonOS400") == 0)
        sep = "/";
    else if (std::strcmp(k, "QORonNT") == 0)
        sep = "\\";
    else
        return -1;
    char buf[800] = "";
    strcat_sRFB(buf, sizeof buf, dir);
    // An empty file name yields the directory alone with no trailing separator, and an empty
    // directory yields the file name without a leading one.
    if (*file) {
        if (*buf)
            strcat_sRFB(buf, sizeof buf, sep);
        strcat_sRFB(buf, sizeof buf, file);
    }
    std::size_t len = std::strlen(buf);
    std::snprintf(out, size, "%s", buf);
    // The text must fit with its terminator: "/tmp" and "a" give "/tmp/a", 6 characters, so size 7
    // succeeds. Size 6 leaves "/tmp/" in out and returns -1.
    return size <= len ? -1 : 0;
}

int GetQORPARAM_HardwareInfo(std::int64_t *memsize, int *cores) {
    // Zero means not read yet. read_hardware stores at least 1, so the probe is not repeated here.
    if (g_param.hardware_cpucores == 0)
        read_hardware();
    if (memsize)
        *memsize = g_param.hardware_physmemsize;
    if (cores)
        *cores = g_param.hardware_cpucores;
    return g_param.hardware_cpucores;
}

int qorparam_set_valid(name_value_tupel *t, int flag) {
    if (!t)
        return -4;
    // A value above 1 is the address of a visibility byte, as tuple_visible reads it; the byte is
    // changed and the address stays in place.
    if (t->valid > 1)
        *reinterpret_cast<unsigned char *>(t->valid) = flag ? 1 : 0;
    else
        t->valid = flag ? 1 : 0;
    return 0;
}
