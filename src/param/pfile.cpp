// Reading the instance profile and DEFAULT.PFL into the store, and rebuilding
// the store from another profile.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "base/ending/ending.h"
#include "base/ux/uxfile.h"
#include "param/qorparam_internal.h"

namespace {
// Loads two profile files into the parameter store shared through g_param. read_file opens the
// profile named by the QORPROFILE argument and read_DEFAULT_PFL finds and opens DEFAULT.PFL; both
// take lines from ReadParameterLine, look up the tuple for each name and store a copy of the value
// at the level belonging to that file. The system name goes through take_system_name, where the
// first one taken stays. qorparam_readfile starts a rebuild by clearing flags, releasing the old
// store if asked, and running init_qorparam.
constexpr std::size_t GROW_BY = 30;
constexpr std::size_t PROFILE_READ_BUFFER = 1 << 16;

// A name only the instance profile defines; false when the store cannot grow.
bool add_instance_tuple(char *name, char *value) {
    if (g_param.def_cnt == g_param.def_max) {
        // The result goes to a pointer of its own, so that the old block can still be freed on
        // failure. Growing may move the store, so tuple pointers found earlier are no longer
        // valid; load_instance_lines looks its tuple up afresh for each line.
        auto *grown = static_cast<name_value_tupel *>(
            std::realloc(g_param.defaults, (g_param.def_max + GROW_BY) * sizeof(name_value_tupel)));
        if (!grown) {
            std::perror("qorparam(5): realloc");
            std::free(g_param.defaults);
            g_param.defaults = nullptr;
            // Pointer and both counts are reset together, so loops over def_cnt find nothing to
            // visit in the lost store.
            g_param.def_cnt = g_param.def_max = 0;
            return false;
        }
        g_param.defaults = grown;
        g_param.def_max += GROW_BY;
        count_alloc(GROW_BY * sizeof(name_value_tupel));
    }
    name_value_tupel *t = &g_param.defaults[g_param.def_cnt++];
    // Memory from realloc is not cleared, and the levels not set below must start as null.
    std::memset(t, 0, sizeof *t);
    t->name = name;
    t->origin = 2;
    store_value(t, 11, const_cast<char *>(PARAM_MISS_IN_C));
    store_value(t, 31, value);
    t->valid = 1;
    // Sorting can move entries, so t is not used after this call.
    sort_store();
    return true;
}

// A profile is read through a buffer of 64 KiB instead of the default 4 KiB:
// the discarded rest of a long line then costs a sixteenth of the reads.
// The buffer returned must outlive the stream.
std::unique_ptr<char[]> read_in_large_pieces(FILE *f) {
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[PROFILE_READ_BUFFER]);
    // setvbuf has to come before the first read from the stream. Without memory for the buffer,
    // reading goes on with the stream's own.
    if (buffer)
        std::setvbuf(f, buffer.get(), _IOFBF, PROFILE_READ_BUFFER);
    return buffer;
}

void no_profile() {
    if (g_param.error_messages_enabled)
        std::fprintf(stderr, "%sNo Profile used.\n", g_param.prefix);
}

// Loads the lines of an open instance profile; false when the store was lost.
bool load_instance_lines(FILE *f, long *lines) {
    char name[PARAM_LINE_MAX], value[PARAM_LINE_MAX];
    while (ReadParameterLine(f, name, value, nullptr, 0)) {
        name_value_tupel *t = find_tuple(name);
        if (!t) {
            // The next line overwrites name and value, so the store needs copies. When a copy
            // cannot be made, the line is skipped but still counted.
            char *n = takeacopy(name);
            char *v = n ? takeacopy(value) : nullptr;
            if (v && !add_instance_tuple(n, v))
                return false;
        } else {
            char *v = takeacopy(value);
            // Compares pointers, not texts: a level that no longer points to the table default has
            // been set before. The test has to come before store_value changes the level.
            if (t->instance_value != t->table_default)
                t->instance_redefinitions++;
            t->origin = 2;
            if (std::strcmp(name, "QORSYSTEM") == 0) {
                // Only the first accepted value counts, since the flag shuts out later ones. Two
                // characters are copied, without a terminating zero.
                if (two_digits(value) && !g_param.system_protected) {
                    std::memcpy(g_param.h_system, value, 2);
                    g_param.system_protected = true;
                }
            } else if (v) {
                store_value(t, 31, v);
            }
        }
        if (std::strcmp(name, "QORSYSTEMNAME") == 0)
            take_system_name(value);
        ++*lines;
    }
    return true;
}

// Directory of DEFAULT.PFL, first match wins.
void default_profile_dir(char *dir, std::size_t size) {
    name_value_tupel *profdir = find_tuple("DIR_PROFILE");
    name_value_tupel *prof = find_tuple("QORPROFILE");
    dir[0] = 0;
    // A directory text that contains a "$" is passed over in favour of the next source.
    if (profdir && profdir->instance_value && !std::strchr(profdir->instance_value, '$')) {
        copy_cut(dir, size, profdir->instance_value);
    } else if (prof && prof->cmdline_value && *prof->cmdline_value) {
        const char *slash = std::strrchr(prof->cmdline_value, '/');
        // Keeps the part before the last slash: "/a/b/PROF" gives "/a/b".
        if (slash)
            std::snprintf(dir, size, "%.*s", static_cast<int>(slash - prof->cmdline_value), prof->cmdline_value);
    } else if (profdir && profdir->early_default) {
        copy_cut(dir, size, profdir->early_default);
    }
}
} // namespace

void read_file() {
    char sys[2];
    qorsystem(sys);
    long lines = 0;
    char *arg = nullptr;
    if (!Arg_Present("QORPROFILE", &arg) || !arg) {
        if (g_param.error_messages_enabled)
            std::fprintf(stderr, "%sqorparam(1c): No Profile used.\n", g_param.prefix);
    } else {
        char name[256];
        copy_cut(name, sizeof name, arg);
        // Cuts control characters such as a line feed off the end. Without the unsigned cast,
        // bytes from 128 up could be negative, count as below 32 and be cut too.
        for (std::size_t n = std::strlen(name); n > 0 && static_cast<unsigned char>(name[n - 1]) < 32; --n)
            name[n - 1] = 0;
        // A FIFO or a device in its place is refused instead of waited on,
        // and the wait past another process's lease ends with the program.
        FILE *f = QorOpenRegularStream(g_param.alt_profile[0] ? g_param.alt_profile : name);
        if (!f) {
            const char *reason = QorRegularFileErrorText(errno);
            std::fprintf(stderr, "%sqorparam(2): fopenU(\"%s\",\"r\"): %s\n", g_param.prefix, name, reason);
            no_profile();
        } else {
            const std::unique_ptr<char[]> buffer = read_in_large_pieces(f);
            copy_cut(g_param.ProfileName, PROFILE_PATH_MAX, name);
            copy_cut(profile_in_effect_text, PROFILE_PATH_MAX, name);
            bool kept = load_instance_lines(f, &lines);
            // Closing comes before the test of kept, so the early return leaves no stream open,
            // and the buffer is still alive at this point.
            std::fclose(f);
            if (!kept)
                return;
        }
    }
    if (g_param.QorsystemName[0] == 0 && g_param.error_messages_enabled)
        std::fprintf(stderr, "%sqorparam: QORSYSTEMNAME neither in Profile nor in Commandline\n", g_param.prefix);
    set_counter_text(n_pf_file_text, lines);
}

void read_DEFAULT_PFL() {
    // dir is shorter than path by the suffix with its zero, so directory and file name together
    // always fit.
    char dir[PARAM_LINE_MAX - sizeof "/DEFAULT.PFL"], path[PARAM_LINE_MAX];
    default_profile_dir(dir, sizeof dir);
    std::snprintf(path, sizeof path, "%s/DEFAULT.PFL", dir);
    // The alternative replaces the whole path, file name included.
    if (g_param.alt_default_profile[0])
        copy_cut(path, sizeof path, g_param.alt_default_profile);
    g_param.dpfl_lines = 0;
    // The name is the library's choice: a FIFO or a device in its place is
    // passed over like a missing file instead of waited on.
    FILE *f = QorOpenRegularStream(path);
    if (f) {
        const std::unique_ptr<char[]> buffer = read_in_large_pieces(f);
        copy_cut(g_param.DefProfileName, PROFILE_PATH_MAX, path);
        copy_cut(default_path_text, PROFILE_PATH_MAX, path);
        char name[PARAM_LINE_MAX], value[PARAM_LINE_MAX];
        // The signal is asked before each line, so an ending program stops between two lines and
        // keeps what was loaded so far.
        while (QorEndingSignal() == 0 && ReadParameterLine(f, name, value, nullptr, 0)) {
            name_value_tupel *t = find_tuple(name);
            if (!t) {
                // Names without a tuple go to AddDefPair and are not included in dpfl_lines.
                AddDefPair(name, value);
                continue;
            }
            // Origin 2 marks a name set by the instance profile, which DEFAULT.PFL must not take
            // back.
            if (t->origin != 2)
                t->origin = 1;
            char *v = takeacopy(value);
            if (t->dpfl_value != t->table_default)
                t->dpfl_redefinitions++;
            if (v && std::strcmp(name, "QORSYSTEM") == 0) {
                // QORSYSTEM bypasses store_value; both levels share the one copy.
                t->dpfl_value = t->late_dpfl_value = v;
            } else if (v) {
                store_value(t, 21, v);
            }
            if (std::strcmp(name, "QORSYSTEMNAME") == 0)
                take_system_name(value);
            g_param.dpfl_lines++;
        }
        std::fclose(f);
    }
    set_counter_text(n_default_text, g_param.dpfl_lines);
}

void take_system_name(const char *value) {
    // A name taken from one profile is therefore not replaced by a later line or by the other
    // profile.
    if (g_param.system_name_protected)
        return;
    copy_cut(g_param.QorsystemName, SYSTEM_NAME_MAX, value);
    copy_cut(system_name_text, SYSTEM_NAME_MAX, value);
    g_param.system_name_protected = true;
}

// A null path keeps the present QORPROFILE argument. The result is 0 when a store exists
// afterwards and -1 when not.
int qorparam_readfile(const char *path, int freeOld) {
    if (path)
        Arg_Replace("QORPROFILE", path);
    g_param.empty_buffer = true;
    // Has to be cleared before init_qorparam, since load_instance_lines ignores QORSYSTEM while
    // the flag is set.
    g_param.system_protected = false;
    g_param.qorsystem_copied = false;
    // After this, pointers obtained from the old store or its arena must not be used any more.
    if (freeOld) {
        free_store();
        arena_free_all();
    }
    init_qorparam();
    return g_param.defaults ? 0 : -1;
}

// Keeps the pointer and not a copy, so the array has to stay alive while it is in use.
void qorgsetskip_names(const char *const *names) { g_param.skip_names = names; }
