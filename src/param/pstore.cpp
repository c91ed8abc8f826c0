// The parameter store: levels, loading of the table, the build and lookups.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/ux/uxport.h"
#include "param/qorparam_internal.h"

// Holds the parameter store and builds it from the compiled-in table, the command line, the
// profiles and the program defaults. Each tuple keeps one text pointer per level, and store_value
// hands a new text on to the following levels that still share the old pointer. init_qorparam runs
// the steps in a fixed order, ending with substitution, formulas and checks. The array must stay
// sorted by name, because find_tuple searches it by halves. Adding a tuple may move the array and
// reorder it, so tuple pointers do not survive AddDefPair.
ParamState g_param;

namespace {
std::size_t meta_data_count = 0; // rows of the table; non-zero once sorted
// Names the store allocated (vector elements, reserved slots).
std::vector<char *> owned_names;

int cmp_names(const void *a, const void *b) {
    return std::strcmp(static_cast<const QOR_PROFILE_PARAMETER_TAG *>(a)->name,
                       static_cast<const QOR_PROFILE_PARAMETER_TAG *>(b)->name);
}

void read_static_data() {
    // The table is static and stays sorted, so a rebuild of the store skips this block and reuses
    // the count.
    if (meta_data_count == 0) {
        std::size_t n = 0;
        while (default_defaults[n].name)
            ++n;
        std::qsort(default_defaults, n, sizeof default_defaults[0], cmp_names);
        meta_data_count = n;
    }
    std::size_t count = 0;
    for (std::size_t i = 0; i < meta_data_count; ++i) {
        const QOR_PROFILE_PARAMETER_TAG &r = default_defaults[i];
        if (!r.vector) {
            ++count;
            continue;
        }
        // A vector row takes one tuple per default text: two texts for qor/server_port need two
        // tuples, _0 and _1. A row without default texts takes none.
        for (std::size_t k = 0; r.vector_defaults && r.vector_defaults[k]; ++k)
            ++count;
    }
    // The extra room lets apply_program_defaults add its unknown names without a reallocation for
    // each, as long as nothing else has used it.
    std::size_t capacity = count + g_param.program_default_cnt;
    // At least one element is requested, because calloc of zero may return null and would look
    // like a failure.
    g_param.defaults = static_cast<name_value_tupel *>(std::calloc(capacity ? capacity : 1, sizeof(name_value_tupel)));
    if (!g_param.defaults || !reserve(ARENA_BLOCK)) {
        std::perror("qorparam(3): malloc");
        std::free(g_param.defaults);
        // A null array is how init_qorparam learns that loading failed and stops.
        g_param.defaults = nullptr;
        g_param.def_cnt = g_param.def_max = 0;
        return;
    }
    count_alloc(static_cast<long>(capacity * sizeof(name_value_tupel)));
    g_param.def_max = capacity;
    name_value_tupel *t = g_param.defaults;
    for (std::size_t i = 0; i < meta_data_count; ++i) {
        const QOR_PROFILE_PARAMETER_TAG &r = default_defaults[i];
        // Table texts are never written: substitution copies a text before it
        // changes one that a higher level shares.
        if (!r.vector) {
            init_tuple(t++, const_cast<char *>(r.name), const_cast<char *>(r.defval));
            continue;
        }
        for (std::size_t k = 0; r.vector_defaults && r.vector_defaults[k]; ++k) {
            char *name = owned_vector_name(r.name, static_cast<long>(k));
            // When no name could be allocated, t does not advance, so the array has no holes and
            // def_cnt below counts only filled tuples.
            if (name)
                init_tuple(t++, name, const_cast<char *>(r.vector_defaults[k]));
        }
    }
    g_param.def_cnt = static_cast<std::size_t>(t - g_param.defaults);
    sort_store();
}

} // namespace

// Fills both the numbers in g_param and the texts that the PHYS_MEMSIZE and CPU_CORES rows point
// at. If the memory size is unknown, the number is -1 but the text is "0".
void read_hardware() {
    long pages = sysconf(_SC_PHYS_PAGES), pagesize = sysconf(_SC_PAGESIZE);
    std::int64_t bytes = static_cast<std::int64_t>(pages) * pagesize;
    if (pages < 0 || pagesize < 0 || bytes < 0) {
        g_param.hardware_physmemsize = -1;
        std::snprintf(phys_memsize_text, 255, "0");
    } else {
        g_param.hardware_physmemsize = bytes;
        // The shift turns bytes into megabytes: 8589934592 bytes give "8192".
        std::snprintf(phys_memsize_text, 255, "%ld", static_cast<long>(bytes >> 20));
    }
    int cores = 0;
    if (!GetCPUInfo(nullptr, &cores, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) ||
        cores < 1)
        cores = 2;
    g_param.hardware_cpucores = cores;
    std::snprintf(cpu_cores_text, 255, "%d", cores);
}

namespace {
void apply_command_line() {
    for (std::size_t i = 0; i < g_param.def_cnt; ++i) {
        char *v = nullptr;
        // Level 32 passes the value on to 33 and 34 as long as these still share its old text.
        if (Arg_Present(g_param.defaults[i].name, &v))
            store_value(&g_param.defaults[i], 32, v);
    }
}

void apply_program_defaults() {
    for (std::size_t i = 0; i < g_param.program_default_cnt; ++i) {
        const char *name = g_param.program_defaults[i].name;
        char *value = g_param.program_defaults[i].value;
        name_value_tupel *t = find_tuple(name);
        if (!t) {
            // This re-sorts the array and may move it, which is why each round looks its name up
            // afresh instead of keeping a tuple pointer.
            AddDefPair(name, value);
        } else if (!g_param.program_defaults_ov_allowed) {
            store_value(t, 12, value);
            // Level 12 reaches level 31 only while the levels between still share their texts. The
            // direct store also replaces a value an instance profile has set, but a separate
            // command line value at level 32 stays.
            store_value(t, 31, value);
        }
    }
}

bool print_lintrace_dump() {
    const char *env = std::getenv("LINCHECKOS");
    int level = 0;
    // The dump needs an empty system name and a variable that starts with a non-zero number: "1"
    // turns it on, "0" and "x" do not.
    return g_param.QorsystemName[0] == 0 && env && std::sscanf(env, " %d", &level) == 1 && level != 0;
}

void lintrace_dump(int check) {
    std::fprintf(stderr, "\n------------------------------------------------------------------\n");
    std::fprintf(stderr, "LINCheckMemorySettings() --> %d\n", check);
    // Texts of kinds 1 to 3 are held back and printed after the loop in that order; a later text
    // of the same kind replaces the earlier one. Index 0 stays unused. Each text received is freed
    // here.
    char *held[4] = {};
    char *text = nullptr;
    for (int kind; (kind = LinVARETrace(&text)) != 0; text = nullptr) {
        if (kind >= 1 && kind <= 3) {
            std::free(held[kind]);
            held[kind] = text;
            continue;
        }
        std::fprintf(stderr, "**START: LINTRACE(%d)\n%s**END:   LINTRACE(%d)\n", kind, text ? text : "", kind);
        std::free(text);
    }
    if (held[1])
        std::fputs(held[1], stderr);
    if (held[2])
        std::fprintf(stderr, "**START Linux VARE Trace\n%s**END   Linux VARE Trace\n", held[2]);
    if (held[3])
        std::fprintf(stderr, "**START Linux Memory Parameter Check\n%s**END   Linux Memory Parameter Check\n", held[3]);
    for (char *h : held)
        std::free(h);
}

// The check appends to texts that only the dump hands over: without the
// dump they are dropped, or every rebuild of the store would grow them.
void drop_lintrace() {
    char *text = nullptr;
    while (LinVARETrace(&text) != 0) {
        std::free(text);
        text = nullptr;
    }
}

void check_duplicates() {
    for (std::size_t i = 1; i < g_param.def_cnt; ++i) {
        // Equal names are neighbours because the array is sorted. Only the first pair is reported.
        if (std::strcmp(g_param.defaults[i - 1].name, g_param.defaults[i].name) == 0) {
            std::fprintf(stderr, "%sqorparam: Duplicate Profile Parameter \"%s\"\n", g_param.prefix,
                         g_param.defaults[i].name);
            return;
        }
    }
}

void check_system_name() {
    const char *name = "QORSYSTEMNAME";
    name_value_tupel *t = qorfparam(name);
    if (!t) {
        std::fprintf(stderr, "%sqorparam: parameter \"%s\" not found.\n", g_param.prefix, name);
        return;
    }
    if (!t->final_value) {
        std::fprintf(stderr, "%sqorparam: parameter \"%s\" empty.\n", g_param.prefix, name);
        return;
    }
    // Each level that is set is compared by content with the final value, so one run can print
    // several lines. This only makes sense after substitution, when the final text is complete.
    const char *levels[] = {t->final_work, t->cmdline_value, t->instance_value, t->dpfl_value, t->table_default};
    for (const char *l : levels)
        if (l && std::strcmp(l, t->final_value) != 0)
            std::fprintf(stderr, "%sqorparam: \"%s\": \"%s\" <--> \"%s\"\n", g_param.prefix, name, l, t->final_value);
}

void check_profile_dir() {
    name_value_tupel *t = find_tuple("DIR_PROFILE");
    // The pointers are compared, not the texts. Both levels start with the same pointer, so a
    // difference means that level 21 received a value of its own, even one that reads the same.
    if (t && t->table_default != t->dpfl_value)
        std::fprintf(stderr, "%sqorparam: \"%s\": must not be in \"%s\"\n", g_param.prefix, "DIR_PROFILE",
                     g_param.DefProfileName);
}

// An instance whose name starts with "J" reads its own properties file.
void adjust_instance_properties() {
    // The qor/properties_file row points straight at the buffer rewritten here, so no store_value
    // is needed. It has to happen before levels 23 and 33 are substituted, as those put copies of
    // the text into the tuple.
    name_value_tupel *t = find_tuple("INSTANCE_NAME");
    if (t && t->value && (t->value[0] == 'J' || t->value[0] == 'j'))
        std::snprintf(instance_properties_text, 255, "%s", "$(DIR_EXECUTABLE)$(DIR_SEP)vqn.properties");
}
} // namespace

// The remainder keeps the text at five digits, which fits the 8 bytes: 42 gives "00042" and 100007
// gives "00007".
void set_counter_text(char *text, long value) { std::snprintf(text, 8, "%5.5ld", value % 100000); }

// All levels start with the same pointer. That sharing is what store_value reads as "not set
// separately", so giving a level a copy of equal text here would cut it off from later stores.
void init_tuple(name_value_tupel *t, char *name, char *def) {
    std::memset(t, 0, sizeof *t);
    t->name = name;
    t->table_default = t->program_default = t->early_default = def;
    t->dpfl_value = t->dpfl_work = t->dpfl_result = def;
    t->instance_value = t->cmdline_value = t->final_work = t->final_value = def;
    t->value = t->late_default = t->late_dpfl_value = def;
    t->valid = 1;
}

// bsearch passes the key first, so the key can be a plain name while cmp_tuples needs two tuples.
int cmp_name_key(const void *key, const void *tuple) {
    return std::strcmp(static_cast<const char *>(key), static_cast<const name_value_tupel *>(tuple)->name);
}

int cmp_tuples(const void *a, const void *b) {
    return std::strcmp(static_cast<const name_value_tupel *>(a)->name, static_cast<const name_value_tupel *>(b)->name);
}

void sort_store() {
    if (g_param.def_cnt)
        std::qsort(g_param.defaults, g_param.def_cnt, sizeof(name_value_tupel), cmp_tuples);
}

name_value_tupel *find_tuple(const char *name) {
    if (!name || !g_param.defaults)
        return nullptr;
    return static_cast<name_value_tupel *>(
        std::bsearch(name, g_param.defaults, g_param.def_cnt, sizeof(name_value_tupel), cmp_name_key));
}

bool tuple_visible(const name_value_tupel *t) {
    // 0 and 1 are the flag itself; a larger value is the address of a byte that holds the flag.
    if (t->valid <= 1)
        return t->valid == 1;
    return *reinterpret_cast<const unsigned char *>(t->valid) != 0;
}

// Stores v at a level and first at each following level that still holds the same pointer, since
// the comparison needs the old one. Example: after a command line value at 32, a store at 21 also
// changes 23, 24, 25 and 31, but stops before 32, so the final value keeps the command line text.
// The tuple keeps the pointer, so v must outlive it.
void store_value(name_value_tupel *t, int level, char *v) {
    switch (level) {
    case 11:
        if (t->dpfl_value == t->table_default)
            store_value(t, 21, v);
        if (t->early_default == t->table_default)
            store_value(t, 13, v);
        t->table_default = t->late_default = v;
        break;
    case 12:
        if (t->dpfl_value == t->program_default)
            store_value(t, 21, v);
        t->program_default = v;
        break;
    case 13:
        t->early_default = v;
        break;
    case 14:
        t->late_default = v;
        break;
    case 21:
        if (t->instance_value == t->dpfl_value)
            store_value(t, 31, v);
        if (t->dpfl_work == t->dpfl_value)
            store_value(t, 23, v);
        // Level 25 follows level 21 without a comparison, so a text substituted there earlier is
        // lost.
        t->dpfl_value = t->late_dpfl_value = v;
        break;
    case 23:
        if (t->dpfl_result == t->dpfl_work)
            store_value(t, 24, v);
        t->dpfl_work = v;
        break;
    case 24:
        t->dpfl_result = v;
        break;
    case 25:
        t->late_dpfl_value = v;
        break;
    case 31:
        if (t->cmdline_value == t->instance_value)
            store_value(t, 32, v);
        t->instance_value = v;
        break;
    case 32:
        if (t->final_work == t->cmdline_value)
            store_value(t, 33, v);
        t->cmdline_value = v;
        break;
    case 33:
        if (t->final_value == t->final_work)
            store_value(t, 34, v);
        t->final_work = v;
        break;
    case 34:
        t->final_value = t->value = v;
        break;
    default:
        std::abort();
    }
}

// Adds a tuple for a name the table does not have, with copies of both texts. It does not look for
// an existing tuple of that name, so callers check first. On failure it returns false and def_cnt
// is unchanged.
bool AddDefPair(const char *name, const char *value) {
    if (g_param.def_cnt == g_param.def_max) {
        auto *grown = static_cast<name_value_tupel *>(
            std::realloc(g_param.defaults, (g_param.def_max + 1) * sizeof(name_value_tupel)));
        if (!grown)
            return false;
        g_param.defaults = grown;
        g_param.def_max += 1;
        count_alloc(sizeof(name_value_tupel));
    }
    char *n = takeacopy(name);
    char *v = n ? takeacopy(value) : nullptr;
    if (!v)
        return false;
    name_value_tupel *t = &g_param.defaults[g_param.def_cnt++];
    std::memset(t, 0, sizeof *t);
    t->name = n;
    t->origin = 1;
    // This marker text tells a reader of levels 11, 13 and 14 that the name has no compiled-in
    // default.
    t->table_default = t->early_default = const_cast<char *>(PARAM_MISS_IN_C);
    // After the memset all levels are null and therefore equal, so this one store carries v
    // through 23 and 24 and from 31 to 34.
    store_value(t, 21, v);
    t->late_default = const_cast<char *>(PARAM_MISS_IN_C);
    t->late_dpfl_value = v;
    t->valid = 1;
    g_param.dpfl_lines++;
    sort_store();
    return true;
}

void init_qorparam() {
    read_hardware();
    if (!g_param.empty_buffer)
        return;
    // Cleared before any step runs: the substitution and checks below look parameters up, and with
    // the flag still set each lookup would start the build again.
    g_param.empty_buffer = false;
    if (!g_param.argv_called && g_param.error_messages_enabled) {
        std::fprintf(stderr, "%sqorparam: qorargv(argc, argv) has not been called!\n", g_param.prefix);
        SetQorparamVersion();
        SetQORPARAMDefaults();
    }
    read_static_data();
    if (!g_param.defaults)
        return;
    // Only early_default changes at this level; the other levels keep their references for the
    // later passes.
    replace_all_d_p(13, 0);
    // Set before the profiles are read: a later store at level 21 or 31 then stops short of level
    // 32.
    apply_command_line();
    read_file();
    if (!g_param.defaults)
        return;
    int check = LINCheckMemorySettings();
    if (print_lintrace_dump())
        lintrace_dump(check);
    else
        drop_lintrace();
    adjust_instance_properties();
    read_DEFAULT_PFL();
    apply_program_defaults();
    replace_all_d_p(23, 24);
    replace_all_d_p(33, 34);
    // Levels 14 and 25 take referenced values from the final level, so they run after 33 has been
    // completed.
    replace_all_d_p(14, 0);
    replace_all_d_p(25, 0);
    calculate_formulas();
    check_duplicates();
    check_system_name();
    check_profile_dir();
}

char *owned_vector_name(const char *name, long index) {
    // The 24 extra bytes cover the underscore, up to 20 characters of a 64-bit number and the
    // terminator.
    std::size_t len = std::strlen(name) + 24;
    char *n = static_cast<char *>(std::malloc(len));
    if (!n)
        return nullptr;
    std::snprintf(n, len, "%s_%ld", name, index);
    try {
        owned_names.push_back(n);
    } catch (...) {
        // push_back can throw when memory runs out; the name would then have no owner, so it is
        // freed and the caller gets null.
        std::free(n);
        return nullptr;
    }
    return n;
}

// Tuples point at the owned names, so both go together. empty_buffer is not touched, and a lookup
// builds the store again only once that flag is set.
void free_store() {
    for (char *n : owned_names)
        std::free(n);
    owned_names.clear();
    std::free(g_param.defaults);
    g_param.defaults = nullptr;
    g_param.def_cnt = g_param.def_max = 0;
}

std::size_t metadata_rows() { return meta_data_count; }

// A call of qorargv is enough to count as initialized, even before the store has been built.
int is_qorparam_initialized() { return (!g_param.empty_buffer || g_param.argv_called) ? 1 : 0; }
